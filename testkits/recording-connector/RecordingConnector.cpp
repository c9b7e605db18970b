/*
 * Stands in for a connector under test: a test queues steps, the code under test collects them
 * through WaitForMessages, and its sends and frees are noted for later queries. Push and
 * WaitForMessages meet at m_script, with the event m_scripted waking a blocked wait. m_lock guards
 * the script, the settings, the callbacks and the records, since tests and the code under test may
 * run on different threads. Building messages is left to m_builder, and sends end in
 * SendAddInEventMsg, which consumes the message.
 */
#include "RecordingConnector.h"

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <thread>

using namespace lumivale;

namespace recording {

// The name, and both strings of each element, must be non-null because their lengths are taken
// with wcslen. The caller gets a raw pointer to hand on, for instance to Script or a send.
ConnMsg* Received(ConnMsgKind kind, const wchar_t* name, Elements elements)
{
    ConnMsg* message = new ConnMsg;
    message->owned = true;
    message->header.reset(new ConnMsgHeader);
    message->header->Set(kind, name, std::wcslen(name));
    if (elements.size() > 0) {
        message->elements.reset(new ConnMsgElementList);
        for (const auto& e : elements) {
            std::unique_ptr<ConnMsgElement> element(new ConnMsgElement);
            element->Set(e.first, std::wcslen(e.first), e.second, std::wcslen(e.second));
            message->elements->Append(std::move(element));
        }
    }
    return message;
}

std::string Wire(const ConnMsg* message)
{
    std::string bytes;
    // Bytes from an encoding that failed part way are dropped in favour of the marker text.
    return message && EncodeMessage(*message, bytes) ? bytes : std::string("<unwritable>");
}

RecordingConnector::RecordingConnector() : m_scripted(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

RecordingConnector::~RecordingConnector()
{
    // Only steps never collected are still here; a delivered batch has left the queue and belongs
    // to whoever received it. Null entries are harmless to delete.
    for (Scripted& s : m_script)
        for (ConnMsg* m : s.batch)
            delete m;
}

void RecordingConnector::SetConnected(bool connected)
{
    CriticalSectionLock lock(m_lock);
    m_connected = connected;
}

void RecordingConnector::FailSends(bool fail)
{
    CriticalSectionLock lock(m_lock);
    m_failSends = fail;
}

// The step is queued before the event is set, so a woken wait finds it. The lock is released
// first, so that wait need not block on it straight away.
void RecordingConnector::Push(Scripted scripted)
{
    {
        CriticalSectionLock lock(m_lock);
        m_script.push_back(std::move(scripted));
    }
    ::SetEvent(m_scripted.get());
}

void RecordingConnector::Script(std::vector<ConnMsg*> batch) { Push({Step::Batch, std::move(batch)}); }
void RecordingConnector::ScriptFailure() { Push({Step::Failure, {}}); }
void RecordingConnector::ScriptStop() { Push({Step::Stop, {}}); }

bool RecordingConnector::Fire(Callback callback)
{
    if (!callback)
        return false;
    // The join makes the callback's effects visible to the test on return. A callback that waits
    // for the firing thread would therefore hang.
    std::thread(callback).join();
    return true;
}

bool RecordingConnector::FireConnect()
{
    // The pointer is copied out and the lock released before the call: the callback may use this
    // connector from its own thread, and would deadlock against a lock held here through the join.
    Callback c;
    {
        CriticalSectionLock lock(m_lock);
        c = m_connect;
    }
    return Fire(c);
}

bool RecordingConnector::FireDisconnect()
{
    Callback c;
    {
        CriticalSectionLock lock(m_lock);
        c = m_disconnect;
    }
    return Fire(c);
}

std::vector<std::string> RecordingConnector::Sent() const
{
    CriticalSectionLock lock(m_lock);
    return m_sent;
}

std::vector<std::wstring> RecordingConnector::Freed() const
{
    CriticalSectionLock lock(m_lock);
    return m_freed;
}

int RecordingConnector::BatchesFreed() const
{
    CriticalSectionLock lock(m_lock);
    return m_batchesFreed;
}

int RecordingConnector::Deleted() const
{
    CriticalSectionLock lock(m_lock);
    return m_deleted;
}

int RecordingConnector::Waits() const
{
    CriticalSectionLock lock(m_lock);
    return m_waits;
}

bool RecordingConnector::HasConnectCallback() const
{
    CriticalSectionLock lock(m_lock);
    return m_connect != nullptr;
}

bool RecordingConnector::HasDisconnectCallback() const
{
    CriticalSectionLock lock(m_lock);
    return m_disconnect != nullptr;
}

// Settings, registered callbacks and steps still queued survive; only the records restart.
void RecordingConnector::ClearRecords()
{
    CriticalSectionLock lock(m_lock);
    m_sent.clear();
    m_freed.clear();
    m_batchesFreed = 0;
    m_deleted = 0;
    m_waits = 0;
}

bool RecordingConnector::IsConnected(bool& connected)
{
    CriticalSectionLock lock(m_lock);
    connected = m_connected;
    return true;
}

// A later call replaces the earlier callback, and null unregisters it, after which FireConnect
// returns false.
bool RecordingConnector::SetConnectCallback(Callback callback)
{
    CriticalSectionLock lock(m_lock);
    m_connect = callback;
    return true;
}

bool RecordingConnector::SetDisconnectCallback(Callback callback)
{
    CriticalSectionLock lock(m_lock);
    m_disconnect = callback;
    return true;
}

bool RecordingConnector::WaitForMessages(ConnMsg**& batch, int& count, bool& stop)
{
    // Set before anything can return, so a failure, a stop or an empty batch leaves null and 0
    // behind.
    batch = nullptr;
    count = 0;
    stop = false;
    {
        CriticalSectionLock lock(m_lock);
        // Counted before blocking, so a test can see that the caller has come back for more.
        ++m_waits;
    }
    Scripted next{Step::Batch, {}};
    // The queue is checked before each wait, since the event holds one signal however many steps
    // were pushed. With two pushes up front, the first two calls take their steps without waiting;
    // the third wakes once on the leftover signal, finds nothing and blocks again. The lock is not
    // held while waiting, or Push could never add a step.
    for (;;) {
        {
            CriticalSectionLock lock(m_lock);
            if (!m_script.empty()) {
                next = std::move(m_script.front());
                m_script.pop_front();
                break;
            }
        }
        ::WaitForSingleObject(m_scripted.get(), INFINITE);
    }
    if (next.step == Step::Failure)
        return false;
    if (next.step == Step::Stop) {
        stop = true;
        return true;
    }
    // As the real queue hands it out: a C heap array, none for an empty batch.
    if (next.batch.empty())
        return true;
    batch = static_cast<ConnMsg**>(std::malloc(next.batch.size() * sizeof(ConnMsg*)));
    for (size_t i = 0; i < next.batch.size(); ++i)
        batch[i] = next.batch[i];
    count = static_cast<int>(next.batch.size());
    return true;
}

bool RecordingConnector::FreeMessage(void* pointer, bool isMessage)
{
    CriticalSectionLock lock(m_lock);
    if (!isMessage) {
        if (pointer)
            ++m_batchesFreed;
    } else {
        const ConnMsg* m = static_cast<const ConnMsg*>(pointer);
        // The name is copied now because the message may be gone after the builder's call below.
        // The entry records the request, whatever the builder returns.
        m_freed.push_back(m && m->GetName() ? m->GetName() : L"<null>");
    }
    return m_builder.FreeMessage(pointer, isMessage);
}

// Scripted steps are not touched here; they are delivered through WaitForMessages alone.
bool RecordingConnector::GetMessages(DWORD, ConnMsg**& batch, int& count)
{
    batch = nullptr;
    count = 0;
    return false;
}

bool RecordingConnector::SendAddInEventMsg(ConnMsg* message)
{
    if (!message)
        return false;  // the real one logs a verify failure; the message stays the caller's
    CriticalSectionLock lock(m_lock);
    const bool fail = m_failSends;
    // The wire form must be taken before the delete. A send made to fail is not recorded, yet its
    // message is consumed all the same, so the caller must not use it again either way.
    if (!fail)
        m_sent.push_back(Wire(message));
    delete message;
    return !fail;
}

bool RecordingConnector::SendDisconnect()
{
    // Takes the ordinary send path, so it shows up in Sent() and obeys FailSends.
    return SendAddInEventMsg(Received(REQ, L"Disconnect", {{L"AIP", L"Close"}}));
}

bool RecordingConnector::SendAndWait(ConnMsg* message, DWORD, ConnMsg**& batch, int& count)
{
    batch = nullptr;
    count = 0;
    // Success means only that the send worked: the batch stays null with a count of 0, and the
    // timeout is ignored.
    return SendAddInEventMsg(message);
}

bool RecordingConnector::SendAndWaitForReply(ConnMsg* message, DWORD, ConnMsg*& reply)
{
    reply = nullptr;
    // The send's own result is dropped, but the message is still recorded, unless sends are set to
    // fail, and consumed.
    SendAddInEventMsg(message);
    return false;  // nobody answers
}

ConnMsg* RecordingConnector::CreateMessage(ConnMsgKind kind, const wchar_t* name)
{
    return m_builder.CreateMessage(kind, name);
}

bool RecordingConnector::AddMessageElementA(ConnMsg* message, const wchar_t* name, const char* value)
{
    return m_builder.AddMessageElementA(message, name, value);
}

bool RecordingConnector::AddMessageElement(ConnMsg* message, const wchar_t* name, const wchar_t* value)
{
    return m_builder.AddMessageElement(message, name, value);
}

std::wstring RecordingConnector::MakeUniqueName() { return m_builder.MakeUniqueName(); }

bool RecordingConnector::IsDisconnectMessage(const ConnMsg* message) { return m_builder.IsDisconnectMessage(message); }

void RecordingConnector::DeleteMessage(ConnMsg* message)
{
    // A null is passed on to the builder without being counted.
    if (message) {
        CriticalSectionLock lock(m_lock);
        ++m_deleted;
    }
    m_builder.DeleteMessage(message);
}

}  // namespace recording
