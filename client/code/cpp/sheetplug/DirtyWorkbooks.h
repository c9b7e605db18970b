// Excel marks a workbook as changed when the add-in only reads its properties. The add-in sets
// such a workbook back to saved; when Excel does not keep the reset, the workbook goes on a list
// that the timer (after every tick) and the before-save event retry until the reset holds:
//   clearDirtyFlag(workbook);     // after GetFileProperties changed an unchanged workbook
//   RetryDirtyWorkbooks();        // one pass over the list
// Each entry holds a reference on its workbook, so the list never calls a released one; an entry
// whose calls fail (the workbook was closed) is dropped. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "AutomationObject.h"

namespace lumivale {

struct DirtyWorkbook {
    std::wstring name;
    AutomationObject workbook;
};
extern std::vector<DirtyWorkbook> g_dirtyWorkbooks;

void clearDirtyFlag(const AutomationObject& workbook);
// Never throws: a failure drops its entry (logged).
void RetryDirtyWorkbooks();

namespace sheetplug {
// The spreadsheet add-in's timer: OnConnectorTimer unless the stop flag is set, then one pass of
// RetryDirtyWorkbooks.
void CALLBACK VantorConnectorTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);
}  // namespace sheetplug

}  // namespace lumivale
