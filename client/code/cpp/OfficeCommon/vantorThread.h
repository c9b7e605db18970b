// The connector thread of an Office add-in and the queue through which it hands work to the
// host's UI thread. Office objects may only be touched on the UI thread; the connector delivers
// on threads of its own. So VantorThreadProc registers the editor, blocks in WaitForMessages and
// posts every received request (and every reply with elements) to g_uiMessageQueue, together with
// three codes: 1025 after the registration at start (when the register flag is set), 1026 after a
// reconnection (the registration was sent again), 1027 after a lost connection. The UI thread
// drains the queue from its timer; it is the queue's only consumer.
//
// Start-up of an add-in, in this order: initialise the connector, set g_addinConnector, fill its
// VantorThreadArgs record, then
//   _beginthreadex(nullptr, 0, &VantorThreadProc, &args, 0, nullptr);
// Shut-down: Shutdown() the connector (the "Disconnect" reply of the close ends the thread), wait
// for the thread, clear g_addinConnector, then delete the connector.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>

#include "IAddinConnector.h"
#include "UniqueResource.h"
#include "addinMessage.h"

namespace lumivale {

struct VantorThreadArgs {
    IAddinConnector* connector = nullptr;  // not owned
    // Set when the add-in was connected to a host already running: the open documents are to be
    // announced once the registration is sent. The spreadsheet add-in passes false.
    bool registerFlag = false;
    const wchar_t* editorKind = nullptr;  // "doc", "xls" or "ppt": what the editor registers as
};

// The add-in's connector, for the registration on a reconnection. Set by the start-up right
// after the connector is initialised, cleared before the connector is deleted.
extern std::atomic<IAddinConnector*> g_addinConnector;

// One entry of the UI queue: two pointer-sized words. A `second` of 1 marks a received message
// whose wrapper is `first`; any other `second` marks a code in `first`.
struct UiQueueEntry {
    UINT_PTR first;
    UINT_PTR second;

    bool IsMessage() const { return second == UiEntryIsMessage; }
    static constexpr UINT_PTR UiEntryIsMessage = 1;
};
constexpr UINT_PTR UiCodeRegistered = 1025;
constexpr UINT_PTR UiCodeReconnected = 1026;
constexpr UINT_PTR UiCodeDisconnected = 1027;

class UiMessageQueue {
public:
    UiMessageQueue() = default;
    // Frees the messages still queued, without their connector (it may be gone by now).
    ~UiMessageQueue();
    UiMessageQueue(const UiMessageQueue&) = delete;
    UiMessageQueue& operator=(const UiMessageQueue&) = delete;

    void Post(UINT_PTR first, UINT_PTR second);
    // Queues a received message; the queue owns the wrapper and its message from here on.
    void PostReceived(AddinMessage* wrapper) { Post(reinterpret_cast<UINT_PTR>(wrapper), UiQueueEntry::UiEntryIsMessage); }
    // The front entry; the queue must not be empty (throws invalid_state when it is). One
    // consumer only: IsEmpty and Pop are separate steps.
    UiQueueEntry Pop();
    // Takes the front entry in one locked step; false when the queue is empty. Safe for a consumer
    // whose handling of one entry runs another consumer on the same thread (a nested timer tick).
    bool TryPop(UiQueueEntry& entry);
    bool IsEmpty() const;

private:
    mutable CriticalSection lock;
    std::deque<UiQueueEntry> entries;
};

// The received message of an entry, owned by the caller (freed through its connector when the
// owner goes); empty for a code.
inline ReceivedMessage TakeReceived(const UiQueueEntry& entry)
{
    return ReceivedMessage(entry.IsMessage() ? reinterpret_cast<AddinMessage*>(entry.first) : nullptr);
}

extern UiMessageQueue g_uiMessageQueue;

// Exit value of the connector thread after a failure, an exception or the "Disconnect" reply of a
// close (its orderly end in the Office add-ins); 0 only when WaitForMessages reports the stop.
constexpr unsigned VantorThreadExitFailed = 0xFFFFFFFFu;

// The thread procedure; `args` points to the add-in's VantorThreadArgs.
unsigned __stdcall VantorThreadProc(void* args);
// Registers the editor through g_addinConnector (sent only while connected), then queues 1025
// when `registered` is set.
void SendEditorRegister(bool registered);
// Registered with the connector: run on its detector thread after a reconnection (registers
// again and queues 1026; nothing when g_addinConnector is already cleared) and on its writer or
// reader thread after a lost connection (queues 1027).
void ConnectCallback();
void DisconnectCallback();

}  // namespace lumivale
