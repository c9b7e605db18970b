// The connector through its front end against the stand-in Java application: connecting, the
// exchange of messages, both close handshakes, losing the Java application and finding it again.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectorTestSupport.h"
#include "ConnectorTimings.h"
#include "UniqueResource.h"
#include "VantorConnector.h"

using namespace lumivale;
using namespace connectortest;
using standin::AisStandIn;

namespace {

const std::string CloseRequestWire = "REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n";
const std::string CloseReplyWire = "RPY [Disconnect]\r\nEND\r\n";

std::string NoConnection(const std::string& name)
{
    return "ERR [" + name + "]\r\nErrCat:1\r\nErrNum:200\r\nErrMsg:Failed to establish the connection\r\nEND\r\n";
}

std::unique_ptr<CVantorConnector> Connector()
{
    std::unique_ptr<CVantorConnector> c(new CVantorConnector);
    EXPECT_TRUE(c->Initialize());
    c->SetConnectCallback(&CountConnect);
    c->SetDisconnectCallback(&CountDisconnect);
    return c;
}

// Upper limits on durations are this generous: a loaded machine never reaches them, a hang or a
// wait for the wrong (longer) deadline does. Each test makes that wrong deadline longer still.
const DWORD HangMs = 20000;
const DWORD LongMs = 60000;

DWORD TimeToDestroy(std::unique_ptr<CVantorConnector>& connector)
{
    const DWORD start = ::GetTickCount();
    connector.reset();
    return ::GetTickCount() - start;
}

}  // namespace

class ConnectorEndToEnd : public ConnectorTest {};

namespace {

CVantorConnector* g_deletedInCallback = nullptr;
std::atomic<bool> g_callbackReturned{false};
void DeleteTheConnector()
{
    delete g_deletedInCallback;
    g_callbackReturned = true;
}

}  // namespace

// An add-in that destroys its connector from the disconnect callback, on a connector thread
// under the back end's lock: the callback returns at once, and the back end is closed and freed
// by another thread once its own have ended, with every connection and handle it held.
TEST_F(ConnectorEndToEnd, DestroyedFromItsDisconnectCallbackItIsClosedOnceItsThreadsHaveEnded)
{
    {
        AisStandIn java;
        ASSERT_TRUE(java.Ok("start"));
        g_callbackReturned = false;
        g_deletedInCallback = new CVantorConnector;
        ASSERT_TRUE(g_deletedInCallback->Initialize());
        ASSERT_TRUE(IsConnected(*g_deletedInCallback));
        ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
        g_deletedInCallback->SetDisconnectCallback(&DeleteTheConnector);
        ASSERT_TRUE(java.Ok("disconnect last"));
        ASSERT_TRUE(Eventually([] { return g_callbackReturned.load(); }, 2000));
        EXPECT_GE(java.WaitFor("GONE 1"), 0);
        // The detector may have connected again before the close; that link goes too.
        if (java.WaitFor("ACCEPT 2", 0) >= 0) {
            EXPECT_GE(java.WaitFor("GONE 2"), 0);
        }
        EXPECT_EQ(-1, java.WaitFor("ACCEPT 3", 1000));
    }
    // Freed: nothing holds the Java application's availability event any longer.
    EXPECT_TRUE(Eventually([] { return !AvailableEventExists(); }));
}

namespace {

// A connect callback that goes on asking the Java application until it is refused.
CVantorConnector* g_asking = nullptr;
HANDLE g_asked = nullptr;         // set after the first answer
HANDLE g_deleting = nullptr;      // set by the test just before it deletes the connector
std::atomic<int> g_answeredWhileDeleting{0};
std::atomic<int> g_refusedBeforeDeleting{0};
std::atomic<bool> g_askingReturned{false};
void AskUntilRefused()
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        const bool deleting = ::WaitForSingleObject(g_deleting, 0) == WAIT_OBJECT_0;
        ConnMsg* reply = nullptr;
        const bool answered = g_asking->SendAndWaitForReply(g_asking->CreateMessage(REQ, L"Ping"), 2000, reply);
        g_asking->FreeMessage(reply, true);
        if (!answered) {
            g_refusedBeforeDeleting += deleting ? 0 : 1;
            break;
        }
        ::SetEvent(g_asked);
        g_answeredWhileDeleting += deleting ? 1 : 0;
        if (::GetTickCount() - start > 60000)
            break;  // never refused: the test fails on the time its deletion took
    }
    g_askingReturned = true;
}

}  // namespace

// The connector is deleted while its connect callback, on the detector thread, still sends and
// waits for answers (as an add-in's registration does). Its events stay open until the back end's
// threads have stopped: the callback's exchanges go on while the destructor waits for the close
// handshake, and once the back end stops they are refused, which ends the callback and with it the
// destruction.
TEST_F(ConnectorEndToEnd, DeletedWhileItsConnectCallbackSendsTheCallbackIsServedOrRefused)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("log off"));
    ASSERT_TRUE(java.Ok("on Ping 0 RPY [$N]\\r\\nEND\\r\\n"));
    UniqueHandle asked(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle deleting(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_asked = asked.get();
    g_deleting = deleting.get();
    g_answeredWhileDeleting = 0;
    g_refusedBeforeDeleting = 0;
    g_askingReturned = false;
    g_asking = new CVantorConnector;
    ASSERT_TRUE(g_asking->Initialize());
    ASSERT_TRUE(IsConnected(*g_asking));
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    g_asking->SetConnectCallback(&AskUntilRefused);
    ASSERT_TRUE(java.Ok("drop last"));  // the detector connects again and calls back
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(asked.get(), HangMs));

    // No close handshake: the destructor waits its whole detach wait, the callback asking on.
    ::SetEvent(deleting.get());
    const DWORD start = ::GetTickCount();
    delete g_asking;
    const DWORD spent = ::GetTickCount() - start;
    g_asking = nullptr;
    EXPECT_TRUE(g_askingReturned.load());
    EXPECT_EQ(0, g_refusedBeforeDeleting.load());
    EXPECT_GT(g_answeredWhileDeleting.load(), 0) << "the callback lost its connector before the back end stopped";
    EXPECT_LT(spent, Timings().detachWaitMs + HangMs);
}

TEST_F(ConnectorEndToEnd, ConnectsAtStartAndCarriesEscapedValuesBothWays)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on Echo 0 RPY [$N]\\r\\nValue:a~r~nb~~c\\xe2\\x82\\xac\\r\\nEND\\r\\n"));
    Timings().detachWaitMs = LongMs;  // the handshake is answered: destruction does not wait for it
    auto connector = Connector();
    EXPECT_TRUE(IsConnected(*connector));
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);

    ConnMsg* reply = nullptr;
    ASSERT_TRUE(connector->SendAndWaitForReply(Request(*connector, L"Echo", {{L"Value", L"x\r\ny~z\u20ac"}}), 5000, reply));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->owned);
    EXPECT_EQ(RPY, reply->GetKind());
    EXPECT_STREQ(L"a\r\nb~c\u20ac", reply->GetElementValue(L"Value"));
    connector->FreeMessage(reply, true);
    EXPECT_GE(java.WaitFor("RAW 1 Value:x~r~ny~~z\\xe2\\x82\\xac\\r\\n"), 0);
    EXPECT_GE(java.WaitFor("ELEM 1 Value x\\r\\ny~z\\xe2\\x82\\xac"), 0);

    // The add-in closes: answered at once, and the detector stays idle.
    Inbox inbox(*connector);
    connector->Shutdown();
    EXPECT_EQ(CloseReplyWire, inbox.Take("RPY [Disconnect]", 3000));
    EXPECT_GE(java.WaitFor("MSG 1 REQ Disconnect"), 0);
    EXPECT_TRUE(Eventually([&] { return !IsConnected(*connector); }));
    EXPECT_LT(TimeToDestroy(connector), HangMs);
    EXPECT_GE(java.WaitFor("GONE 1"), 0);
    EXPECT_EQ(-1, java.WaitFor("ACCEPT 2", 700));
    EXPECT_EQ(1, g_disconnects.load());
    EXPECT_EQ(0, g_connects.load());
}

TEST_F(ConnectorEndToEnd, ConnectsLaterWhenTheJavaApplicationSignals)
{
    auto connector = Connector();
    EXPECT_FALSE(IsConnected(*connector));
    Inbox inbox(*connector);
    EXPECT_EQ(NoConnection("ConnectorError1"), inbox.Take("ERR", 1000));
    // The detector made the availability event, unsignalled, to wait on it.
    EXPECT_TRUE(AvailableEventExists());
    EXPECT_FALSE(AvailableEventSet());

    // Sending while disconnected: accepted, and answered at once with the error named after it.
    ConnMsg* reply = nullptr;
    const DWORD start = ::GetTickCount();
    ASSERT_TRUE(connector->SendAndWaitForReply(Request(*connector, L"AYT"), LongMs, reply));
    EXPECT_LT(::GetTickCount() - start, HangMs);
    EXPECT_EQ(NoConnection("AYT"), Wire(reply));
    connector->FreeMessage(reply, true);

    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    EXPECT_TRUE(Eventually([&] { return g_connects == 1; }));
    EXPECT_TRUE(IsConnected(*connector));
    // The reconnection reaches the add-in as a connect reply; the Java application gets nothing.
    EXPECT_EQ("RPY [Connect]\r\nEND\r\n", inbox.Take("RPY [Connect]"));
    EXPECT_TRUE(java.Ok("stats"));
    EXPECT_TRUE(java.Records("MSG").empty());
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, RepliesAreMatchedByTheBeginningOfTheirName)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on List 0 RPY [ListShow]\\r\\nEND\\r\\n"));
    ASSERT_TRUE(java.Ok("on Long 0 RPY [Lon]\\r\\nEND\\r\\n"));
    Timings().readerPeriodMs = LongMs;
    ReaderWaits waits;
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    ASSERT_TRUE(waits.Next());
    Inbox inbox(*connector);

    // One batch of three (queued before the request goes out): the first Menu is the reply, the
    // AYT and the second Menu go with the batch.
    ASSERT_TRUE(java.Ok("send last RPY [AYT]\\r\\nEND\\r\\nRPY [Menu]\\r\\nN:1\\r\\nEND\\r\\nRPY [Menu]\\r\\nN:2\\r\\nEND\\r\\n"));
    ASSERT_TRUE(waits.Next());  // all three queued
    ConnMsg* reply = nullptr;
    ASSERT_TRUE(connector->SendAndWaitForReply(Request(*connector, L"Menu"), 5000, reply));
    EXPECT_EQ("RPY [Menu]\r\nN:1\r\nEND\r\n", Wire(reply));
    connector->FreeMessage(reply, true);
    EXPECT_TRUE(inbox.Rest(300).empty());  // the AYT and the second Menu went with the batch

    ASSERT_TRUE(connector->SendAndWaitForReply(Request(*connector, L"List"), 5000, reply));
    EXPECT_EQ("RPY [ListShow]\r\nEND\r\n", Wire(reply));
    connector->FreeMessage(reply, true);

    // A shorter name is no reply.
    EXPECT_FALSE(connector->SendAndWaitForReply(Request(*connector, L"Long"), 500, reply));
    EXPECT_EQ(nullptr, reply);
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, WaitingForAReplyHasOneDeadline)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    // Unrelated messages every 30 ms (or slower on a loaded machine), for longer than the limit
    // below: a wait that started again with each of them would run past it.
    std::string noise = "on Slow 0 RPY [Other]\\r\\nEND\\r\\n";
    for (int i = 0; i < 200; ++i)
        noise += "\\|RPY [Other]\\r\\nEND\\r\\n";
    ASSERT_TRUE(java.Ok(noise));
    ASSERT_TRUE(java.Ok("on Late 700 RPY [$N]\\r\\nEND\\r\\n"));
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));

    ConnMsg* reply = nullptr;
    DWORD start = ::GetTickCount();
    EXPECT_FALSE(connector->SendAndWaitForReply(Request(*connector, L"Slow"), 400, reply));
    DWORD spent = ::GetTickCount() - start;
    EXPECT_GE(spent, 380u);
    EXPECT_LT(spent, 200 * 30u - 1000);

    // A reply that comes after the wait goes to whoever takes the next batch.
    EXPECT_FALSE(connector->SendAndWaitForReply(Request(*connector, L"Late"), 300, reply));
    Inbox inbox(*connector);
    EXPECT_EQ("RPY [Late]\r\nEND\r\n", inbox.Take("RPY [Late]", 3000));
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, SendAndWaitTakesTheWholeBatch)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    Timings().readerPeriodMs = LongMs;
    ReaderWaits waits;
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    ASSERT_TRUE(waits.Next());
    ASSERT_TRUE(java.Ok("send last REQ [One]\\r\\nEND\\r\\nREQ [Two]\\r\\nX:1\\r\\nEND\\r\\n"));
    ASSERT_TRUE(waits.Next());  // both queued before the wait starts

    ConnMsg** batch = nullptr;
    int count = 0;
    ASSERT_TRUE(connector->SendAndWait(Request(*connector, L"Unanswered"), 2000, batch, count));
    ASSERT_EQ(2, count);
    EXPECT_EQ("REQ [One]\r\nEND\r\n", Wire(batch[0]));
    EXPECT_EQ("REQ [Two]\r\nX:1\r\nEND\r\n", Wire(batch[1]));
    for (int i = 0; i < count; ++i)
        connector->FreeMessage(batch[i], true);
    connector->FreeMessage(batch, false);

    // Nothing comes: no batch, yet no failure.
    ASSERT_TRUE(connector->SendAndWait(Request(*connector, L"Unanswered"), 200, batch, count));
    EXPECT_EQ(nullptr, batch);
    EXPECT_EQ(0, count);
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, AnUnansweredCloseIsRepliedLocallyAfterTheReadersWait)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("closereply off"));
    // The reply comes when the reader's 400 ms wait ends; destruction, once it came, does not
    // wait for the handshake.
    Timings().detachWaitMs = LongMs;
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));
    Inbox inbox(*connector);
    const DWORD start = ::GetTickCount();
    connector->Shutdown();
    EXPECT_EQ(CloseReplyWire, inbox.Take("RPY [Disconnect]", HangMs));
    EXPECT_LT(::GetTickCount() - start, HangMs);
    EXPECT_TRUE(Eventually([&] { return !IsConnected(*connector); }));
    EXPECT_GE(java.WaitFor("GONE 1"), 0);
    EXPECT_LT(TimeToDestroy(connector), HangMs);
    EXPECT_EQ(1, g_disconnects.load());
}

TEST_F(ConnectorEndToEnd, DestructionWaitsForTheHandshakeNoLongerThanTheDetachWait)
{
    Timings().readerPeriodMs = LongMs;
    Timings().detachWaitMs = 800;
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("closereply off"));
    ReaderWaits waits;
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    // The reader checks for the add-in's close between its waits: close while it is inside one.
    ASSERT_TRUE(waits.Next());
    connector->Shutdown();
    ASSERT_GE(java.WaitFor("MSG 1 REQ Disconnect"), 0);
    const DWORD spent = TimeToDestroy(connector);
    EXPECT_GE(spent, 750u);
    EXPECT_LT(spent, HangMs) << "destruction waited for the reader's period";
    EXPECT_GE(java.WaitFor("GONE 1"), 0);
}

TEST_F(ConnectorEndToEnd, TheJavaApplicationClosesThenComesBack)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on AYT 0 RPY [$N]\\r\\nEND\\r\\n"));
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    Inbox inbox(*connector);

    ASSERT_TRUE(java.Ok("event reset"));
    ASSERT_TRUE(java.Ok("disconnect last"));
    EXPECT_EQ(CloseRequestWire, inbox.Take("REQ [Disconnect]"));
    EXPECT_GE(java.WaitFor("MSG 1 RPY Disconnect"), 0);
    EXPECT_TRUE(Eventually([&] { return !IsConnected(*connector); }));
    EXPECT_TRUE(Eventually([&] { return g_disconnects == 1; }));
    EXPECT_EQ(-1, java.WaitFor("ACCEPT 2", 700));

    // The detector waits for the signal.
    ASSERT_TRUE(java.Ok("event set"));
    ASSERT_GE(java.WaitFor("ACCEPT 2", 3000), 0);
    EXPECT_TRUE(Eventually([&] { return g_connects == 1; }));
    ConnMsg* reply = nullptr;
    ASSERT_TRUE(connector->SendAndWaitForReply(Request(*connector, L"AYT"), 5000, reply));
    EXPECT_EQ("RPY [AYT]\r\nEND\r\n", Wire(reply));
    connector->FreeMessage(reply, true);
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, APeerThatHangsUpIsALostLink)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));
    Inbox inbox(*connector);
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    ASSERT_TRUE(java.Ok("drop last"));
    // The add-in learns of it as of a close, and the connector comes back by itself: the Java
    // application still holds its lock and its signal.
    EXPECT_EQ(CloseRequestWire, inbox.Take("REQ [Disconnect]"));
    ASSERT_GE(java.WaitFor("ACCEPT 2", 3000), 0);
    EXPECT_TRUE(Eventually([&] { return g_connects == 1 && IsConnected(*connector); }));
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, TheJavaApplicationDiesMidStreamAndASecondOneIsFound)
{
    auto java = std::unique_ptr<AisStandIn>(new AisStandIn);
    ASSERT_TRUE(java->Ok("start"));
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (int i = 0; sending; ++i) {
            connector->SendAddInEventMsg(Request(*connector, L"vantor", {{L"Event", L"FileOpened"}}));
            ::Sleep(5);
        }
    });
    ASSERT_GE(java->WaitFor("MSG 1 REQ vantor"), 0);
    ASSERT_TRUE(java->Kill());

    Inbox inbox(*connector);
    EXPECT_EQ(CloseRequestWire, inbox.Take("REQ [Disconnect]"));
    EXPECT_TRUE(Eventually([&] { return !IsConnected(*connector); }));
    // The lock went with the process: the stale signal is taken back.
    EXPECT_TRUE(Eventually([] { return !AvailableEventSet(); }));
    // Events sent meanwhile are answered by the connector itself.
    EXPECT_EQ(NoConnection("vantor"), inbox.Take("ERR [vantor]"));
    sending = false;
    sender.join();

    java.reset(new AisStandIn);
    ASSERT_TRUE(java->Ok("start"));
    ASSERT_TRUE(java->Ok("on AYT 0 RPY [$N]\\r\\nEND\\r\\n"));
    ASSERT_GE(java->WaitFor("ACCEPT 1", 3000), 0);
    EXPECT_TRUE(Eventually([&] { return g_connects == 1 && IsConnected(*connector); }));
    ConnMsg* reply = nullptr;
    ASSERT_TRUE(connector->SendAndWaitForReply(Request(*connector, L"AYT"), 5000, reply));
    EXPECT_EQ("RPY [AYT]\r\nEND\r\n", Wire(reply));
    connector->FreeMessage(reply, true);
    connector->Shutdown();
}

// The add-in took a request, its Java application died and another one came, which asks with
// the same name: the late answer to the first request never reaches the newcomer (which would take
// it for its own), and the answer to the newcomer's request does.
TEST_F(ConnectorEndToEnd, AReplyGoesOnlyToTheJavaApplicationThatAsked)
{
    const std::string j7 = "REQ [j7]\r\nEND\r\n";
    auto java = std::unique_ptr<AisStandIn>(new AisStandIn);
    ASSERT_TRUE(java->Ok("start"));
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));
    Inbox inbox(*connector);
    ASSERT_GE(java->WaitFor("ACCEPT 1"), 0);
    ASSERT_TRUE(java->Ok("send last REQ [j7]\\r\\nEND\\r\\n"));
    ASSERT_EQ(j7, inbox.Take("REQ [j7]"));
    ASSERT_TRUE(java->Kill());
    EXPECT_EQ(CloseRequestWire, inbox.Take("REQ [Disconnect]"));

    java.reset(new AisStandIn);
    ASSERT_TRUE(java->Ok("start"));
    ASSERT_GE(java->WaitFor("ACCEPT 1", 3000), 0);
    ASSERT_TRUE(Eventually([&] { return g_connects == 1 && IsConnected(*connector); }));
    ASSERT_TRUE(java->Ok("send last REQ [j7]\\r\\nEND\\r\\n"));
    ASSERT_EQ(j7, inbox.Take("REQ [j7]"));

    // Answered in the order they came; a marker behind them shows that everything was written.
    ASSERT_TRUE(connector->SendAddInEventMsg(Request(*connector, L"j7", {{L"Answer", L"first"}}, RPY)));
    ASSERT_TRUE(connector->SendAddInEventMsg(Request(*connector, L"j7", {{L"Answer", L"second"}}, RPY)));
    ASSERT_TRUE(connector->SendAddInEventMsg(Request(*connector, L"Marker")));
    ASSERT_GE(java->WaitFor("MSG 1 REQ Marker"), 0);
    const std::vector<std::string> replies = java->Records("MSG 1 RPY j7");
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("second", java->Element(java->WaitFor("MSG 1 RPY j7"), "Answer"));
    // Dropped, not answered to the add-in as if it were a request.
    EXPECT_EQ("", inbox.Take("ERR [j7]", 300));
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, AJavaApplicationThatStopsReadingHoldsNothingUp)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("log off"));
    auto connector = Connector();
    ASSERT_TRUE(IsConnected(*connector));
    ASSERT_TRUE(java.Ok("pause on"));

    // Far more than the sockets hold (some MiB on loopback): sending never waits, and everything
    // arrives in the end.
    const std::wstring bulk(60000, L'x');
    const int count = 400;
    std::atomic<int> accepted{0};
    UniqueHandle sent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread sender([&] {
        for (int i = 0; i < count; ++i)
            accepted += connector->SendAddInEventMsg(Request(*connector, L"vantor", {{L"Bulk", bulk.c_str()}}));
        ::SetEvent(sent.get());
    });
    // Sending that waited for the paused reader would still be going when the limit ends.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(sent.get(), HangMs)) << "sending waited for the Java application";
    ASSERT_TRUE(java.Ok("pause off"));
    sender.join();
    ASSERT_EQ(count, accepted.load());
    EXPECT_TRUE(Eventually([&] { return java.Do("stats").find("messages=" + std::to_string(count) + " ") != std::string::npos; }, 20000));

    // Stuck again, with the close request behind the bulk: the handshake cannot happen, yet
    // destruction ends once its wait for it is over.
    ASSERT_TRUE(java.Ok("pause on"));
    for (int i = 0; i < count; ++i)
        connector->SendAddInEventMsg(Request(*connector, L"vantor", {{L"Bulk", bulk.c_str()}}));
    connector->Shutdown();
    const DWORD spent = TimeToDestroy(connector);
    EXPECT_GE(spent, Timings().detachWaitMs - 100);
    EXPECT_LT(spent, Timings().detachWaitMs + HangMs);
}

TEST_F(ConnectorEndToEnd, RetriesWhileTheLockIsHeldButNobodyListens)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("lock"));
    ASSERT_TRUE(java.Ok("listen"));
    ASSERT_TRUE(java.Ok("port"));
    ASSERT_TRUE(java.Ok("unlisten"));  // the port file names a closed port
    ASSERT_TRUE(java.Ok("event set"));
    auto connector = Connector();
    EXPECT_FALSE(IsConnected(*connector));
    ::Sleep(1200);
    EXPECT_TRUE(AvailableEventSet());  // still starting, not gone: the signal stays
    EXPECT_FALSE(IsConnected(*connector));

    ASSERT_TRUE(java.Ok("listen"));
    ASSERT_TRUE(java.Ok("port"));
    ASSERT_GE(java.WaitFor("ACCEPT 1", 3000), 0);
    EXPECT_TRUE(Eventually([&] { return IsConnected(*connector); }));
    connector->Shutdown();
}

// The Java application holds its lock and has signalled, but nothing listens on its port (a stale
// port, or one still starting or closing): a right-click's connect makes one attempt and returns.
// The detector's pause between attempts is made a minute long here: a connect on the caller's
// thread that paused after its refused attempt, or waited for the detector in its pause, would
// still be waiting when the bound below ends; one that does neither returns in milliseconds, so
// the bound is only there to fail the test instead of hanging it (generous for a loaded machine).
TEST_F(ConnectorEndToEnd, AConnectOnTheCallersThreadMakesOneAttemptAndWaitsForNothing)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("lock"));
    ASSERT_TRUE(java.Ok("listen"));
    ASSERT_TRUE(java.Ok("port"));
    ASSERT_TRUE(java.Ok("unlisten"));
    ASSERT_TRUE(java.Ok("event set"));
    Timings().retryDelayMs = LongMs;

    std::unique_ptr<CVantorConnector> connector;
    std::atomic<int> connected{0};
    UniqueHandle returned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread caller([&] {
        connector = Connector();  // the first attempt, then the detector's
        for (int i = 0; i < 3; ++i)
            connected += connector->ConnectNow() ? 1 : 0;
        ::SetEvent(returned.get());
    });
    const DWORD waited = ::WaitForSingleObject(returned.get(), HangMs);
    caller.join();
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "a connect on the caller's thread waited";
    EXPECT_EQ(0, connected.load());
    EXPECT_FALSE(IsConnected(*connector));
    EXPECT_TRUE(AvailableEventSet());  // the lock is held: starting or closing, not gone

    // Once something listens, the caller's own attempt connects, while the detector still pauses.
    ASSERT_TRUE(java.Ok("listen"));
    ASSERT_TRUE(java.Ok("port"));
    EXPECT_TRUE(connector->ConnectNow());
    EXPECT_TRUE(IsConnected(*connector));
    ASSERT_GE(java.WaitFor("ACCEPT 1", 3000), 0);
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, GivesUpOnAStaleSignalWithoutLockOrListener)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("listen"));
    ASSERT_TRUE(java.Ok("port"));
    ASSERT_TRUE(java.Ok("unlisten"));
    ASSERT_TRUE(java.Ok("event set"));
    auto connector = Connector();
    EXPECT_FALSE(IsConnected(*connector));
    EXPECT_TRUE(Eventually([] { return !AvailableEventSet(); }, 2000));

    // Listening alone does not bring the connector: it waits for the next signal.
    ASSERT_TRUE(java.Ok("listen"));
    ASSERT_TRUE(java.Ok("port"));
    EXPECT_EQ(-1, java.WaitFor("ACCEPT", 1500));
    ASSERT_TRUE(java.Ok("event set"));
    ASSERT_GE(java.WaitFor("ACCEPT 1", 3000), 0);
    connector->Shutdown();
}

TEST_F(ConnectorEndToEnd, ThePortIsTheFirstPortLineOfTheFile)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    const std::string port = std::to_string(java.Port());
    const struct {
        std::string content;  // "<none>": no ais.config
        bool connects;
    } cases[] = {
        {"Port=" + port + "\r\nport=1\r\n", true},
        {"port=" + port + "x\r\n", true},
        {"# comment\r\nport=" + port + "\r\n", true},
        {"port=1\r\nport=" + port + "\r\n", false},
        {"port=\r\n", false},
        {"<none>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        if (c.content == "<none>")
            ::DeleteFileW(data.File(L"ais.config").c_str());
        else
            ASSERT_TRUE(data.Write(L"ais.config", c.content));
        const size_t mark = java.Mark();
        auto connector = Connector();
        EXPECT_EQ(c.connects, IsConnected(*connector));
        if (!c.connects) {
            EXPECT_EQ(-1, java.WaitFor("ACCEPT", 800, mark));
            // The detector keeps trying while the Java application signals.
            ASSERT_TRUE(data.Write(L"ais.config", "port=" + port + "\r\n"));
            EXPECT_TRUE(Eventually([&] { return IsConnected(*connector); }, 3000));
        }
        EXPECT_GE(java.WaitFor("ACCEPT", 1000, mark), 0);
        connector->Shutdown();
        connector.reset();
    }
}

TEST_F(ConnectorEndToEnd, TwoConnectorsInOneProcessKeepApart)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("log off"));
    ASSERT_TRUE(java.Ok("on * 0 RPY [$N]\\r\\nFrom:java\\r\\nEND\\r\\n"));
    auto first = Connector();
    std::unique_ptr<CVantorConnector> second;
    std::thread([&] { second = Connector(); }).join();  // made on another thread
    ASSERT_TRUE(IsConnected(*first));
    ASSERT_TRUE(IsConnected(*second));

    std::atomic<int> failures{0};
    auto talk = [&failures](CVantorConnector& c) {
        for (int i = 0; i < 50; ++i) {
            const std::wstring name = c.MakeUniqueName();
            ConnMsg* reply = nullptr;
            if (!c.SendAndWaitForReply(Request(c, name.c_str()), 5000, reply) || !reply || reply->GetName() != name)
                ++failures;
            c.FreeMessage(reply, true);
        }
    };
    std::thread a([&] { talk(*first); });
    std::thread b([&] { talk(*second); });
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());

    first->Shutdown();
    first.reset();
    EXPECT_TRUE(IsConnected(*second));
    ConnMsg* reply = nullptr;
    EXPECT_TRUE(second->SendAndWaitForReply(Request(*second, L"Still"), 5000, reply));
    second->FreeMessage(reply, true);
    second->Shutdown();
}
