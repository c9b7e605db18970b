/*
 * Keeps one loopback TCP connection to a local server and restores it after a loss. A connect
 * needs the server's named available event and its port number; the socket then goes into a
 * ConnLink with a new generation number, and the reader starts. A link ends in two
 * DisconnectAIConnector calls, from Connected through ReadyToClose to Disconnected, and the second
 * wakes the detector thread, which waits for the available event and connects again. Outgoing
 * messages carry the generation they belong to. CloseAIConnector stops and joins the threads, so
 * its full teardown has to run on another thread.
 */
#include "VantorAIConnector.h"

#include <cstdlib>
#include <new>

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "ConnectorTimings.h"
#include "Logger.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

// Shared with the server through its name and created as manual-reset: it stays signalled until
// somebody resets it, which is why a dead server can leave it set.
const char AvailableEventName[] = "Lumivale Application Integration Server Available Event";
// Unanswered requests remembered for their replies; past this the oldest is forgotten (its reply
// then goes to the current connection).
const size_t MaxUnansweredRequests = 4096;

// The named events of one connector, in the order CreateNamedEvents makes them. The last is the
// front end's: it is drawn with the others so that its name is checked as theirs are.
struct NamedEvent {
    const char* prefix;
    bool manualReset;
};
const int NamedEventCount = 6;
// InitAIConnector hands these out by index: 0 detach, 1 writer, 2 reader, 3 and 4 detector, 5
// front end. A change of order here must be made there too.
const NamedEvent BackEndEvents[NamedEventCount] = {
    {"VantorAIConnectorCloseEvent", false},  // detach
    {"VantorMessageEvent", false},           // the writer's send event
    {"VantorEventEvent", false},             // the reader's read event
    {"ConnectorCloseEvent", true},           // the detector's close
    {"ConnectorResumeDetectEvent", true},    // the detector's resume
    {"VantorAddInConnectorCloseEvent", true},  // the front end's reader thread procedure's stop
};

// Both callers check for an empty callback before they come here.
void CallGuarded(CVantorAIConnector::Callback callback)
{
    BOUNDARY_GUARD([&] { callback(); });
}

}  // namespace

// --- detector ---

CVantorDetector::CVantorDetector(CVantorAIConnector& backEnd, UniqueHandle closeEvent, UniqueHandle resumeEvent)
    : m_backEnd(backEnd), m_closeEvent(std::move(closeEvent)), m_resumeEvent(std::move(resumeEvent))
{
}

bool CVantorDetector::Start()
{
    // Opened first, created only when absent. If another process creates it in between,
    // CreateEventA simply opens that one. The modify right is needed for ResetEvent.
    m_availableEvent.reset(::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, AvailableEventName));
    if (!m_availableEvent)
        m_availableEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, AvailableEventName));
    if (!m_availableEvent) {
        logger->Error(L"Failed to open or create the application integration server available event");
        return false;
    }
    if (!m_closeEvent) {
        logger->Error(L"Failed to create connector close event");
        return false;
    }
    if (!m_resumeEvent) {
        logger->Error(L"Failed to create resume detect event");
        return false;
    }
    // Started last, because the thread waits on the events without checking them. It sleeps until
    // the first ResumeDetect.
    if (!m_thread.Start(&CVantorDetector::ThreadProc, this)) {
        logger->Error(L"Failed to create the detector thread");
        return false;
    }
    return true;
}

// The resume event is manual-reset, so several calls before the thread wakes count as one pass.
bool CVantorDetector::ResumeDetect()
{
    if (!m_resumeEvent || !::SetEvent(m_resumeEvent.get())) {
        logger->Error(L"Failed to signal the detect event to resume detector thread");
        return false;
    }
    logger->Debug(L"Resume the detector thread again");
    return true;
}

// The close event goes first: a thread woken by the resume event then finds Closing() true instead
// of starting another round. The resume event is needed as well, since the wait at the top of the
// detector's loop watches nothing else.
void CVantorDetector::SignalClose()
{
    logger->Debug(L"Set connector close event");
    if (!::SetEvent(m_closeEvent.get()))
        logger->Error(L"Failed to signal close event with error code of %1!d!", ::GetLastError());
    logger->Debug(L"Set resume detect event");
    if (!::SetEvent(m_resumeEvent.get()))
        logger->Error(L"Failed to signal the resume detect event with error code of %1!d!", ::GetLastError());
}

void CVantorDetector::CloseDetectorThread()
{
    if (!m_thread)
        return;
    logger->Debug(L"CloseDetectorThread is called");
    SignalClose();
    // Busy in a callback of the add-in: never cut a thread off, wait for it.
    if (!m_thread.WaitFor(1000))
        logger->Debug(L"Timed out waiting for detector thread to exit");
    // The timed wait above only serves the log line; this one has no limit. It must not run on the
    // detector thread itself, which CloseAIConnector rules out through OnOwnThread.
    m_thread.Join();
    logger->Debug(L"Detector thread is closed");
}

// The return value tells whether the question could be answered, `running` is the answer. No lock
// file means not running; a file that cannot be opened for another reason, or cannot be locked,
// means running. Callers treat a false return like "not running".
bool CVantorDetector::IsServerProcessRunning(bool& running)
{
    TraceScope trace("CVantorDetector::IsServerProcessRunning");
    running = false;
    wchar_t path[1000];
    if (!GetConfigFilePath(path, 1000, DirectoryLockFileName)) {
        logger->Error(L"Failed to come up with lumivale lock file path");
        return false;
    }
    // Sharing for reading only: if the holder has the file open for writing, this open fails with
    // a sharing violation, which counts as running below.
    UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            logger->Debug(L"lumivale lock file doesn't exist");
        } else {
            logger->Debug(L"Failed to open the lumivale lock file for some reason %1!d!, assuming server is running", error);
            running = true;
        }
        return true;
    }
    // The lock is only a probe and is given back at once. The range may reach past the end of the
    // file, so this works on an empty file too.
    if (::LockFile(file.get(), 0, 0, 0xFFFFFFFF, 0)) {
        if (!::UnlockFile(file.get(), 0, 0, 0xFFFFFFFF, 0))
            logger->Error(L"Failed to unlock lumivale lock file");
    } else {
        logger->Debug(L"try to lock lumivale lock file failed, assuming lumivale processing is running");
        running = true;
    }
    return true;
}

// Withdraws a signal that no running server stands behind. The detector's wait then lasts until a
// server sets the event again.
bool CVantorDetector::ResetAvailableEvent()
{
    if (!m_availableEvent) {
        m_availableEvent.reset(::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, AvailableEventName));
        if (!m_availableEvent)
            m_availableEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, AvailableEventName));
        if (!m_availableEvent) {
            logger->Error(L"Failed to open or create the application integration server available event in reset");
            return false;
        }
    }
    if (!::ResetEvent(m_availableEvent.get())) {
        logger->Error(L"Failed to reset vantor running event with last error code %1!d!", ::GetLastError());
        return false;
    }
    return true;
}

// A wait of 0 ms just reads the state; the event is manual-reset, so asking does not use the
// signal up.
bool CVantorDetector::Closing() const { return ::WaitForSingleObject(m_closeEvent.get(), 0) == WAIT_OBJECT_0; }

unsigned __stdcall CVantorDetector::ThreadProc(void* self)
{
    return BOUNDARY_GUARD(static_cast<unsigned>(-1), [&] {
        if (!self) {
            logger->Error(L"Failed to start the detector thread");
            return static_cast<unsigned>(-1);
        }
        return static_cast<CVantorDetector*>(self)->DetectorThreadProc();
    });
}

// A new connection stands: tell the writer (which answers the add-in) and the add-in's callback.
void CVantorDetector::Reconnected()
{
    ConnMsgPtr request = CreateConnectRequest();
    if (!request) {
        logger->Error(L"Detector thread failed to generate the connect request message");
        return;
    }
    ConnEventWriter* writer = m_backEnd.Writer();
    // The queue owns the message only after success, hence the release() below; on failure the
    // smart pointer still frees it.
    if (!writer->AddMessage(request.get())) {
        logger->Error(L"Detector thread failed to write the connect request message");
        return;
    }
    request.release();
    // Woken after the message is queued, so the writer finds it there.
    writer->Wake();
    if (CVantorAIConnector::Callback callback = m_backEnd.GetConnectCallback()) {
        logger->Debug(L"Detector thread is going to call the reconnect call back function");
        CallGuarded(callback);
    }
    logger->Debug(L"Detector sent out reconnect msg");
}

// One pass of the loop per resume signal. While a connection stands the thread sleeps at the top;
// it ends with 0 on a close and with -1 when it cannot go on.
unsigned CVantorDetector::DetectorThreadProc()
{
    const DWORD retryDelayMs = Timings().retryDelayMs;
    for (;;) {
        logger->Debug(L"Detector thread waiting on resume detect event");
        if (::WaitForSingleObject(m_resumeEvent.get(), INFINITE) != WAIT_OBJECT_0) {
            logger->Error(L"Detector thread waiting for resume detecting event returned not WAIT_OBJECT_0 value");
            return static_cast<unsigned>(-1);
        }
        ::ResetEvent(m_resumeEvent.get());
        // Checked after the reset above: SignalClose sets the close event before the resume event,
        // so a resume signal cleared by that reset still leaves the close visible here.
        if (Closing())
            return 0;

        // After a socket error: a Java application that is gone leaves a stale signal behind.
        if (m_backEnd.TakeProbeLockFile()) {
            bool running = false;
            // With the lock held the signal may be genuine, so it is kept and the next attempt
            // only delayed. Without it the signal is cleared, and the wait below needs a fresh
            // one.
            if (IsServerProcessRunning(running) && running) {
                // Waiting on the close event serves as a pause that a close can cut short.
                if (::WaitForSingleObject(m_closeEvent.get(), retryDelayMs) == WAIT_OBJECT_0)
                    return 0;
            } else if (!ResetAvailableEvent()) {
                logger->Error(L"Failed to reset the vantor running event. We couldn't recover from this");
                return static_cast<unsigned>(-1);
            }
        }

        // The close event stands first because the lowest index is reported when both are
        // signalled: a close wins over a new server.
        const HANDLE waits[2] = {m_closeEvent.get(), m_availableEvent.get()};
        const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0)
            return 0;
        if (woken != WAIT_OBJECT_0 + 1)
            continue;
        logger->Debug(L"Detected a Lumivale process started up");
        // Reconnected uses the writer without a check, so it is made sure of before a connection
        // is opened.
        if (!m_backEnd.Writer() || !m_backEnd.Writer()->Event()) {
            logger->Error(L"Detector failed to reconnect because null handle, or writer null, or send event null");
            continue;
        }
        if (m_backEnd.ConnectAIConnector()) {
            Reconnected();
            continue;
        }
        logger->Error(L"Failed to establish the socket connection with vantor after detecting vantor is running again");
        // The pause between attempts is this thread's alone: no attempt waits inside, so a
        // connect on a user's thread never does. Not at once either: a refused port or an
        // unreadable port file must not make this a busy loop.
        if (::WaitForSingleObject(m_closeEvent.get(), retryDelayMs) == WAIT_OBJECT_0)
            return 0;
        // The thread signals itself; without this the top of the loop would sleep until somebody
        // else asked for detection. If the failed attempt cleared the available event, the next
        // pass waits for the server instead of retrying.
        ResumeDetect();
    }
}

// --- back end ---

CVantorAIConnector::CVantorAIConnector()
{
    m_id1 = std::rand() | static_cast<int32_t>(::GetCurrentProcessId());
    m_id2 = static_cast<int32_t>(::GetCurrentThreadId()) | std::rand();
}

// The ids are joined without a separator, so 1 and 23 give the same name as 12 and 3.
// CreateNamedEvents finds such clashes by the name itself, not by comparing ids.
std::string CVantorAIConnector::EventName(const char* prefix) const
{
    return std::string(prefix) + std::to_string(m_id1) + std::to_string(m_id2);
}

// Fills all NamedEventCount slots or returns false: at once when an event cannot be created,
// otherwise after 64 draws that each met a taken name.
bool CVantorAIConnector::CreateNamedEvents(UniqueHandle events[])
{
    // Ids drawn by two connectors may meet (the C run time's generator starts alike on every
    // thread): draw again until every name is new.
    for (int attempt = 0; attempt < 64; ++attempt) {
        bool taken = false;
        for (int i = 0; i < NamedEventCount && !taken; ++i) {
            events[i].reset(::CreateEventA(nullptr, BackEndEvents[i].manualReset, FALSE,
                                           EventName(BackEndEvents[i].prefix).c_str()));
            // For a name in use CreateEventA still returns a valid handle, to the other owner's
            // event; only the last error tells the difference.
            taken = events[i] && ::GetLastError() == ERROR_ALREADY_EXISTS;
            if (!events[i])
                return false;
        }
        if (!taken)
            return true;
        // Drops the whole set, since all six names share the ids and the handle just opened
        // belongs to someone else's event.
        for (int i = 0; i < NamedEventCount; ++i)
            events[i].reset();
        m_id1 = std::rand() | static_cast<int32_t>(::GetCurrentProcessId());
        m_id2 = static_cast<int32_t>(::GetCurrentThreadId()) | (std::rand() << 8) | std::rand();
    }
    return false;
}

// Builds in the order the parts need each other: Winsock, stop event, named events, reader,
// writer, detector, and only then the first connection. If a step fails, the later ones are
// skipped and CloseAIConnector takes down what exists.
void CVantorAIConnector::InitAIConnector()
{
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        CONNECTOR_VERIFY_FAILED();
        return;
    }
    // Counted so that CloseAIConnector can match every successful start with one WSACleanup.
    ++m_winsockStarts;
    m_closed = false;
    m_closeDone = false;
    m_stopEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle events[NamedEventCount];
    bool built = m_stopEvent && CreateNamedEvents(events);
    if (built) {
        m_detachEvent = std::move(events[0]);
        m_addinCloseEvent = std::move(events[5]);
        m_reader.reset(new ConnMsgReader(*this));
        built = m_reader->Init(std::move(events[2]));
    }
    if (built) {
        m_writer.reset(new ConnEventWriter(*this));
        built = m_writer->Init(std::move(events[1]));
    }
    if (built) {
        m_detector.reset(new CVantorDetector(*this, std::move(events[3]), std::move(events[4])));
        built = m_detector->Start();
    }
    if (!built) {
        CONNECTOR_VERIFY_FAILED();
        CloseAIConnector();
        return;
    }
    m_state = Disconnected;
    m_closeInitiator = NoCloser;
    m_probeLockFile = false;
    // No server yet is not a failed start: the error is posted through the reader and the detector
    // takes over. After a success the detector stays asleep until the link ends.
    if (!ConnectAIConnector()) {
        logger->Debug(L"Failed to connect to vantor from vantor connector");
        m_reader->PostError(ConnErrorNoConnection, nullptr);
        m_detector->ResumeDetect();
        logger->Debug(L"Started detector thread to auto detect running vantor");
    }
}

// False means the state could not be read, for instance because no process has created the event.
// A timeout is a proper answer: true, with `available` false.
bool CVantorAIConnector::IsServerAvailable(bool& available, DWORD waitMs)
{
    available = false;
    UniqueHandle event(::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, AvailableEventName));
    if (!event) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    const DWORD r = ::WaitForSingleObject(event.get(), waitMs);
    if (r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT) {
        available = r == WAIT_OBJECT_0;
        return true;
    }
    return false;
}

bool CVantorAIConnector::ConnectAIConnector()
{
    // Keeps the detector and a caller's thread from opening two sockets at once; the later one
    // finds the link standing and returns true.
    CriticalSectionLock connecting(m_connectLock);
    return ConnectLocked(100);
}

// The caller holds m_connectLock. `probeWaitMs` limits only the wait for the available event, not
// the connect call.
bool CVantorAIConnector::ConnectLocked(DWORD probeWaitMs)
{
    if (CurrentLink() && m_state == Connected)
        return true;
    if (m_state != Disconnected)
        return false;  // a close is under way; a second socket would outlive it
    if (!m_reader || !m_writer || !m_detector || Stopping()) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    bool available = false;
    if (!IsServerAvailable(available, probeWaitMs) || !available) {
        logger->Debug(L"AI Server is not running (or there was an error determining if it is).");
        return false;
    }
    int port = 0;
    // Read anew for each attempt, so a restarted server may use another port.
    if (!ReadPortNumber(port) || port <= 0) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    UniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) {
        const int error = ::WSAGetLastError();
        logger->Error(L"the socket function call failed with last socket error code %1!d!", error);
        // Winsock is started again for the next attempt; this one still fails.
        if (error == WSANOTINITIALISED) {
            WSADATA wsa;
            const int started = ::WSAStartup(MAKEWORD(2, 2), &wsa);
            if (started == 0)
                ++m_winsockStarts;
            else
                logger->Error(L"Failed to initialize again with WSAStartup return code %1!d!", started);
        }
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        logger->Error(L"Failed to open socket connection. Error code: %1!d!", ::WSAGetLastError());
        // A Java application that holds its lock is starting or closing: its signal stays, and the
        // detector tries again after its pause (never here: this may be a user's thread). Without
        // the lock the signal is stale.
        bool running = false;
        // The reset is reached only when no process is known to hold the lock; while one does, the
        // signal stays.
        if (!(m_detector->IsServerProcessRunning(running) && running) && !m_detector->ResetAvailableEvent())
            logger->Error(L"Failed to reset the vantor running event. We couldn't recover from this");
        m_state = Disconnected;
        return false;
    }
    logger->Debug(L"Successfully connected");
    {
        // The link lock covers just the exchange of the pointer, so CurrentLink does not wait for
        // a connect in progress. The link takes over the socket, and its number is one above the
        // previous link's.
        CriticalSectionLock lock(m_linkLock);
        m_link = std::make_shared<ConnLink>(s.release(), ++m_generation);
    }
    m_closeInitiator = NoCloser;
    m_probeLockFile = false;
    ::ResetEvent(m_detachEvent.get());
    // Set before the reader starts: DisconnectAIConnector does nothing in the Disconnected state,
    // so an end reported at once would be lost.
    m_state = Connected;
    m_reader->Start();
    return true;
}

// Connects only if that needs no waiting beforehand: the event is polled with 0 ms, and the
// connect lock is tried, not waited for.
bool CVantorAIConnector::ConnectIfAvailable()
{
    if (CurrentLink() && m_state == Connected)
        return true;
    UniqueHandle event(::OpenEventA(SYNCHRONIZE, FALSE, AvailableEventName));
    if (!event || ::WaitForSingleObject(event.get(), 0) != WAIT_OBJECT_0)
        return false;
    CriticalSectionTryLock connecting(m_connectLock);
    if (!connecting.Owns())
        return false;  // the detector is connecting: its outcome is its own
    return ConnectLocked(0);
}

// Runs while DisconnectAIConnector holds m_lock, so a callback must not wait for another thread
// that needs that lock.
void CVantorAIConnector::CallDisconnectCallback()
{
    if (Callback callback = m_disconnectCallback)
        CallGuarded(callback);
}

// Takes one step per call: Connected to ReadyToClose, then ReadyToClose to Disconnected, where the
// link is closed; further calls change nothing. `of` names the link the caller means: with
// generation 4 current, a late report about link 3 is ignored. Null means whichever link is
// current.
bool CVantorAIConnector::DisconnectAIConnector(const ConnLinkPtr& of)
{
    CriticalSectionLock lock(m_lock);
    if (of && of != CurrentLink())
        return true;
    if (m_state == Connected) {
        m_state = ReadyToClose;
        logger->Debug(L"Connection state changed from connected to ready to close");
    } else if (m_state == ReadyToClose) {
        ConnLinkPtr link;
        {
            CriticalSectionLock linkLock(m_linkLock);
            // Taken out under the link lock but closed after it, so from here CurrentLink returns
            // null and a new connection cannot be closed by mistake.
            link.swap(m_link);
        }
        if (link)
            link->Close();
        m_state = Disconnected;
        logger->Debug(L"Closed the socket in connector and changed the state to disconnected");
        // Whatever ended the link, unless the add-in itself closed it, the Java application may
        // come back: watch for it.
        if (m_closeInitiator != AddinCloser && m_detector && !Stopping()) {
            logger->Debug(L"Disconnection from vantor. Resume the detector thread again");
            m_detector->ResumeDetect();
        }
        // The callback before the detach event: whoever waits for the close finds it told.
        if (!Stopping())
            CallDisconnectCallback();
        ::SetEvent(m_detachEvent.get());
        logger->Debug(L"Signal the detach event");
        // Messages still queued for the closed link are answered now, not sent to a later one.
        if (m_writer)
            m_writer->Wake();
    }
    return true;
}

// Tolerates missing parts, since CloseAIConnector also runs after a half-finished InitAIConnector.
bool CVantorAIConnector::OnOwnThread() const
{
    return (m_writer && m_writer->RunsOnThisThread()) || (m_reader && m_reader->RunsOnThisThread()) ||
           (m_detector && m_detector->RunsOnThisThread());
}

// Can be called repeatedly: after a complete close it returns true at once. The stop event is set
// before anything is joined, because the threads' waits end on it.
bool CVantorAIConnector::CloseAIConnector()
{
    if (m_closeDone)
        return true;
    m_closed = true;
    if (m_stopEvent)
        ::SetEvent(m_stopEvent.get());
    if (OnOwnThread()) {
        // Called back on one of our threads (a callback that closes its connector): that thread
        // cannot be joined from itself, and freeing would pull the objects it runs in from under
        // it. Every thread is told to end and the link is closed; joining and freeing wait for a
        // call from another thread.
        if (m_detector)
            m_detector->SignalClose();
        if (const ConnLinkPtr link = CurrentLink())
            link->Close();
        CONNECTOR_VERIFY_FAILED();
        // m_closeDone is still false here, so a later call from another thread does the joining
        // and freeing.
        return false;
    }
    m_closeDone = true;
    logger->Debug(L"CloseAIConnector is terminating writer thread");
    // All three threads are joined before any object is freed: they reach each other through this
    // back end, as the detector does with Writer().
    if (m_writer)
        m_writer->Join();
    logger->Debug(L"CloseAIConnector is terminating reader thread");
    if (m_reader)
        m_reader->Join();
    logger->Debug(L"CloseAIConnector is terminating detector thread");
    if (m_detector)
        m_detector->CloseDetectorThread();
    m_writer.reset();
    m_reader.reset();
    m_detector.reset();
    {
        CriticalSectionLock lock(m_linkLock);
        // Null when DisconnectAIConnector has already taken the link.
        if (m_link)
            m_link->Close();
        m_link.reset();
    }
    m_detachEvent.reset();
    m_addinCloseEvent.reset();
    {
        CriticalSectionLock lock(m_requestsLock);
        m_requests.clear();
    }
    m_state = Disconnected;
    m_connectCallback = nullptr;
    m_disconnectCallback = nullptr;
    // Winsock counts its starts: one from InitAIConnector and one repeated in ConnectLocked need
    // two cleanups. They come after the link has been let go.
    for (; m_winsockStarts > 0; --m_winsockStarts)
        ::WSACleanup();
    return true;
}

bool CVantorAIConnector::EnqueueMessage(ConnMsg* message)
{
    if (!m_writer || !message)
        return false;
    return m_writer->AddMessage(message, ConnectionFor(message));
}

// Remembers which connection a named request came from, so that ConnectionFor can send its reply
// there. Other kinds and requests without a name are not noted.
void CVantorAIConnector::NoteRequest(const ConnMsg* request, unsigned generation)
{
    if (!request || request->GetKind() != REQ || !request->GetName())
        return;
    try {
        CriticalSectionLock lock(m_requestsLock);
        // Dropping the oldest before adding keeps the list at 4096 entries or fewer.
        if (m_requests.size() >= MaxUnansweredRequests)
            m_requests.pop_front();
        m_requests.emplace_back(request->GetName(), generation);
    } catch (const std::bad_alloc&) {
        // Running out of memory costs only the note: the reply then goes to the current
        // connection.
        CONNECTOR_VERIFY_FAILED();
    }
}

// A reply or error takes the oldest remembered request of its name and uses it up. If "A" was
// noted on generation 3 and the link is now 4, the first reply to "A" gets 3 and a second one gets
// 4. Everything else gets the current generation.
unsigned CVantorAIConnector::ConnectionFor(const ConnMsg* message)
{
    const ConnMsgKind kind = message->GetKind();
    if ((kind == RPY || kind == ERR) && message->GetName()) {
        CriticalSectionLock lock(m_requestsLock);
        for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
            if (it->first == message->GetName()) {
                // Copied first, because erase ends the life of the entry.
                const unsigned generation = it->second;
                m_requests.erase(it);
                return generation;
            }
        }
    }
    return Generation();
}

bool CVantorAIConnector::RetrieveMessages(ConnMsg**& batch, int& count)
{
    // Cleared before the check, so a call without a reader leaves an empty batch and not old
    // values.
    batch = nullptr;
    count = 0;
    if (!m_reader)
        return false;
    return m_reader->RetrieveAll(batch, count);
}

// Returns a shared pointer of its own: the caller's link object stays valid even if a disconnect
// drops m_link meanwhile, though it may be closed by then.
ConnLinkPtr CVantorAIConnector::CurrentLink() const
{
    CriticalSectionLock lock(m_linkLock);
    return m_link;
}


}  // namespace lumivale
