// The connector thread with the real connector against the stand-in Java application: the editor
// registers at start, a request reaches the UI queue, the Java application dies (1027) and comes
// back (registration again, then 1026), and the add-in's close ends the thread.
#include <windows.h>
#include <process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "AddinConnection.h"
#include "AisStandInDriver.h"
#include "ConnectorTimings.h"
#include "TestSupport.h"
#include "VantorConnector.h"
#include "vantorThread.h"

using namespace lumivale;
using standin::AisStandIn;

namespace {

// What reached the UI queue so far, codes as numbers and messages in their wire form.
class UiQueueLog {
public:
    // Waits until `entry` has been seen `times` times.
    bool WaitFor(const std::string& entry, size_t times = 1, DWORD ms = 8000)
    {
        const DWORD start = ::GetTickCount();
        for (;;) {
            Drain();
            if (Count(entry) >= times)
                return true;
            if (::GetTickCount() - start > ms)
                return false;
            ::Sleep(20);
        }
    }
    size_t Count(const std::string& entry) const { return static_cast<size_t>(std::count(seen.begin(), seen.end(), entry)); }
    void Drain()
    {
        while (!g_uiMessageQueue.IsEmpty()) {
            const UiQueueEntry entry = g_uiMessageQueue.Pop();
            if (const ReceivedMessage received = TakeReceived(entry)) {
                std::string wire;
                EncodeMessage(*received->Message(), wire);
                seen.push_back(wire);
            } else {
                seen.push_back(std::to_string(entry.first));
            }
        }
    }
    std::vector<std::string> seen;
};

const std::string CloseRequest = "REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n";

bool Registered(AisStandIn& java, size_t from = 0)
{
    const int at = java.WaitFor("MSG 1 REQ initial_exchange", 5000, from);
    return at >= 0 && java.WaitFor("ELEM 1 Event EditorRegister", 2000, at) >= 0 &&
           java.WaitFor("ELEM 1 EditorFor doc", 2000, at) >= 0;
}

}  // namespace

TEST(VantorThreadLoopback, RegistersReconnectsAndEndsWithTheClose)
{
    Timings() = ConnectorTimings();
    Timings().readerPeriodMs = 400;
    Timings().detachWaitMs = 3000;
    testsupport::DataFolder data;
    std::unique_ptr<AisStandIn> java(new AisStandIn);
    ASSERT_TRUE(java->Ok("start"));

    std::unique_ptr<CVantorConnector> connector(new CVantorConnector);
    ASSERT_TRUE(connector->Initialize());
    g_addinConnector = connector.get();
    VantorThreadArgs args;
    args.connector = connector.get();
    args.registerFlag = true;
    args.editorKind = L"doc";
    UniqueHandle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &VantorThreadProc, &args, 0, nullptr)));
    ASSERT_TRUE(thread);
    UiQueueLog ui;

    EXPECT_TRUE(Registered(*java));
    EXPECT_TRUE(ui.WaitFor("1025"));

    // A request of the Java application reaches the UI thread as it was sent.
    ASSERT_TRUE(java->Ok("send last REQ [Ask]\\r\\nCommand:IsFileModified\\r\\nPath:C:\\\\a.doc\\r\\nEND\\r\\n"));
    EXPECT_TRUE(ui.WaitFor("REQ [Ask]\r\nCommand:IsFileModified\r\nPath:C:\\a.doc\r\nEND\r\n"));

    // The Java application dies: the add-in learns of it by a close request and by 1027.
    ASSERT_TRUE(java->Kill());
    EXPECT_TRUE(ui.WaitFor("1027"));
    EXPECT_TRUE(ui.WaitFor(CloseRequest));

    // It comes back: the editor registers again, then 1026. The connect reply the connector makes
    // for itself carries nothing and stays away from the UI thread.
    java.reset(new AisStandIn);
    ASSERT_TRUE(java->Ok("start"));
    EXPECT_TRUE(Registered(*java));
    EXPECT_TRUE(ui.WaitFor("1026"));
    ::Sleep(300);
    ui.Drain();
    EXPECT_EQ(1u, ui.Count("1027"));
    EXPECT_EQ(1u, ui.Count("1026"));
    EXPECT_EQ(0u, ui.Count("RPY [Connect]\r\nEND\r\n"));

    // The add-in closes: the close reply ends the thread with -1 (its orderly end).
    connector->Shutdown();
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread.get(), 3000));
    DWORD code = 0;
    ::GetExitCodeThread(thread.get(), &code);
    EXPECT_EQ(VantorThreadExitFailed, code);
    g_addinConnector = nullptr;
    connector.reset();
    EXPECT_GE(java->WaitFor("GONE 1"), 0);
    ui.Drain();
    Timings() = ConnectorTimings();
}

// A connector thread that cannot start is an error of the add-in's start, which the three add-ins
// answer by rolling their start back and refusing the host: StartThread throws, and the close that
// follows still takes the connection down with the close handshake and leaves nothing published.
TEST(VantorThreadLoopback, AConnectorThreadThatCannotStartFailsTheStart)
{
    Timings() = ConnectorTimings();
    testsupport::DataFolder data;
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    AddinConnection connection([](void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) -> uintptr_t {
        errno = EAGAIN;  // what _beginthreadex reports when the system has no thread to give
        return 0;
    });
    connection.Open();
    ASSERT_NE(nullptr, connection.Get());
    EXPECT_EQ(connection.Get(), g_addinConnector);
    const int accepted = java.WaitFor("ACCEPT ", 5000);
    ASSERT_GE(accepted, 0);

    try {
        connection.StartThread(L"doc", true);
        ADD_FAILURE() << "a start without its connector thread went on";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(" - runtime_error : m_thread")) << e.what();
    }

    connection.Close();
    EXPECT_EQ(nullptr, connection.Get());
    EXPECT_EQ(nullptr, g_addinConnector);
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000, accepted), 0);
    EXPECT_GE(java.WaitFor("GONE 1", 5000, accepted), 0);
    EXPECT_LT(java.WaitFor("ELEM 1 Event EditorRegister", 0, accepted), 0) << "no thread registered the editor";
}
