/*
 * Each reset of Saved is read back, and a workbook that still reads as changed joins one global
 * list. The timer callback makes a pass over that list after the connector's own tick, and a
 * user's edit takes the workbook out. Entries carry their own retry count, so each workbook runs
 * out of tries separately.
 */
#include "DirtyWorkbooks.h"

#include <algorithm>

#include "BoundaryGuard.h"
#include "ComPtr.h"
#include "Logger.h"
#include "workerWindow.h"

namespace lumivale {

std::vector<DirtyWorkbook> g_dirtyWorkbooks;

namespace {

Logger* const logger = Logger::GetInstance();

// COM guarantees one pointer per object only for IID_IUnknown, so other interface pointers cannot
// be compared directly. Null gives an empty result.
ComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object)
        object->QueryInterface(IID_IUnknown, identity.PutVoid());
    return identity;
}

// True when the entry leaves the list; a failing call throws (the caller drops the entry).
bool RetryOne(DirtyWorkbook& entry)
{
    entry.workbook.Put(L"Saved", true);
    if (entry.workbook.GetBool(L"Saved"))
        return true;
    // With a limit of 10, passes 1 to 9 keep the entry; the tenth makes 10 < 10 false and drops
    // it. The reset in clearDirtyFlag is not counted.
    if (++entry.retries < kDirtyWorkbookRetries)
        return false;
    logger->Warn(L"RetryDirtyWorkbooks - %1 - still marked changed after %2!d! tries; left as it is.", entry.name, entry.retries);
    return true;
}

}  // namespace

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
    logger->Debug(L"clearDirtyFlag - %1 - didn't get cleared on the first try.", fullName);
    g_dirtyWorkbooks.push_back({workbook.GetText(L"Name"), workbook});
}

void RetryDirtyWorkbooks()
{
    // Going backwards, an erase shifts only entries already visited: erasing 1 of 0..2 moves old 2
    // to 1, and 0 comes next.
    for (size_t i = g_dirtyWorkbooks.size(); i-- > 0;) {
        DirtyWorkbook& entry = g_dirtyWorkbooks[i];
        const bool done = BOUNDARY_GUARD(true, [&] {
            try {
                return RetryOne(entry);
            } catch (const _com_error& e) {
                // Most likely closed by Excel meanwhile.
                logger->Warn(L"RetryDirtyWorkbooks - %1 - dropped: a call on it failed (0x%2!08X!).", entry.name, e.Error());
                return true;
            }
        });
        if (done)
            g_dirtyWorkbooks.erase(g_dirtyWorkbooks.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void ForgetDirtyWorkbook(IUnknown* workbook)
{
    const ComPtr<IUnknown> identity = IdentityOf(workbook);
    // An empty identity would otherwise match any entry whose own query gave nothing.
    if (!identity)
        return;
    const auto changed = std::remove_if(g_dirtyWorkbooks.begin(), g_dirtyWorkbooks.end(), [&](const DirtyWorkbook& entry) {
        if (IdentityOf(entry.workbook.Get()).Get() != identity.Get())
            return false;
        logger->Debug(L"RetryDirtyWorkbooks - %1 - changed by the user; no longer set back to saved.", entry.name);
        return true;
    });
    g_dirtyWorkbooks.erase(changed, g_dirtyWorkbooks.end());
}

void CALLBACK sheetplug::VantorConnectorTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time)
{
    // An exception must not escape into the system code that calls a timer procedure.
    BOUNDARY_GUARD([&] {
        if (IsConnectorTimerStopped())
            return;
        OnConnectorTimer(window, message, timerId, time);
        RetryDirtyWorkbooks();
    });
}

}  // namespace lumivale
