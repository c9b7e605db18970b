// The connector's back end: the TCP link to the Java application's integration server on this
// machine, its state, the two queues, and the writer, reader and detector threads. The front end
// (CVantorConnector) owns one and reaches it through the operations below and named events.
//
// States: 1 disconnected, 2 connected, 3 ready to close. Two DisconnectAIConnector steps lead from
// connected to disconnected (one when a close message is written or read or a send fails, the
// second when the other side of the handshake is done); reaching disconnected signals the detach
// event and, unless the add-in started the close, arms the detector to reconnect.
//
// The three threads live from InitAIConnector to CloseAIConnector; none is ever terminated:
// CloseAIConnector signals the stop event and joins them.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "ConnLink.h"
#include "JoiningThread.h"
#include "UniqueResource.h"
#include "VantorConnMsgError.h"
#include "VantorConnMsgProtocol.h"
#include "VantorEventWriter.h"
#include "VantorMsgReader.h"

namespace lumivale {

class CVantorAIConnector;

// Watches for the Java application and reconnects the back end when it comes back.
class CVantorDetector {
public:
    CVantorDetector(CVantorAIConnector& backEnd, UniqueHandle closeEvent, UniqueHandle resumeEvent);
    ~CVantorDetector() { CloseDetectorThread(); }
    CVantorDetector(const CVantorDetector&) = delete;
    CVantorDetector& operator=(const CVantorDetector&) = delete;

    // Opens (or creates, unsignalled) the availability event and starts the thread.
    bool Start();
    // Arms the detector: it waits for the availability event and reconnects.
    bool ResumeDetect();
    // Tells the thread to end, without waiting.
    void SignalClose();
    // Ends the thread and waits for it.
    void CloseDetectorThread();
    bool RunsOnThisThread() const { return m_thread.RunsOnThisThread(); }
    // Whether the Java application holds its lock file; false only without a data folder.
    bool IsServerProcessRunning(bool& running);
    bool ResetAvailableEvent();

private:
    static unsigned __stdcall ThreadProc(void* self);
    unsigned DetectorThreadProc();
    bool Closing() const;
    void Reconnected();

    CVantorAIConnector& m_backEnd;
    UniqueHandle m_availableEvent;
    UniqueHandle m_closeEvent;
    UniqueHandle m_resumeEvent;
    JoiningThread m_thread;
};

class CVantorAIConnector {
public:
    using Callback = void (*)();
    enum State { Disconnected = 1, Connected = 2, ReadyToClose = 3 };
    enum CloseInitiator { NoCloser = 0, AddinCloser = 1, JavaCloser = 2 };

    CVantorAIConnector();
    ~CVantorAIConnector() { CloseAIConnector(); }
    CVantorAIConnector(const CVantorAIConnector&) = delete;
    CVantorAIConnector& operator=(const CVantorAIConnector&) = delete;

    // Builds the events and threads and tries a first connection; when that fails the add-in
    // finds a "Failed to establish the connection" error in its receive queue and the detector
    // reconnects later. Failures are logged and leave what failed absent.
    void InitAIConnector();
    // One connection attempt, waiting for one that another thread makes meanwhile; true when
    // connected on return. It never pauses after a refused connection: only the detector thread
    // waits between attempts.
    bool ConnectAIConnector();
    // One attempt on the caller's thread, made only when no link stands and the availability
    // event is set already; it waits for nothing, not even for an attempt of the detector under
    // way (it then leaves the connecting to it). True when connected on return.
    bool ConnectIfAvailable();
    // One step towards disconnected; given a link, only while that link is the current one (a
    // thread that learns late of an old connection's end must not close a newer one).
    bool DisconnectAIConnector(const ConnLinkPtr& of = nullptr);
    // Stops every thread and frees everything; safe to call more than once.
    bool CloseAIConnector();
    // Hands a message to the writer's queue and takes it when true; the caller signals the send
    // event. A reply goes to the connection of the request it answers.
    bool EnqueueMessage(ConnMsg* message);
    // The reader notes each request of the Java application before the add-in can see it, with the
    // connection it came on.
    void NoteRequest(const ConnMsg* request, unsigned generation);
    // Every message of the receive queue (array from the C heap, or null and 0).
    bool RetrieveMessages(ConnMsg**& batch, int& count);
    // Whether the availability event is signalled within `waitMs`; false when it does not exist.
    bool IsServerAvailable(bool& available, DWORD waitMs = 100);

    int GetState() const { return m_state; }
    int GetCloseInitiator() const { return m_closeInitiator; }
    void SetCloseInitiator(int who) { m_closeInitiator = who; }
    void SetConnectCallback(Callback callback) { m_connectCallback = callback; }
    void SetDisconnectCallback(Callback callback) { m_disconnectCallback = callback; }
    Callback GetConnectCallback() const { return m_connectCallback; }

    // The ids and the names of this back end's kernel objects: prefix, id1, id2 in decimal.
    int32_t Id1() const { return m_id1; }
    int32_t Id2() const { return m_id2; }
    std::string EventName(const char* prefix) const;
    // The front end's "VantorAddInConnectorCloseEvent", made with the back end's own events so that
    // an existing one of that name is never shared; the first call hands it over.
    UniqueHandle TakeAddinCloseEvent() { return std::move(m_addinCloseEvent); }

    // For the writer, reader and detector.
    ConnLinkPtr CurrentLink() const;
    // Numbers the connections; the writer stamps each message with the connection it is meant for
    // (a reply: that of its request; anything else: the one current when it is queued), so
    // nothing meant for one Java application reaches a later one.
    unsigned Generation() const { return m_generation; }
    void SetProbeLockFile() { m_probeLockFile = true; }
    bool TakeProbeLockFile() { return m_probeLockFile.exchange(false); }
    HANDLE StopEvent() const { return m_stopEvent.get(); }
    void SignalDetach() { ::SetEvent(m_detachEvent.get()); }
    // Set by CloseAIConnector before it signals the stop event (a flag: checked on every wait).
    bool Stopping() const { return m_closed; }
    // Whether the caller runs on the writer, reader or detector thread (in a callback).
    bool OnOwnThread() const;
    ConnMsgReader* Reader() const { return m_reader.get(); }
    ConnEventWriter* Writer() const { return m_writer.get(); }
    CVantorDetector* Detector() const { return m_detector.get(); }
    ConnErrorIdGenerator& ErrorIds() { return m_errorIds; }

private:
    bool CreateNamedEvents(UniqueHandle events[]);
    // The attempt itself, under m_connectLock; `probeWaitMs` bounds the wait for the availability
    // event.
    bool ConnectLocked(DWORD probeWaitMs);
    void CallDisconnectCallback();
    // The connection a message from the add-in is meant for: for a reply, that of the oldest
    // unanswered request of its name; otherwise (or when none is known) the current one.
    unsigned ConnectionFor(const ConnMsg* message);

    CriticalSection m_lock;  // the state steps of DisconnectAIConnector
    CriticalSection m_connectLock;  // one connection attempt at a time
    mutable CriticalSection m_linkLock;  // m_link itself (never held across socket calls)
    ConnLinkPtr m_link;
    std::atomic<bool> m_probeLockFile{false};
    UniqueHandle m_detachEvent;
    UniqueHandle m_addinCloseEvent;
    UniqueHandle m_stopEvent;
    std::atomic<int> m_state{Disconnected};
    std::atomic<int> m_closeInitiator{NoCloser};
    std::atomic<unsigned> m_generation{0};
    std::atomic<Callback> m_disconnectCallback{nullptr};
    std::atomic<Callback> m_connectCallback{nullptr};
    std::unique_ptr<ConnMsgReader> m_reader;
    std::unique_ptr<ConnEventWriter> m_writer;
    std::unique_ptr<CVantorDetector> m_detector;
    ConnErrorIdGenerator m_errorIds;
    // Unanswered requests (name, connection), oldest first; bounded, since the add-in need not
    // answer every request.
    CriticalSection m_requestsLock;
    std::deque<std::pair<std::wstring, unsigned>> m_requests;
    int32_t m_id1 = 0;
    int32_t m_id2 = 0;
    std::atomic<int> m_winsockStarts{0};
    std::atomic<bool> m_closed{false};
    bool m_closeDone = false;
};

}  // namespace lumivale
