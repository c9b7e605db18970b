/*
 * Runs the connector thread: it registers the editor, waits for batches of messages, and sorts
 * each message into one to post, one to free or one that ends the thread. Posted messages and
 * connection codes meet in g_uiMessageQueue, where a critical section guards the entries because
 * the posting threads and the UI thread share them. A message belongs to its batch until the queue
 * has accepted its wrapper, and to the queue after that. The connection callbacks use the globals
 * rather than the thread's locals, so these must be set before the callbacks are installed.
 */
#include "vantorThread.h"

#include <cwchar>
#include <memory>

#include "BoundaryGuard.h"
#include "Exceptions.h"
#include "Logger.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

std::atomic<IAddinConnector*> g_addinConnector{nullptr};
UiMessageQueue g_uiMessageQueue;

namespace {

// What the editor registers as; published by the connector thread for the callbacks.
std::atomic<const wchar_t*> s_editorKind{nullptr};

// A batch from WaitForMessages. Whatever has not been taken (posted or freed) when it goes out of
// scope is freed, and the array with it: so a "Disconnect" reply, an exception or an early exit
// leaves nothing behind.
class ReceivedBatch {
public:
    explicit ReceivedBatch(IAddinConnector& connector) : connector(connector) {}
    ~ReceivedBatch()
    {
        // Slots that Take emptied are null and are skipped, so a message already handed on is not
        // freed a second time.
        for (int i = 0; i < count; ++i)
            if (array[i])
                connector.FreeMessage(array[i], true);
        connector.FreeMessage(array, false);
    }
    ReceivedBatch(const ReceivedBatch&) = delete;
    ReceivedBatch& operator=(const ReceivedBatch&) = delete;

    ConnMsg* Take(int i) { return std::exchange(array[i], nullptr); }

    IAddinConnector& connector;
    ConnMsg** array = nullptr;
    int count = 0;
};

enum class Handling { Post, Free, EndThread };

// Decides by kind first, then for replies by name and content. A reply named "disconnect" in lower
// case does not end the thread: it is posted if it has an element and freed if not.
Handling HandlingOf(const ConnMsg& message)
{
    switch (message.GetKind()) {
    case REQ:
        return Handling::Post;
    case RPY:
        // Only the exact name: the reply to the add-in's own close request.
        if (message.GetName() && std::wcscmp(message.GetName(), L"Disconnect") == 0)
            return Handling::EndThread;
        return message.GetFirstElement() ? Handling::Post : Handling::Free;
    default:
        return Handling::Free;  // the connector's own error messages
    }
}

// The order keeps one owner at each step: if the push throws, wrapper still deletes the
// AddinMessage and the batch still holds the message. Take comes last and only clears the slot,
// without touching the message, which the UI thread may already have taken.
void PostReceived(IAddinConnector* connector, ReceivedBatch& batch, int i)
{
    std::unique_ptr<AddinMessage> wrapper(new AddinMessage(connector, batch.array[i]));
    g_uiMessageQueue.PostReceived(wrapper.get());
    wrapper.release();
    batch.Take(i);
}

}  // namespace

UiMessageQueue::~UiMessageQueue()
{
    // A code's first word is a number, not a pointer, so only entries marked as messages may be
    // cast: {1026, 0} is passed over.
    for (const UiQueueEntry& entry : entries)
        if (entry.IsMessage())
            DiscardReceivedWithoutConnector(reinterpret_cast<AddinMessage*>(entry.first));
}

void UiMessageQueue::Post(UINT_PTR first, UINT_PTR second)
{
    CriticalSectionLock held(lock);
    entries.push_back(UiQueueEntry{first, second});
}

UiQueueEntry UiMessageQueue::Pop()
{
    CriticalSectionLock held(lock);
    CHECK_STATE(!entries.empty());
    // Copied before pop_front, which destroys the element that front() refers to.
    const UiQueueEntry front = entries.front();
    entries.pop_front();
    return front;
}

bool UiMessageQueue::TryPop(UiQueueEntry& entry)
{
    CriticalSectionLock held(lock);
    if (entries.empty())
        return false;
    entry = entries.front();
    entries.pop_front();
    return true;
}

bool UiMessageQueue::IsEmpty() const
{
    CriticalSectionLock held(lock);
    return entries.empty();
}

void SendEditorRegister(bool registered)
{
    // The registration goes out before 1025 is queued, so the UI thread announces documents only
    // after it.
    VantorEvent(g_addinConnector.load()).sendEditorRegistorEvent(s_editorKind.load());
    if (registered)
        g_uiMessageQueue.Post(UiCodeRegistered, 0);
}

void ConnectCallback()
{
    BOUNDARY_GUARD([] {
        // Loaded once, so the pointer that is tested is also the one used below.
        IAddinConnector* connector = g_addinConnector.load();
        if (!connector) {
            // The add-in is shutting down: there is nobody left to announce documents to.
            logger->Debug(L"Reconnected while the add-in shuts down; the editor is not registered again");
            return;
        }
        VantorEvent(connector).sendEditorRegistorEvent(s_editorKind.load());
        g_uiMessageQueue.Post(UiCodeReconnected, 0);
    });
}

void DisconnectCallback()
{
    BOUNDARY_GUARD([] { g_uiMessageQueue.Post(UiCodeDisconnected, 0); });
}

unsigned __stdcall VantorThreadProc(void* argument)
{
    return BOUNDARY_GUARD(VantorThreadExitFailed, [argument]() -> unsigned {
        // The record is read on the new thread, so it must stay valid after the call that starts
        // the thread has returned.
        const VantorThreadArgs* args = static_cast<const VantorThreadArgs*>(argument);
        IAddinConnector* connector = args ? args->connector : nullptr;
        if (!connector) {
            logger->Error(L"No connector available, exiting Vantor thread.");
            return VantorThreadExitFailed;
        }
        // Stored before the callbacks are installed, since ConnectCallback sends it. Only the
        // pointer is kept, so the string must outlive the callbacks.
        s_editorKind = args->editorKind;
        SendEditorRegister(args->registerFlag);
        connector->SetConnectCallback(&ConnectCallback);
        connector->SetDisconnectCallback(&DisconnectCallback);

        bool stop = false;
        while (!stop) {
            // Declared inside the loop, so each batch is released before the next wait. A stop
            // reported together with messages takes effect only after these are handled.
            ReceivedBatch batch(*connector);
            if (!connector->WaitForMessages(batch.array, batch.count, stop)) {
                logger->Error(L"Problem retrieving messages, exiting Vantor thread.");
                return VantorThreadExitFailed;
            }
            // With the slots request, null, "Disconnect" reply, request, the first is posted, the
            // second skipped and the third ends the thread; the batch then frees the last two.
            for (int i = 0; i < batch.count; ++i) {
                if (!batch.array[i])
                    continue;
                switch (HandlingOf(*batch.array[i])) {
                case Handling::Post:
                    PostReceived(connector, batch, i);
                    break;
                case Handling::Free:
                    connector->FreeMessage(batch.Take(i), true);
                    break;
                case Handling::EndThread:
                    return VantorThreadExitFailed;  // the batch frees this reply and what follows
                }
            }
        }
        return 0u;
    });
}

}  // namespace lumivale
