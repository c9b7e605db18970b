/*
 * Front end through which an add-in exchanges messages with the connector back end. Initialize
 * creates the back end, opens its named events and, when a procedure was given, starts a reader
 * thread. Sends queue a message and signal the send event; receivers wait on the read event and
 * then take the whole queue as one batch. GetMessages and both SendAndWait methods hold the same
 * lock while waiting, so they run one at a time. Shutdown comes before destruction, so that the
 * reader thread can end and be joined.
 */
#include "VantorConnector.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "BoundaryGuard.h"
#include "CodePageText.h"
#include "ConnectorTimings.h"
#include "Logger.h"
#include "VantorAIConnector.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

bool HasName(const ConnMsg* message) { return message && message->header && !message->header->name.empty(); }

DWORD WINAPI CloseAndFree(void* parameter)
{
    BOUNDARY_GUARD([&] {
        // The inner scope frees the back end before FreeLibraryAndExitThread, which never returns
        // and would leave local destructors unrun.
        std::unique_ptr<CVantorAIConnector> backEnd(static_cast<CVantorAIConnector*>(parameter));
        backEnd->CloseAIConnector();
    });
    // Holds the module until here, so a host that unloads it meanwhile does not pull this code away.
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&CloseAndFree), &self);
    ::FreeLibraryAndExitThread(self, 0);
    return 0;
}

// A connector destroyed from one of its own threads (a callback): that thread cannot wait for
// itself, so another one joins the back end's threads, this one included once it has returned,
// and frees the back end.
void CloseOnAThreadOfItsOwn(std::unique_ptr<CVantorAIConnector> backEnd)
{
    HMODULE module = nullptr;
    // Takes a module reference for the new thread, which drops it in FreeLibraryAndExitThread.
    // Without it the code could be unloaded while that thread still runs.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&CloseAndFree), &module)) {
        logger->Error(L"CVantorConnector Destructor: closed from a connector thread, the back end is left to end");
        // Deliberately gives the object up: its destructor must not run on a thread the back end
        // itself has to wait for.
        backEnd.release();
        return;
    }
    UniqueHandle closer(::CreateThread(nullptr, 0, &CloseAndFree, backEnd.get(), 0, nullptr));
    if (closer) {
        // The new thread owns the back end now and may already have deleted it, so the pointer is
        // only dropped. Closing the thread handle does not stop the thread.
        backEnd.release();
        return;
    }
    ::FreeLibrary(module);
    logger->Error(L"CVantorConnector Destructor: closed from a connector thread, the back end is left to end");
    backEnd.release();
}

}  // namespace

// A null procedure means no reader thread; the add-in then fetches messages itself, for example
// with GetMessages.
CVantorConnector::CVantorConnector(ThreadProc proc) : threadProc(proc) {}

CVantorConnector::~CVantorConnector()
{
    BOUNDARY_GUARD([&] {
        logger->Debug(L"Starting the CVantorConnector destructor...");
        // Keeps an Initialize from starting another reader thread from here on.
        threadProc = nullptr;
        if (readerThread) {
            // The user's procedure ends by itself, normally after Shutdown.
            readerThread.Join();
            logger->Debug(L"CVantorConnector Destructor: AddIn reader thread exit detected");
        }
        // From a callback on a connector thread the detach event comes only after this returns.
        if (detachEvent && !(backEnd && backEnd->OnOwnThread())) {
            logger->Debug(L"CVantorConnector Desctructor: Wait for detach from vantor connector\n");
            // The wait is bounded and its outcome only logged; the teardown below goes on in each
            // case.
            const DWORD waited = ::WaitForSingleObject(detachEvent.get(), Timings().detachWaitMs);
            if (waited == WAIT_OBJECT_0)
                logger->Debug(L"CVantorConnector Destructor: Detached from vantor connector\n");
            else if (waited == WAIT_TIMEOUT)
                logger->Warn(L"CVantorConnector Destructor: Time out on the detach event\n");
            else
                logger->Error(L"CVantorConnector Destructor: WaitForSingleObject returns error\n");
        }
        // The back end's threads first: a connect callback on the detector thread may still be
        // sending through this front end, and sends are refused from here on.
        if (backEnd && !backEnd->CloseAIConnector())
            CloseOnAThreadOfItsOwn(std::move(backEnd));
        // The events are closed only after the back end's threads were dealt with, because a late
        // callback may still reach SendAddInEventMsg, which uses sendEvent. If the back end was
        // moved to another thread, the last reset does nothing.
        sendEvent.reset();
        readEvent.reset();
        detachEvent.reset();
        addinCloseEvent.reset();
        backEnd.reset();
        logger->Debug(L"End of CVantorConnector Destructor");
    });
}

// An event that is already open is kept, so a repeated Initialize opens just those that failed
// before. It needs the back end, which supplies the event's full name.
bool CVantorConnector::OpenBackEndEvent(UniqueHandle& event, const char* prefix, DWORD access, const wchar_t* failure)
{
    if (!event)
        event.reset(::OpenEventA(access, FALSE, backEnd->EventName(prefix).c_str()));
    if (!event)
        logger->Error(L"%1", failure);
    return event.valid();
}

// May be called again after a failure: the back end, the open events and a running reader thread
// are kept, and only the missing parts are made.
bool CVantorConnector::Initialize()
{
    return BOUNDARY_GUARD(false, [&] {
        if (!backEnd) {
            backEnd.reset(new (std::nothrow) CVantorAIConnector);
            if (!backEnd) {
                logger->Error(L"Failed to create the CVantorAIConnector object");
                return false;
            }
            backEnd->InitAIConnector();
        }
        // Only the send event is set from here, hence EVENT_MODIFY_STATE; the other two are just
        // waited on.
        if (!OpenBackEndEvent(sendEvent, "VantorMessageEvent", EVENT_MODIFY_STATE | SYNCHRONIZE, L"Failed to open the send event\n") ||
            !OpenBackEndEvent(detachEvent, "VantorAIConnectorCloseEvent", SYNCHRONIZE, L"Failed to open the detach event\n") ||
            !OpenBackEndEvent(readEvent, "VantorEventEvent", SYNCHRONIZE, L"Failed to get the read message event\n"))
            return false;
        if (threadProc && !readerThread) {
            // Must be in place before the reader runs, since WaitForMessages looks at it to decide
            // whether it can be stopped.
            addinCloseEvent = backEnd->TakeAddinCloseEvent();
            if (!addinCloseEvent) {
                logger->Error(L"Failed to create the addin connector close event");
                return false;
            }
            // The procedure gets an IAddinConnector pointer and must take it back as that type.
            // The suspended start keeps it from running until Resume.
            if (!readerThread.StartSuspended(threadProc, static_cast<IAddinConnector*>(this))) {
                logger->Error(L"Failed to begin the reader thread");
                return false;
            }
            if (!readerThread.Resume())
                logger->Error(L"Failed to resume the reader thread");
        }
        return true;
    });
}

// The return value is always true; the answer is in `connected`, which is false before Initialize
// has made a back end.
bool CVantorConnector::IsConnected(bool& connected)
{
    connected = backEnd && backEnd->GetState() == CVantorAIConnector::Connected;
    return true;
}

bool CVantorConnector::ConnectNow() { return backEnd && backEnd->ConnectIfAvailable(); }

// Queues the Disconnect message first, then wakes the reader thread. The steps are independent: a
// failed send still lets the reader stop. It does not wait for the thread; the destructor does.
void CVantorConnector::Shutdown()
{
    logger->Debug(L"CVantorConnector Destructor: Sent out the add in close msg");
    if (!SendDisconnect())
        logger->Error(L"Failed to send addin close mssage in connector");
    if (addinCloseEvent) {
        logger->Debug(L"CVantorConnector Destructor: Singaled the addin close event");
        if (!::SetEvent(addinCloseEvent.get()))
            logger->Error(L"Failed to set event on connector close event to signal the addin read thrad to terminate\n");
    }
}

// Needs an earlier Initialize, because the back end holds the callback; before that it returns
// false and the callback is not kept.
bool CVantorConnector::SetConnectCallback(Callback callback)
{
    if (!backEnd)
        return false;
    backEnd->SetConnectCallback(callback);
    return true;
}

bool CVantorConnector::SetDisconnectCallback(Callback callback)
{
    if (!backEnd)
        return false;
    backEnd->SetDisconnectCallback(callback);
    return true;
}

// On success the caller owns the batch: each message goes to FreeMessage with true, the array
// itself with false.
bool CVantorConnector::TakeReceived(ConnMsg**& batch, int& count)
{
    if (!backEnd || !backEnd->RetrieveMessages(batch, count)) {
        VERIFY_FAILED();
        return false;
    }
    return true;
}

// Blocks without a time limit until messages arrive or Shutdown signals the close event. Check
// `stop` before the batch: a stop also returns true, with a null batch and a count of 0.
bool CVantorConnector::WaitForMessages(ConnMsg**& batch, int& count, bool& stop)
{
    batch = nullptr;
    count = 0;
    stop = false;
    if (!readEvent) {
        VERIFY_FAILED();
        return false;
    }
    if (addinCloseEvent) {
        // The close event comes first because WaitForMultipleObjects reports the lowest signalled
        // index: when both are set, stopping wins over pending messages.
        const HANDLE waits[2] = {addinCloseEvent.get(), readEvent.get()};
        const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            stop = true;
            return true;
        }
        if (woken != WAIT_OBJECT_0 + 1)
            return false;
    } else if (::WaitForSingleObject(readEvent.get(), INFINITE) != WAIT_OBJECT_0) {
        VERIFY_FAILED();
        return false;
    }
    return TakeReceived(batch, count);
}

bool CVantorConnector::FreeMessage(void* pointer, bool isMessage)
{
    if (!pointer)
        return true;
    if (!isMessage) {
        // Frees just the array; the messages it points to must be freed separately, or taken over,
        // beforehand.
        UniqueCHeapBlock batch(pointer);  // the queue's array from the C heap
        return true;
    }
    ConnMsg* message = static_cast<ConnMsg*>(pointer);
    // A message not marked as owned is left alone, and the call still succeeds.
    if (message->owned)
        delete message;
    return true;
}

bool CVantorConnector::GetMessages(DWORD timeoutMs, ConnMsg**& batch, int& count)
{
    batch = nullptr;
    count = 0;
    CriticalSectionLock waiting(lock);
    if (!readEvent || !backEnd) {
        VERIFY_FAILED();
        return false;
    }
    // A timeout is no failure here: the queue is still read, so messages that came without a fresh
    // signal are returned too.
    if (::WaitForSingleObject(readEvent.get(), timeoutMs) == WAIT_FAILED) {
        VERIFY_FAILED();
        return false;
    }
    return TakeReceived(batch, count);
}

// Takes ownership of the message whatever it returns. A failure before queueing deletes it and a
// failed signal leaves it in the queue, so callers must neither use nor delete it afterwards.
bool CVantorConnector::SendAddInEventMsg(ConnMsg* message)
{
    if (!message) {
        VERIFY_FAILED();
        return false;
    }
    if (!backEnd || !sendEvent) {
        VERIFY_FAILED();
        delete message;
        return false;
    }
    if (backEnd->Stopping()) {
        // The connector is being closed (a callback that still sends while it is deleted).
        logger->Debug(L"Message refused: the connector is closing");
        delete message;
        return false;
    }
    if (!backEnd->EnqueueMessage(message)) {
        logger->Error(L"Failed to send message out\n");
        delete message;
        return false;
    }
    // From here the message is queued: a failed signal leaves it for the next one.
    if (!::SetEvent(sendEvent.get())) {
        VERIFY_FAILED();
        return false;
    }
    return true;
}

bool CVantorConnector::SendDisconnect()
{
    if (!backEnd || !sendEvent) {
        VERIFY_FAILED();
        return false;
    }
    ConnMsg* message = CreateMessage(REQ, L"Disconnect");
    if (!message) {
        VERIFY_FAILED();
        return false;
    }
    if (!AddMessageElement(message, L"AIP", L"Close")) {
        VERIFY_FAILED();
        // Not sent yet, so it is still owned here; after SendAddInEventMsg below it must not be
        // deleted.
        DeleteMessage(message);
        return false;
    }
    if (!SendAddInEventMsg(message)) {
        VERIFY_FAILED();
        return false;
    }
    return true;
}

// Returns the first batch that arrives after the send, whether or not it holds an answer;
// SendAndWaitForReply is the one that matches names. The message is consumed on each path.
bool CVantorConnector::SendAndWait(ConnMsg* message, DWORD timeoutMs, ConnMsg**& batch, int& count)
{
    batch = nullptr;
    count = 0;
    if (!HasName(message) || !backEnd) {
        VERIFY_FAILED();
        DeleteMessage(message);
        return false;
    }
    // Held from the send until the batch is taken, so that another waiting call does not pick up
    // the messages in between.
    CriticalSectionLock waiting(lock);
    if (!readEvent) {
        VERIFY_FAILED();
        DeleteMessage(message);
        return false;
    }
    if (!SendAddInEventMsg(message)) {
        VERIFY_FAILED();
        return false;
    }
    const DWORD waited = ::WaitForSingleObject(readEvent.get(), timeoutMs);
    // A timeout counts as success with a null batch and a count of 0, so callers must look at the
    // count.
    if (waited == WAIT_TIMEOUT)
        return true;
    if (waited != WAIT_OBJECT_0) {
        VERIFY_FAILED();
        return false;
    }
    return TakeReceived(batch, count);
}

bool CVantorConnector::SendAndWaitForReply(ConnMsg* message, DWORD timeoutMs, ConnMsg*& reply)
{
    reply = nullptr;
    if (!HasName(message) || !backEnd) {
        VERIFY_FAILED();
        DeleteMessage(message);
        return false;
    }
    CriticalSectionLock waiting(lock);
    if (!readEvent) {
        VERIFY_FAILED();
        DeleteMessage(message);
        return false;
    }
    // Copied before the send, which gives the message away; its header may be gone afterwards.
    const std::wstring name = message->header->name.substr(0, 255);
    if (!SendAddInEventMsg(message)) {
        VERIFY_FAILED();
        return false;
    }
    // One deadline for the whole wait: unrelated messages do not extend it.
    const DWORD start = ::GetTickCount();
    for (;;) {
        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // gives 32 ms. With a limit of 5000 and 1200 spent, 3800 remain.
            const DWORD spent = ::GetTickCount() - start;
            wait = spent < timeoutMs ? timeoutMs - spent : 0;
        }
        const DWORD waited = wait == 0 ? WAIT_TIMEOUT : ::WaitForSingleObject(readEvent.get(), wait);
        if (waited == WAIT_TIMEOUT) {
            logger->Warn(L"SendAndWaitForReply() - timeout");
            return false;
        }
        if (waited != WAIT_OBJECT_0) {
            VERIFY_FAILED();
            return false;
        }
        ConnMsg** batch = nullptr;
        int count = 0;
        if (!TakeReceived(batch, count))
            return false;
        const UniqueCHeapBlock array(batch);
        // The loop runs through the whole batch even after a match, so that each message other
        // than the reply is freed. Unrelated messages taken here are not delivered to anyone else.
        for (int i = 0; i < count; ++i) {
            UniqueConnMsg m(batch[i], {this});
            const wchar_t* got = m ? m->GetName() : nullptr;
            // Compares only as many characters as the request's name has, so a request "Open"
            // accepts "OpenResult" as well as "Open". The first match wins, and case counts.
            if (!reply && got && std::wcsncmp(got, name.c_str(), name.size()) == 0)
                reply = m.release();
        }
        if (reply)
            return true;
    }
}

// The result belongs to the caller until it is passed to a send or to DeleteMessage. Null means a
// bad name or no memory; parts built so far are then freed by the unique_ptr.
ConnMsg* CVantorConnector::CreateMessage(ConnMsgKind kind, const wchar_t* name)
{
    if (!name || !*name || !IsValidHeaderName(name)) {
        VERIFY_FAILED();
        return nullptr;
    }
    std::unique_ptr<ConnMsg> message(new (std::nothrow) ConnMsg);
    if (!message) {
        VERIFY_FAILED();
        return nullptr;
    }
    message->header.reset(new (std::nothrow) ConnMsgHeader);
    message->elements.reset(new (std::nothrow) ConnMsgElementList);
    if (!message->header || !message->elements || !message->header->Set(kind, name, std::wcslen(name))) {
        VERIFY_FAILED();
        return nullptr;
    }
    return message.release();
}

bool CVantorConnector::AddMessageElement(ConnMsg* message, const wchar_t* name, const wchar_t* value)
{
    // An empty value is refused just like an empty name, so an element without text cannot be
    // added.
    if (!message || !message->elements || !name || !*name || !value || !*value || !IsValidElementName(name)) {
        VERIFY_FAILED();
        return false;
    }
    return BOUNDARY_GUARD(false, [&] {
        std::unique_ptr<ConnMsgElement> element(new ConnMsgElement);
        if (!element->Set(name, std::wcslen(name), value, std::wcslen(value))) {
            VERIFY_FAILED();
            logger->Error(L"Failed to Add a message element %1 value %2", name, value);
            return false;
        }
        // Appended only once it is complete, so a failed call leaves the message as it was.
        message->elements->Append(std::move(element));
        return true;
    });
}

bool CVantorConnector::AddMessageElementA(ConnMsg* message, const wchar_t* name, const char* value)
{
    if (!value) {
        VERIFY_FAILED();
        return false;
    }
    std::wstring wide;
    // Converts from the system's ANSI code page, so the result for non-ASCII text depends on the
    // machine's setting. An empty value is then refused by AddMessageElement.
    if (!ToWide(CP_ACP, value, std::strlen(value), wide)) {
        VERIFY_FAILED();
        return false;
    }
    return AddMessageElement(message, name, wide.c_str());
}

std::wstring CVantorConnector::MakeUniqueName()
{
    unsigned n = ++nameCounter;
    std::wstring digits;
    // Writes the counter in base 27 with the digits 0-9 and a-q, lowest digit first, hence the
    // insertion at the front: 37 gives 10 ("a"), then 1, so the name is "VantorAddin1a". The do
    // loop makes a counter of 0 still yield "0".
    do {
        const unsigned d = n % 27;
        digits.insert(digits.begin(), static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + (d - 10)));
        n /= 27;
    } while (n > 0);
    return L"VantorAddin" + digits;
}

bool CVantorConnector::IsDisconnectMessage(const ConnMsg* message) { return IsDisconnectName(message); }

// Deletes whatever `owned` says, unlike FreeMessage; null is allowed. It is meant for messages
// that were created but not sent.
void CVantorConnector::DeleteMessage(ConnMsg* message) { delete message; }

}  // namespace lumivale
