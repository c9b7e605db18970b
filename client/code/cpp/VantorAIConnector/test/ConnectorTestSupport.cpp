/*
 * Drives a connector from the add-in side and turns what it receives into strings that tests can
 * compare. Inbox pulls message batches into a list of wire forms, which Take searches by prefix
 * and Rest empties. ReaderWaits and the ConnectorTest fixture both write to the shared Timings(),
 * and the fixture resets it whole, so a ReaderWaits must be created after the fixture.
 */
#include "ConnectorTestSupport.h"

#include "ConnectorTimings.h"
#include "UniqueResource.h"

using namespace lumivale;

namespace connectortest {

std::atomic<int> g_connects{0};
std::atomic<int> g_disconnects{0};

void CountConnect() { ++g_connects; }
void CountDisconnect() { ++g_disconnects; }

namespace {

const char AvailableEventName[] = "Lumivale Application Integration Server Available Event";

}  // namespace

std::string Wire(const ConnMsg* message)
{
    std::string bytes;
    // A null message or a failed encoding gives a visible marker, so a comparison fails readably.
    return message && EncodeMessage(*message, bytes) ? bytes : std::string("<unwritable>");
}

bool AvailableEventExists()
{
    UniqueHandle e(::OpenEventA(SYNCHRONIZE, FALSE, AvailableEventName));
    return e.valid();
}

bool AvailableEventSet()
{
    UniqueHandle e(::OpenEventA(SYNCHRONIZE, FALSE, AvailableEventName));
    return e && ::WaitForSingleObject(e.get(), 0) == WAIT_OBJECT_0;
}

bool IsConnected(IAddinConnector& connector)
{
    bool connected = false;
    connector.IsConnected(connected);
    return connected;
}

ConnMsg* Request(IAddinConnector& connector, const wchar_t* name,
                 std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> elements, ConnMsgKind kind)
{
    ConnMsg* m = connector.CreateMessage(kind, name);
    for (const auto& e : elements)
        connector.AddMessageElement(m, e.first, e.second);
    return m;
}

void Inbox::Collect(DWORD ms)
{
    ConnMsg** batch = nullptr;
    int count = 0;
    if (!m_connector.GetMessages(ms, batch, count))
        return;
    for (int i = 0; i < count; ++i) {
        // The text is copied out before the message is freed; the array itself is freed last, with
        // false.
        m_messages.push_back(Wire(batch[i]));
        m_connector.FreeMessage(batch[i], true);
    }
    m_connector.FreeMessage(batch, false);
}

std::string Inbox::Take(const std::string& prefix, DWORD ms)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
            if (it->rfind(prefix, 0) == 0) {
                const std::string found = *it;
                m_messages.erase(it);
                return found;
            }
        }
        // Unsigned subtraction stays right when the tick count wraps. With ms 250 and 200 spent,
        // the next wait is 50, not 100; with ms 0 only messages already held are searched.
        const DWORD spent = ::GetTickCount() - start;
        if (spent >= ms)
            return std::string();
        Collect(ms - spent < 100 ? ms - spent : 100);
    }
}

std::vector<std::string> Inbox::Rest(DWORD ms)
{
    const DWORD start = ::GetTickCount();
    // Collect can return early with a batch, so the loop waits again for the time left.
    for (DWORD spent = 0; spent < ms; spent = ::GetTickCount() - start)
        Collect(ms - spent);
    std::vector<std::string> rest;
    rest.swap(m_messages);
    return rest;
}

// Manual reset keeps a signal that comes before Next is called; several such signals count as one.
ReaderWaits::ReaderWaits() : m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    Timings().readerWaiting = m_event.get();
}

// The pointer is cleared before m_event closes the handle it refers to.
ReaderWaits::~ReaderWaits() { Timings().readerWaiting = nullptr; }

bool ReaderWaits::Next(DWORD ms)
{
    if (::WaitForSingleObject(m_event.get(), ms) != WAIT_OBJECT_0)
        return false;
    ::ResetEvent(m_event.get());
    return true;
}

ConnectorTest::ConnectorTest()
{
    Timings() = ConnectorTimings();
    Timings().readerPeriodMs = 400;
    Timings().detachWaitMs = 3000;
    g_connects = 0;
    g_disconnects = 0;
}

ConnectorTest::~ConnectorTest() { Timings() = ConnectorTimings(); }

}  // namespace connectortest
