// The back end on its own: the writer's decisions, the reader's answers to broken input, the
// detector's lock-file probe and the names of the kernel objects.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ConnectorTestSupport.h"
#include "UniqueResource.h"
#include "VantorAIConnector.h"

using namespace lumivale;
using namespace connectortest;
using standin::AisStandIn;

namespace {

// The back end as the front end drives it: messages in through the send event, out through the
// read event.
class BackEnd {
public:
    BackEnd()
    {
        m_backEnd.InitAIConnector();
        m_send.reset(::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, m_backEnd.EventName("VantorMessageEvent").c_str()));
        m_read.reset(::OpenEventA(SYNCHRONIZE, FALSE, m_backEnd.EventName("VantorEventEvent").c_str()));
    }
    ~BackEnd() { m_backEnd.CloseAIConnector(); }

    CVantorAIConnector& operator*() { return m_backEnd; }
    CVantorAIConnector* operator->() { return &m_backEnd; }
    HANDLE ReadEvent() const { return m_read.get(); }

    // Queues without waking the writer; Wake sends everything queued in one drain.
    void Queue(ConnMsgPtr message) { ASSERT_TRUE(m_backEnd.EnqueueMessage(message.release())); }
    void Wake() { ::SetEvent(m_send.get()); }

    // What the add-in receives within `ms`, in wire form.
    std::vector<std::string> Received(DWORD ms, size_t atLeast = 1)
    {
        std::vector<std::string> got;
        const DWORD start = ::GetTickCount();
        for (DWORD spent = 0;; spent = ::GetTickCount() - start) {
            if (got.size() >= atLeast || (spent >= ms && ms > 0))
                break;
            ::WaitForSingleObject(m_read.get(), ms > spent ? ms - spent : 0);
            ConnMsg** batch = nullptr;
            int count = 0;
            m_backEnd.RetrieveMessages(batch, count);
            for (int i = 0; i < count; ++i) {
                got.push_back(Wire(batch[i]));
                delete batch[i];
            }
            std::free(batch);
            if (ms == 0)
                break;
        }
        return got;
    }

private:
    CVantorAIConnector m_backEnd;
    UniqueHandle m_send;
    UniqueHandle m_read;
};

ConnMsgPtr Message(ConnMsgKind kind, const wchar_t* name)
{
    ConnMsgPtr m(new ConnMsg);
    m->header.reset(new ConnMsgHeader);
    m->header->Set(kind, name, std::wcslen(name));
    return m;
}

std::string NoConnection(const std::string& name)
{
    return "ERR [" + name + "]\r\nErrCat:1\r\nErrNum:200\r\nErrMsg:Failed to establish the connection\r\nEND\r\n";
}

}  // namespace

class ConnectorBackEnd : public ConnectorTest {};

namespace {

// A disconnect callback that closes its own back end, and what that close answered.
CVantorAIConnector* g_selfClosing = nullptr;
std::atomic<int> g_selfCloseResult{-1};
void CloseFromTheCallback() { g_selfCloseResult = g_selfClosing->CloseAIConnector() ? 1 : 0; }

}  // namespace

TEST_F(ConnectorBackEnd, ACloseFromItsOwnThreadIsRefusedAndStopsEveryThread)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    BackEnd backEnd;
    ASSERT_EQ(CVantorAIConnector::Connected, backEnd->GetState());
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    g_selfClosing = &*backEnd;
    g_selfCloseResult = -1;
    backEnd->SetDisconnectCallback(&CloseFromTheCallback);
    ASSERT_TRUE(java.Ok("drop last"));
    // The callback runs on the reader thread under the back end's lock: joining and freeing
    // there would pull the reader from under itself.
    ASSERT_TRUE(Eventually([] { return g_selfCloseResult != -1; }));
    EXPECT_EQ(0, g_selfCloseResult);
    EXPECT_TRUE(backEnd->Stopping());
    // The owner's own close, from another thread, joins and frees everything.
    EXPECT_TRUE(backEnd->CloseAIConnector());
    EXPECT_EQ(nullptr, backEnd->Writer());
    EXPECT_EQ(nullptr, backEnd->Reader());
}

TEST_F(ConnectorBackEnd, WithoutTheJavaApplicationTheAddinIsAnsweredLocally)
{
    BackEnd backEnd;
    EXPECT_EQ(CVantorAIConnector::Disconnected, backEnd->GetState());
    // The failed first connection left one error, and signalled the read event.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(backEnd.ReadEvent(), 0));
    EXPECT_EQ(std::vector<std::string>{NoConnection("ConnectorError1")}, backEnd.Received(0));

    backEnd.Queue(Message(REQ, L"Open"));
    backEnd.Queue(CreateConnectRequest());  // tries to connect, in vain
    backEnd.Queue(ConnMsgPtr(new ConnMsg));  // no header
    backEnd.Queue(CreateDisconnectReply());  // nothing to reply to: dropped
    backEnd.Queue(CreateCloseRequest());     // the add-in closes: a local reply
    backEnd.Wake();
    const std::vector<std::string> expected = {
        NoConnection("Open"), NoConnection("Connect"),
        "ERR [ConnectorError2]\r\nErrCat:1\r\nErrNum:203\r\nErrMsg:Invalid message\r\nEND\r\n",
        "RPY [Disconnect]\r\nEND\r\n"};
    EXPECT_EQ(expected, backEnd.Received(3000, expected.size()));
}

TEST_F(ConnectorBackEnd, WriterOrderAndTheMessagesBehindAClose)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    BackEnd backEnd;
    ASSERT_EQ(CVantorAIConnector::Connected, backEnd->GetState());

    // A connect request while connected is answered here; the Java application sees nothing.
    backEnd.Queue(CreateConnectRequest());
    backEnd.Wake();
    EXPECT_EQ(std::vector<std::string>{"RPY [Connect]\r\nEND\r\n"}, backEnd.Received(3000));

    // Written in order in one drain; the close ends the drain, and what is behind it is answered
    // by the connector once the link is closed: it never reaches this or a later Java application.
    backEnd.Queue(Message(REQ, L"A"));
    backEnd.Queue(CreateCloseRequest());
    backEnd.Queue(Message(REQ, L"B"));
    backEnd.Wake();
    const int a = java.WaitFor("MSG 1 REQ A");
    const int close = java.WaitFor("MSG 1 REQ Disconnect");
    ASSERT_GE(a, 0);
    ASSERT_GT(close, a);
    const std::vector<std::string> expected = {"RPY [Disconnect]\r\nEND\r\n", NoConnection("B")};
    EXPECT_EQ(expected, backEnd.Received(3000, 2));
    EXPECT_EQ(CVantorAIConnector::Disconnected, backEnd->GetState());
    EXPECT_TRUE(java.Records("MSG 1 REQ B").empty());
    EXPECT_TRUE(java.Records("MSG 1 REQ Connect").empty());
}

TEST_F(ConnectorBackEnd, ReaderAnswersTheJavaApplication)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    BackEnd backEnd;
    ASSERT_EQ(CVantorAIConnector::Connected, backEnd->GetState());
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);

    // Its own connect request: passed on, and answered.
    ASSERT_TRUE(java.Ok("connect last"));
    EXPECT_EQ(std::vector<std::string>{"REQ [Connect]\r\nEND\r\n"}, backEnd.Received(3000));
    EXPECT_GE(java.WaitFor("MSG 1 RPY Connect"), 0);

    // Broken input is answered, each broken line once, and reading goes on.
    ASSERT_TRUE(java.Ok("send last REQ  [x]\\r\\nREQ [Bad]\\r\\n:x\\r\\nEND\\r\\n"));
    ASSERT_TRUE(java.Ok("send last " + std::string(13000, 'x') + "\\r\\nRPY [After]\\r\\nEND\\r\\n"));
    EXPECT_EQ(std::vector<std::string>{"RPY [After]\r\nEND\r\n"}, backEnd.Received(3000));
    const std::vector<std::string> answers = {
        "ERR [ConnectorError1]", "ELEM 1 ErrCat 1", "ELEM 1 ErrNum 201", "ELEM 1 ErrMsg Invalid message header",
        "ERR [Bad]", "ELEM 1 ErrNum 202", "ELEM 1 ErrMsg Invalid message payload(body)",
        "ERR [ConnectorError2]",  // the END of the broken message, read as a header
        "ERR [ConnectorError3]",  // the over-long line, once
    };
    size_t at = 0;
    for (const std::string& answer : answers) {
        const std::string record = answer.rfind("ERR [", 0) == 0
                                       ? "MSG 1 ERR " + answer.substr(5, answer.size() - 6)
                                       : answer;
        const int found = java.WaitFor(record, 3000, at);
        ASSERT_GE(found, 0) << record;
        at = static_cast<size_t>(found) + 1;
    }
    EXPECT_TRUE(java.Records("MSG 1 ERR ConnectorError4").empty());

    // Lines split over several sends, CR and LF apart.
    ASSERT_TRUE(java.Ok("send last RPY [Spl\\|it]\\r\\nV:a\\r\\|\\nEND\\r\\n"));
    EXPECT_EQ(std::vector<std::string>{"RPY [Split]\r\nV:a\r\nEND\r\n"}, backEnd.Received(3000));
}

TEST_F(ConnectorBackEnd, CloseWithoutInitIsHarmless)
{
    CVantorAIConnector backEnd;
    EXPECT_TRUE(backEnd.CloseAIConnector());
    EXPECT_TRUE(backEnd.CloseAIConnector());
    EXPECT_FALSE(backEnd.EnqueueMessage(CreateConnectRequest().get()));
    ConnMsg** batch = nullptr;
    int count = 0;
    EXPECT_FALSE(backEnd.RetrieveMessages(batch, count));
}

TEST_F(ConnectorBackEnd, TheLockFileTellsWhetherTheJavaApplicationRuns)
{
    CVantorAIConnector backEnd;
    CVantorDetector detector(backEnd, UniqueHandle(), UniqueHandle());
    const std::wstring lockPath = data.File(L"LumivaleDirectoryLock");
    bool running = true;

    ASSERT_TRUE(detector.IsServerProcessRunning(running));
    EXPECT_FALSE(running);  // no lock file

    ASSERT_TRUE(data.Write(L"LumivaleDirectoryLock", ""));
    ASSERT_TRUE(detector.IsServerProcessRunning(running));
    EXPECT_FALSE(running);  // a lock file nobody holds

    {
        // Held as the Java platform holds it: open for writing, shared, locked.
        UniqueFile held(::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
        OVERLAPPED at = {};
        ASSERT_TRUE(::LockFileEx(held.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFF, 0x7FFFFFFF, &at));
        ASSERT_TRUE(detector.IsServerProcessRunning(running));
        EXPECT_TRUE(running);
    }
    {
        // Only locked, by a reader: the lock itself tells.
        UniqueFile held(::CreateFileW(lockPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(::LockFile(held.get(), 0, 0, 16, 0));
        ASSERT_TRUE(detector.IsServerProcessRunning(running));
        EXPECT_TRUE(running);
    }
    {
        // Kept open without sharing.
        UniqueFile held(::CreateFileW(lockPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        ASSERT_TRUE(detector.IsServerProcessRunning(running));
        EXPECT_TRUE(running);
    }
    ASSERT_TRUE(detector.IsServerProcessRunning(running));
    EXPECT_FALSE(running);

    testsupport::ScopedEnv noProfile(L"USERPROFILE", nullptr);
    testsupport::ScopedEnv noUser(L"USERNAME", nullptr);
    EXPECT_FALSE(detector.IsServerProcessRunning(running));
    EXPECT_FALSE(running);
}

TEST_F(ConnectorBackEnd, NamesTakenAlreadyAreDrawnAgain)
{
    // The C run time's generator starts alike on every thread: predict the ids a back end made on
    // a fresh thread draws, and hold one of its names first. Every name of the connector counts,
    // the front end's close event too.
    const char* const prefixes[] = {"VantorMessageEvent", "VantorEventEvent", "VantorAIConnectorCloseEvent",
                                    "ConnectorCloseEvent", "ConnectorResumeDetectEvent",
                                    "VantorAddInConnectorCloseEvent"};
    for (const char* squatted : prefixes) {
        std::thread([&] {
            std::srand(1);
            const int32_t id1 = std::rand() | static_cast<int32_t>(::GetCurrentProcessId());
            const int32_t id2 = static_cast<int32_t>(::GetCurrentThreadId()) | std::rand();
            std::srand(1);
            const std::string taken = squatted + std::to_string(id1) + std::to_string(id2);
            UniqueHandle squatter(::CreateEventA(nullptr, TRUE, FALSE, taken.c_str()));
            ASSERT_TRUE(squatter.valid());

            CVantorAIConnector backEnd;
            EXPECT_EQ(id1, backEnd.Id1());
            EXPECT_EQ(id2, backEnd.Id2());
            backEnd.InitAIConnector();
            EXPECT_NE(taken, backEnd.EventName(squatted)) << squatted;
            // Every event of the connector is its own and exists while the back end does.
            for (const char* prefix : prefixes) {
                UniqueHandle e(::OpenEventA(SYNCHRONIZE, FALSE, backEnd.EventName(prefix).c_str()));
                EXPECT_TRUE(e.valid()) << prefix;
            }
            EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(squatter.get(), 0));
            backEnd.CloseAIConnector();
        }).join();
    }
}
