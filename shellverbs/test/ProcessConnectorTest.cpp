// The process's connector while a right-click uses it: a menu request held inside
// SendAndWaitForReply (the Java application answers only later) while the host asks whether the
// module may go, on another thread. Built with the connector's own sources into this program, so
// the question can be asked at the moment that DllCanUnloadNow asks it once the module's lock count
// has read zero.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "AisStandInDriver.h"
#include "ProcessConnector.h"
#include "TestSupport.h"

using namespace lumivale;

namespace {

size_t CloseRequests(standin::AisStandIn& java)
{
    size_t found = 0;
    for (const std::string& record : java.Records("MSG "))
        if (record.size() > 16 && record.compare(record.size() - 15, 15, " REQ Disconnect") == 0)
            ++found;
    return found;
}

TEST(ShellVerbsProcessConnector, AConnectorInUseIsRetiredOnlyOnceTheUseHasEnded)
{
    testsupport::DataFolder data;
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    standin::AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    // The request's reply comes 1.5 s after it arrived.
    ASSERT_TRUE(java.Ok("on * 1500 RPY [$N]\\r\\nItem1:menu.vantor|cmd.open|x||&Open|Open it|true|false|\\r\\nEND\\r\\n"));
    ProcessConnector& connectors = ProcessConnector::Instance();
    ASSERT_EQ(S_OK, connectors.InitializeConnector());

    bool replied = false;
    std::thread request([&] {
        const HeldConnector held;
        IAddinConnector* connector = held.Get();
        if (!connector)
            return;
        ConnMsg* message = connector->CreateMessage(REQ, connector->MakeUniqueName().c_str());
        ConnMsg* reply = nullptr;
        replied = connector->SendAndWaitForReply(message, 5000, reply) && reply != nullptr;
        connector->FreeMessage(reply, true);
    });
    // The request is out: its thread waits inside SendAndWaitForReply.
    const int sent = java.WaitFor("MSG 1 REQ VantorAddin", 5000);
    EXPECT_GE(sent, 0);
    // Asked meanwhile: not yet, and nothing is retired under the request.
    EXPECT_FALSE(connectors.ReadyToUnload());
    request.join();
    EXPECT_TRUE(replied) << "the request lost its connector while it waited";
    ASSERT_TRUE(java.Sync());
    EXPECT_EQ(0u, CloseRequests(java));
    // Asked once the request has ended: the connector retires, with its close request.
    EXPECT_TRUE(testsupport::Eventually([&] { return connectors.ReadyToUnload(); }, 15000));
    EXPECT_EQ(1u, CloseRequests(java));
}

}  // namespace
