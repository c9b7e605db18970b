/*
 * Empties the pending callbacks and the connector's queue on the UI thread, driven by a thread
 * timer. Each pass runs the callbacks, takes one queue entry and routes it: a code to HandleCode,
 * a message to a command handler or to the add-in's event handler. What differs between hosts sits
 * in s_commandHost, which has to be set before commands arrive. The stop flag turns late ticks
 * away, while the shut-down calls the drain directly and so gets past it.
 */
#include "workerWindow.h"

#include <atomic>
#include <cwchar>

#include "BoundaryGuard.h"
#include "Exceptions.h"
#include "Logger.h"
#include "OfficeHosts.h"
#include "SaveDetector.h"
#include "SeTranslatorScope.h"
#include "VantorAddinUI.h"
#include "documentCommands.h"
#include "vantorThread.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

// Set by the shut-down before its last drain; ticks still delivered after it do nothing.
std::atomic<bool> s_stopped{false};
CommandHost s_commandHost;

// The save detector's callbacks, which the file hooks queue on the host's threads: what every
// add-in's timer runs unless a test put other work in their place.
class SaveDetectorWork final : public PendingWork {
public:
    bool IsEmpty() const override { return g_pendingCallbackQueue.IsEmpty(); }
    // The callback is off the queue before it runs, so a nested tick goes on with the next one
    // instead of repeating it. TryPop may come back empty, and then nothing runs.
    void RunFront() override
    {
        if (const boost::shared_ptr<PendingCallback> callback = g_pendingCallbackQueue.TryPop())
            callback->Run();
    }
};
SaveDetectorWork s_saveDetectorWork;
// Never null, because SetPendingWork puts the default in place of null; the functions below use it
// untested.
PendingWork* s_pendingWork = &s_saveDetectorWork;

// One instance per host gives a plain function whose signature fits
// CommandHost::createDocumentWrapper.
template <class Host>
std::shared_ptr<EditorDocument> MakeDocument(const AutomationObject& document)
{
    return std::make_shared<OfficeDocument<Host>>(document);
}

void RunQueuedCallbacks()
{
    // Tested again after each item, so callbacks queued by a running callback also run before the
    // next queue entry.
    while (!s_pendingWork->IsEmpty())
        s_pendingWork->RunFront();
}

bool CallbacksPending() { return !s_pendingWork->IsEmpty(); }

void HandleCode(UINT_PTR code)
{
    // May be null: the start-up sets the handler only after the connector thread has started, and
    // a code can be handled before that.
    IAddinEventHandler* handler = g_commandEventHandler;
    switch (code) {
    case UiCodeRegistered:
        handleConnect();
        break;
    case UiCodeReconnected:
        handleConnect();
        if (handler)
            handler->OnConnect();
        break;
    case UiCodeDisconnected:
        if (handler)
            handler->OnDisconnect();
        break;
    default:
        break;
    }
}

// One pass of a tick: the callbacks, then one queue entry. False when both queues were empty.
bool HandleNextEntry()
{
    // With two callbacks and the entries 1025 and a message, the first pass runs both callbacks
    // and handles 1025, the second handles the message and the third returns false.
    if (!CallbacksPending() && g_uiMessageQueue.IsEmpty())
        return false;
    RunQueuedCallbacks();
    // A handler's modal loop runs nested ticks, which take from the same queue: the take is one
    // locked step, and what was taken belongs to the tick that took it.
    UiQueueEntry entry{};
    // Still true, because callbacks may have run or a nested tick may have taken the entry; the
    // next pass decides whether anything is left.
    if (!g_uiMessageQueue.TryPop(entry))
        return true;
    // Owned from here: the message is freed whatever the handling throws.
    if (const ReceivedMessage request = TakeReceived(entry))
        HandleConnectorMessage(request.get());
    else
        HandleCode(entry.first);
    return true;
}

using Handler = void (*)(AddinMessage*);
// Names are matched exactly. CompareFiles is not in the table because it depends on the host, so
// DispatchCommand tests it separately.
struct CommandEntry {
    const wchar_t* name;
    Handler handler;
};

// The order in which the commands are compared.
const CommandEntry kCommands[] = {
    {command::SetFileProperties, &handleSetPropertiesCommand},
    {command::IsFileOpen, &handleIsOpen},
    {command::IsFileWriteable, &handleIsWriteable},
    {command::GetFileProperties, &handleGetFileProperties},
    {command::UpdateMenuForFile, &handleUpdateMenuForFile},
    {command::IsFileModified, &handleIsModified},
    {command::AYT, &handleAYT},
    {command::DoesFileHaveFocus, &handleHasFocus},
    {command::GetFileWithFocus, &handleGetFileWithFocus},
};

}  // namespace

// Fields not set here stay null. An add-in that needs one fills it in on the returned record
// before SetCommandHost, which takes a copy.
CommandHost WordCommandHost()
{
    CommandHost host;
    host.readyStatus = L"Word Add-in is ready to rock and roll.";
    host.createDocumentWrapper = &MakeDocument<WordHost>;
    return host;
}

CommandHost ExcelCommandHost()
{
    CommandHost host;
    host.readyStatus = L"Excel Add-in is ready to rock and roll.";
    host.createDocumentWrapper = &MakeDocument<ExcelHost>;
    return host;
}

CommandHost PowerPointCommandHost()
{
    CommandHost host;
    host.readyStatus = L"PowerPoint Add-in is ready to rock and roll.";
    host.createDocumentWrapper = &MakeDocument<PowerPointHost>;
    return host;
}

void SetCommandHost(const CommandHost& host) { s_commandHost = host; }

const CommandHost& GetCommandHost() { return s_commandHost; }

void SetPendingWork(PendingWork* work) { s_pendingWork = work ? work : &s_saveDetectorWork; }

void SetCommandEventHandler(IAddinEventHandler* handler) { g_commandEventHandler = handler; }

UINT_PTR StartConnectorTimer(TIMERPROC procedure)
{
    s_stopped = false;
    // Without a window the system chooses the id, and KillTimer needs that returned value. Ticks
    // arrive through the calling thread's message loop, so that thread has to pump messages.
    const UINT_PTR id = ::SetTimer(nullptr, 0, ConnectorTimerPeriodMs, procedure);
    if (!id)
        logger->Error(L"SetTimer failed: %1!d!", static_cast<int>(::GetLastError()));
    return id;
}

void StopConnectorTimer(UINT_PTR timerId)
{
    // An id of 0 from a failed SetTimer skips the kill, but the queues are still drained.
    if (timerId)
        ::KillTimer(nullptr, timerId);
    s_stopped = true;
    OnConnectorTimer(nullptr, 0, 0, 0);
}

bool IsConnectorTimerStopped() { return s_stopped; }

void CALLBACK VantorConnectorTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time)
{
    // KillTimer does not remove a WM_TIMER that is already in the message queue, so a tick can
    // still arrive after the stop.
    if (!s_stopped)
        OnConnectorTimer(window, message, timerId, time);
}

void OnConnectorTimer(HWND, UINT, UINT_PTR, DWORD)
{
    BOUNDARY_GUARD([] {
        TraceScope trace("OnConnectorTimer");
        // The work is done in the condition. An exception leaves the loop, and the entry being
        // handled, already off the queue, is not tried again.
        while (HandleNextEntry()) {
        }
    });
}

void HandleConnectorMessage(AddinMessage* request)
{
    const SeTranslatorScope translator;
    if (!request || !request->Message() || !request->Message()->GetFirstElement())
        return;
    if (const wchar_t* command = request->Message()->GetElementValue(CommandElement)) {
        // This inner guard confines a failing command to itself, so the tick goes on with the next
        // entry. OnMessage below is outside it, and an exception there ends the tick.
        BOUNDARY_GUARD([&] { DispatchCommand(request, command); });
        return;
    }
    if (IAddinEventHandler* handler = g_commandEventHandler)
        handler->OnMessage(request->Message());
}

void DispatchCommand(AddinMessage* request, const wchar_t* command)
{
    for (const CommandEntry& entry : kCommands) {
        if (std::wcscmp(command, entry.name) == 0) {
            entry.handler(request);
            return;
        }
    }
    // Reached only when no table entry matched. In a host without the function, CompareFiles falls
    // through to the warning like any unknown name.
    if (s_commandHost.compareFiles && std::wcscmp(command, command::CompareFiles) == 0) {
        s_commandHost.compareFiles(request);
        return;
    }
    logger->Warn(L"ignoring unknown command: %1", command);
}

void handleConnect()
{
    TraceScope trace("handleConnect");
    // The UI handler has to be set before the timer starts, as a queued code can lead here on the
    // first tick; a failed check throws.
    CHECK_STATE(g_uiHandler);
    const std::shared_ptr<IEditorApplication> application = g_uiHandler->GetApplication();
    CHECK_STATE(application);
    // Of three open documents, one new, one embedded and one neither, only the last is passed on.
    for (const std::shared_ptr<EditorDocument>& document : application->GetDocuments())
        if (!document->IsNew() && !document->IsEmbedded())
            g_uiHandler->TrackOpenedDocument(document);
}

}  // namespace lumivale
