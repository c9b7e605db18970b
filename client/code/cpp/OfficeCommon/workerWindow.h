// The add-in's pump on the host's UI thread. A 100 ms thread timer runs OnConnectorTimer, which
// runs the save detector's queued callbacks and then one entry of g_uiMessageQueue (what the
// connector thread posted), over and over until both queues are empty. A received message with a
// "Command" element goes to the command handlers (documentCommands.h); any other goes to the
// add-in object (g_commandEventHandler). The codes 1025 and 1026 announce the open documents;
// 1026 and 1027 refresh or disable the add-in's menu.
//
// Start-up of an add-in, on the host's UI thread, after its connector and UI handler are set:
//   SetCommandHost(WordCommandHost());          // what differs between Word, Excel, PowerPoint
//   UINT_PTR timer = StartConnectorTimer();      // clears the stop flag, sets the timer
//   ... start the connector thread ...
//   SetCommandEventHandler(this);
// Shut-down, before the connector goes:
//   StopConnectorTimer(timer);                   // kills it, sets the stop flag, drains the queues
#pragma once

#include <windows.h>

#include <memory>

#include "AutomationObject.h"
#include "EditorDocument.h"
#include "IAddinEventHandler.h"
#include "addinMessage.h"

namespace lumivale {

// What command handling needs of one host: the "Status" of "AYT", the document wrapper of the
// host, and the word-processor add-in's "CompareFiles" handler (null in the other add-ins, which
// ignore the command as unknown).
struct CommandHost {
    const wchar_t* readyStatus = nullptr;
    std::shared_ptr<EditorDocument> (*createDocumentWrapper)(const AutomationObject& document) = nullptr;
    void (*compareFiles)(AddinMessage* request) = nullptr;
    // Excel: makes a workbook count as saved again after reading its properties marked it changed
    // (null elsewhere: GetFileProperties leaves the saved state alone).
    void (*clearDirtyFlag)(const AutomationObject& document) = nullptr;
};
CommandHost WordCommandHost();
CommandHost ExcelCommandHost();
CommandHost PowerPointCommandHost();

// The add-in's host for the command handlers; copied. UI thread only.
void SetCommandHost(const CommandHost& host);
const CommandHost& GetCommandHost();

// The work the file hooks queue for the UI thread; the timer runs all of it before each queue
// entry. By default the save detector's callbacks (g_pendingCallbackQueue), so every add-in that
// starts the timer runs them; tests put other work in their place. Not owned; null restores the
// save detector's callbacks.
class PendingWork {
public:
    virtual bool IsEmpty() const = 0;
    // Takes the front item off the queue and runs it.
    virtual void RunFront() = 0;

protected:
    ~PendingWork() = default;
};
void SetPendingWork(PendingWork* work);

// Stores the add-in object as g_commandEventHandler (null clears it).
void SetCommandEventHandler(IAddinEventHandler* handler);

// The timer procedure: OnConnectorTimer unless the stop flag is set.
void CALLBACK VantorConnectorTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

// The timer period.
constexpr UINT ConnectorTimerPeriodMs = 100;

// Clears the stop flag (an add-in that the host disconnected and connects again works again) and
// sets the 100 ms thread timer on the calling thread. Returns the timer's id, 0 when SetTimer
// failed (logged).
// A host whose tick does more passes its own procedure, which runs OnConnectorTimer unless
// IsConnectorTimerStopped().
UINT_PTR StartConnectorTimer(TIMERPROC procedure = &VantorConnectorTimerProc);
// Kills the timer, sets the stop flag and runs OnConnectorTimer once itself, so that what is
// queued is handled while the connector is still there.
void StopConnectorTimer(UINT_PTR timerId);
bool IsConnectorTimerStopped();

// Drains the two queues (the arguments are not used). Never throws: an exception ends the tick
// (logged) and what is still queued waits for the next one. Ticks nest: a modal loop inside a
// handler (a Save As dialog, the comparison's dialogs) pumps the timer, and the nested tick drains
// the queues further while the outer handler waits; each take from a queue is one locked step.
void OnConnectorTimer(HWND window, UINT message, UINT_PTR timerId, DWORD time);

// Routes one received message (the caller keeps it): a "Command" to DispatchCommand (whose
// exceptions are logged here: no reply), anything else with elements to g_commandEventHandler.
void HandleConnectorMessage(AddinMessage* request);
// Calls the handler of the command (exact, case-sensitive); an unknown one is logged and gets no
// reply.
void DispatchCommand(AddinMessage* request, const wchar_t* command);
// Announces every open document that is neither new nor embedded ("FileOpened" for the trackable
// ones) through g_uiHandler.
void handleConnect();

}  // namespace lumivale
