#include "DirtyWorkbooks.h"

#include "BoundaryGuard.h"
#include "Logger.h"
#include "workerWindow.h"

namespace lumivale {

std::vector<DirtyWorkbook> g_dirtyWorkbooks;

void clearDirtyFlag(const AutomationObject& workbook)
{
    TraceScope trace("clearDirtyFlag");
    // Whether this first reset holds is read back below.
    try {
        workbook.Put(L"Saved", true);
    } catch (const _com_error&) {
    }
    if (workbook.GetBool(L"Saved"))
        return;
    const std::wstring fullName = workbook.GetText(L"FullName");
    Logger::GetInstance()->Debug(L"clearDirtyFlag - %1 - didn't get cleared on the first try.", fullName);
    g_dirtyWorkbooks.push_back({workbook.GetText(L"Name"), workbook});
}

void RetryDirtyWorkbooks()
{
    for (size_t i = g_dirtyWorkbooks.size(); i-- > 0;) {
        const bool done = BOUNDARY_GUARD(true, [&] {
            const AutomationObject& workbook = g_dirtyWorkbooks[i].workbook;
            workbook.Put(L"Saved", true);
            return workbook.GetBool(L"Saved");
        });
        if (done)
            g_dirtyWorkbooks.erase(g_dirtyWorkbooks.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CALLBACK sheetplug::VantorConnectorTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time)
{
    BOUNDARY_GUARD([&] {
        if (IsConnectorTimerStopped())
            return;
        OnConnectorTimer(window, message, timerId, time);
        RetryDirtyWorkbooks();
    });
}

}  // namespace lumivale
