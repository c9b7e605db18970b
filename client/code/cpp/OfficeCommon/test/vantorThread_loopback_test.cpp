// The connector thread with the real connector against the stand-in Java application: the editor
// registers at start, a request reaches the UI queue, the Java application dies (1027) and comes
// back (registration again, then 1026), and the add-in's close ends the thread.
#include <windows.h>
#include <process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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
