// Excel marks a workbook as changed when the add-in only reads its properties. The add-in sets
// such a workbook back to saved; when Excel does not keep the reset, the workbook goes on a list
// that the timer (after every tick) and the before-save event retry for a while:
//   clearDirtyFlag(workbook);     // after GetFileProperties changed an unchanged workbook
//   RetryDirtyWorkbooks();        // one pass over the list
//   ForgetDirtyWorkbook(workbook) // the user changed it: it is no longer set back to saved
// A workbook leaves the list when its reset holds, after kDirtyWorkbookRetries passes that did not
// hold (one log line; it stays marked changed, so Excel still asks at its close), when the user
// changes it (a reset would mark the user's edit saved, and Excel would not ask before dropping
// it), or when a call on it fails (it was closed). Each entry holds a reference on its workbook,
// so the list never calls a released one. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "AutomationObject.h"

namespace lumivale {

struct DirtyWorkbook {
    std::wstring name;
    AutomationObject workbook;
    int retries = 0;  // passes whose reset did not hold
};
extern std::vector<DirtyWorkbook> g_dirtyWorkbooks;

// About a second of timer ticks.
const int kDirtyWorkbookRetries = 10;

void clearDirtyFlag(const AutomationObject& workbook);
// Never throws: a failure drops its entry (logged).
void RetryDirtyWorkbooks();
// Drops the entries of this workbook (compared by COM identity).
void ForgetDirtyWorkbook(IUnknown* workbook);

namespace sheetplug {
// The spreadsheet add-in's timer: OnConnectorTimer unless the stop flag is set, then one pass of
// RetryDirtyWorkbooks.
void CALLBACK VantorConnectorTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);
}  // namespace sheetplug

}  // namespace lumivale
