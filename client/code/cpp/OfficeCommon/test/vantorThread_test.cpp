// The connector thread over a recording connector: which received messages reach the UI queue,
// what is freed, the registration and its codes, and the exit values.
#include <windows.h>
#include <process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "RecordingConnector.h"
#include "TestSupport.h"
#include "vantorThread.h"

using namespace lumivale;
using recording::Received;
using recording::RecordingConnector;
using Names = std::vector<std::wstring>;
using Strings = std::vector<std::string>;

// Allocation failures on demand: the `countdown`-th wrapper allocated on `thread` fails, as an
// exhausted heap would.
static std::atomic<DWORD> g_failThread{0};
static std::atomic<int> g_failCountdown{0};

void* operator new(std::size_t size)
{
    if (g_failThread != 0 && ::GetCurrentThreadId() == g_failThread && size == sizeof(AddinMessage) &&
        --g_failCountdown == 0)
        throw std::bad_alloc();
    if (void* block = ::HeapAlloc(::GetProcessHeap(), 0, size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept
{
    if (block)
        ::HeapFree(::GetProcessHeap(), 0, block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

const std::string RegisterDoc = "REQ [initial_exchange]\r\nEvent:EditorRegister\r\nEditorFor:doc\r\nEND\r\n";

// Takes every entry of the UI queue: codes as their number, messages as "MSG " and their wire
// form (freed through their connector as the UI thread frees them).
Strings DrainUiQueue()
{
    Strings entries;
    while (!g_uiMessageQueue.IsEmpty()) {
        const UiQueueEntry entry = g_uiMessageQueue.Pop();
        if (const ReceivedMessage received = TakeReceived(entry))
            entries.push_back("MSG " + recording::Wire(received->Message()));
        else
            entries.push_back(std::to_string(entry.first) + "/" + std::to_string(entry.second));
    }
    return entries;
}

class VantorThread : public testing::Test {
protected:
    void SetUp() override
    {
        DrainUiQueue();
        g_addinConnector = &connector;
        args.connector = &connector;
        args.editorKind = L"doc";
    }
    void TearDown() override
    {
        if (thread) {
            // A thread still waiting is ended through its connector, as the add-in's close does.
            connector.Script({Received(RPY, L"Disconnect")});
            ::WaitForSingleObject(thread.get(), 5000);
        }
        g_addinConnector = nullptr;
        g_failThread = 0;
        DrainUiQueue();
    }

    void Start(bool suspended = false)
    {
        unsigned id = 0;
        thread.reset(reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, &VantorThreadProc, &args, suspended ? CREATE_SUSPENDED : 0, &id)));
        threadId = id;
        ASSERT_TRUE(thread);
    }
    // The thread's exit value, or "running" when it has not ended within the time.
    std::string Exit(DWORD ms = 5000)
    {
        if (::WaitForSingleObject(thread.get(), ms) != WAIT_OBJECT_0)
            return "running";
        DWORD code = 0;
        ::GetExitCodeThread(thread.get(), &code);
        thread.reset();
        return code == VantorThreadExitFailed ? "-1" : std::to_string(code);
    }
    // Waits until the thread has handled every batch scripted so far and waits for the next one.
    bool Handled(int batches) { return testsupport::Eventually([&] { return connector.Waits() >= batches + 1; }); }

    RecordingConnector connector;
    VantorThreadArgs args;
    UniqueHandle thread;
    DWORD threadId = 0;
};

}  // namespace

TEST_F(VantorThread, PostsRequestsAndRepliesWithElementsAndEndsOnTheCloseReply)
{
    struct Case {
        const char* what;
        std::vector<std::vector<ConnMsg*>> batches;
        bool stop;            // a stop ends the run; otherwise the last batch must end it
        Strings queued;
        Names freed;
        int arrays;           // batch arrays freed
        const char* exit;
    };
    std::vector<Case> cases;
    cases.push_back({"a close reply frees itself and what follows it",
                     {{Received(REQ, L"a", {{L"Command", L"IsFileModified"}}), Received(RPY, L"Disconnect"),
                       Received(REQ, L"b", {{L"Command", L"Save"}})}},
                     false,
                     {"MSG REQ [a]\r\nCommand:IsFileModified\r\nEND\r\n"},
                     {L"Disconnect", L"b"},
                     1,
                     "-1"});
    cases.push_back({"only the exact name ends the thread; replies need elements",
                     {{Received(RPY, L"disconnect", {{L"Why", L"case"}}), Received(RPY, L"Empty"),
                       Received(ERR, L"ConnectorError1", {{L"ErrNum", L"200"}}), nullptr},
                      {},
                      {Received(REQ, L"Disconnect", {{L"AIP", L"Close"}}), Received(RPY, L"Menu", {{L"Item1", L"x"}})}},
                     true,
                     {"MSG RPY [disconnect]\r\nWhy:case\r\nEND\r\n", "MSG REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n",
                      "MSG RPY [Menu]\r\nItem1:x\r\nEND\r\n"},
                     {L"Empty", L"ConnectorError1"},
                     2,
                     "0"});
    cases.push_back({"a close reply with elements is still the close reply",
                     {{Received(RPY, L"Disconnect", {{L"AIP", L"Close"}})}},
                     false,
                     {},
                     {L"Disconnect"},
                     1,
                     "-1"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        connector.ClearRecords();
        Start();
        for (auto& batch : c.batches)
            connector.Script(std::move(batch));
        if (c.stop)
            connector.ScriptStop();
        EXPECT_EQ(c.exit, Exit());
        EXPECT_EQ(c.queued, DrainUiQueue());
        Names freed = connector.Freed();
        freed.erase(freed.end() - static_cast<long>(c.queued.size()), freed.end());  // the UI queue's frees
        EXPECT_EQ(c.freed, freed);
        EXPECT_EQ(c.arrays, connector.BatchesFreed());
    }
}

TEST_F(VantorThread, RegistersAtStartAndAfterEachReconnection)
{
    connector.SetConnected(true);
    args.registerFlag = true;
    Start();
    ASSERT_TRUE(Handled(0));
    EXPECT_EQ(Strings{RegisterDoc}, connector.Sent());
    EXPECT_EQ(Strings{"1025/0"}, DrainUiQueue());
    EXPECT_TRUE(connector.HasConnectCallback());
    EXPECT_TRUE(connector.HasDisconnectCallback());

    // Lost, then back: each disconnect is one 1027, each reconnection registers again before 1026.
    ASSERT_TRUE(connector.FireDisconnect());
    ASSERT_TRUE(connector.FireDisconnect());
    ASSERT_TRUE(connector.FireConnect());
    EXPECT_EQ((Strings{"1027/0", "1027/0", "1026/0"}), DrainUiQueue());
    EXPECT_EQ((Strings{RegisterDoc, RegisterDoc}), connector.Sent());

    // Shutting down: the pointer is cleared first, and a reconnection then does nothing at all.
    g_addinConnector = nullptr;
    ASSERT_TRUE(connector.FireConnect());
    EXPECT_TRUE(DrainUiQueue().empty());
    EXPECT_EQ(2u, connector.Sent().size());
}

TEST_F(VantorThread, WithoutTheRegisterFlagOrAConnection)
{
    const struct {
        bool flag;
        bool connected;
        Strings queued;
        size_t sent;
    } cases[] = {
        {false, true, {}, 1},
        {true, false, {"1025/0"}, 0},  // registration ran, though nothing could be sent
        {false, false, {}, 0},
    };
    for (const auto& c : cases) {
        connector.ClearRecords();
        connector.SetConnected(c.connected);
        args.registerFlag = c.flag;
        Start();
        ASSERT_TRUE(Handled(0));
        EXPECT_EQ(c.queued, DrainUiQueue());
        EXPECT_EQ(c.sent, connector.Sent().size());
        // A reconnection still posts 1026.
        connector.SetConnected(true);
        ASSERT_TRUE(connector.FireConnect());
        EXPECT_EQ(Strings{"1026/0"}, DrainUiQueue());
        connector.Script({Received(RPY, L"Disconnect")});
        EXPECT_EQ("-1", Exit());
    }
}

TEST_F(VantorThread, FailuresEndTheThreadWithMinusOne)
{
    // No connector: nothing registered.
    args.connector = nullptr;
    Start();
    EXPECT_EQ("-1", Exit());
    EXPECT_FALSE(connector.HasConnectCallback());

    // The wait fails.
    args.connector = &connector;
    Start();
    connector.ScriptFailure();
    EXPECT_EQ("-1", Exit());

    // No connector to register with: the registration throws, the thread's guard catches it.
    g_addinConnector = nullptr;
    Start();
    EXPECT_EQ("-1", Exit());
    EXPECT_TRUE(DrainUiQueue().empty());
}

TEST_F(VantorThread, AnExceptionWhilePostingFreesTheRestOfTheBatch)
{
    Start(true);
    g_failCountdown = 2;
    g_failThread = threadId;
    ::ResumeThread(thread.get());
    connector.Script({Received(REQ, L"a", {{L"N", L"1"}}), Received(REQ, L"b", {{L"N", L"2"}}),
                      Received(REQ, L"c", {{L"N", L"3"}})});
    EXPECT_EQ("-1", Exit());
    EXPECT_EQ((Names{L"b", L"c"}), connector.Freed());
    EXPECT_EQ(1, connector.BatchesFreed());
    EXPECT_EQ(Strings{"MSG REQ [a]\r\nN:1\r\nEND\r\n"}, DrainUiQueue());
}

TEST(UiMessageQueue, EntriesArePointerSizedAndFirstInFirstOut)
{
    static_assert(sizeof(UiQueueEntry::first) == sizeof(void*), "a wrapper pointer fits in an entry");
    UiMessageQueue queue;
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_THROW(queue.Pop(), invalid_state);
    RecordingConnector connector;
    AddinMessage* wrapper = new AddinMessage(&connector, Received(REQ, L"a"));
    queue.Post(UiCodeDisconnected, 0);
    queue.PostReceived(wrapper);
    queue.Post(UiCodeReconnected, 0);
    UiQueueEntry e = queue.Pop();
    EXPECT_FALSE(e.IsMessage());
    EXPECT_EQ(UiCodeDisconnected, e.first);
    e = queue.Pop();
    ASSERT_TRUE(e.IsMessage());
    EXPECT_EQ(wrapper, TakeReceived(e).get());
    EXPECT_EQ(Names{L"a"}, connector.Freed());
    EXPECT_FALSE(TakeReceived(queue.Pop()));
    EXPECT_TRUE(queue.IsEmpty());

    // Entries left at unload go without their connector, which is gone by then.
    queue.PostReceived(new AddinMessage(nullptr, Received(REQ, L"left")));
}
