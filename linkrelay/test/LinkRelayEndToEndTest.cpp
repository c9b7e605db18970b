// LinkRelay.exe as Windows starts it, against the stand-in Java application: what the Java
// application receives, the launcher started when it does not run, and what the user is told
// (the relay logs every message box at ERROR in the data folder's log).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "AisStandInDriver.h"
#include "LinkRelayConstants.h"
#include "LinkRelayTestSupport.h"
#include "UniqueResource.h"

using namespace lumivale;
using namespace relaytest;
using standin::AisStandIn;

namespace {

const char ReplyRule[] = "on VantorAddin1 0 RPY [$N]\\r\\nEND\\r\\n";

// Starts LinkRelay.exe with `arguments` (bytes of the ANSI code page) after its name.
UniqueHandle StartRelay(const std::string& arguments)
{
    const std::wstring program = testsupport::SiblingProgram(L"LinkRelay.exe");
    // The quotes keep a path with blanks together as the program's name. No blank is added for
    // empty arguments, so the relay then sees an empty command line, its sign for the dashboard.
    std::string commandLine = "\"" + std::string(program.begin(), program.end()) + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return UniqueHandle();
    // Owned just so that it is closed; the caller waits on the process handle.
    UniqueHandle thread(pi.hThread);
    return UniqueHandle(pi.hProcess);
}

// With 0 ms this asks for the present state without waiting.
bool Ended(const UniqueHandle& process, DWORD ms) { return ::WaitForSingleObject(process.get(), ms) == WAIT_OBJECT_0; }

// Runs the relay to its end.
bool RunRelay(const std::string& arguments)
{
    const UniqueHandle relay = StartRelay(arguments);
    // 30 seconds cover the 5 second reply timeout and the closing pause of 1.5 seconds, but not
    // the two minutes of connection tries: a relay stuck in those fails the test.
    return relay && Ended(relay, 30000);
}

}  // namespace

class LinkRelayProgram : public RelayTest {
protected:
    // Must stay before `record`, whose initializer reads its folder.
    FakeInstallation installation;
    ScopedInstallRecord record{installation.Folder()};
};

TEST_F(LinkRelayProgram, EmptyCommandLineAsksForTheDashboard)
{
    AisStandIn java;
    // The rule is set before "start", so it is in place when the request arrives.
    ASSERT_TRUE(java.Ok(ReplyRule));
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(RunRelay(""));
    EXPECT_EQ(std::vector<std::string>{"Event ShowDashboard"}, ElementsOf(java, "1", "VantorAddin1"));
    EXPECT_GE(java.WaitFor("MSG 1 REQ Disconnect"), 0);  // the connector closed in order
    EXPECT_FALSE(LoggedAnyUserText(Log())) << Log();
}

TEST_F(LinkRelayProgram, HyperlinkArrivesCanonicalised)
{
    ASSERT_EQ(1252u, ::GetACP()) << "the euro sign is byte 0x80 only in code page 1252; the test environment sets it (LC_ALL in tools/wine-run.sh)";
    AisStandIn java;
    ASSERT_TRUE(java.Ok(ReplyRule));
    ASSERT_TRUE(java.Ok("start"));
    // One link with three cases: a blank, the byte 0x80 for the euro sign, and a bare "%".
    ASSERT_TRUE(RunRelay("http://intranet/Q1 report/\x80/100%"));
    // The stand-in shows the UTF-8 bytes of the euro sign as escapes. Known platform difference:
    // Wine's InternetCanonicalizeUrlA leaves "%" as it is; Windows writes %25.
    const std::string uri = std::string("URI http://intranet/Q1%20report/\\xe2\\x82\\xac/100") + (IsWine() ? "%" : "%25");
    EXPECT_EQ((std::vector<std::string>{"Event ProcessURI", uri}), ElementsOf(java, "1", "VantorAddin1"));
    EXPECT_FALSE(LoggedAnyUserText(Log())) << Log();
}

TEST_F(LinkRelayProgram, NotInstalledForThisUserStartsNothing)
{
    // Takes the place of the fixture's record: with no key to open, the launcher's path stays
    // empty.
    const ScopedInstallRecord noRecord(ScopedInstallRecord::NoKey);
    const std::wstring pipes = UniquePipeName();
    AisStandIn launcher(standin::ControlPipes, pipes);
    // Set before the relay starts, which inherits it; a launcher started by the relay would find
    // the control pipes through it.
    testsupport::ScopedEnv control(L"AIS_STANDIN_CONTROL", pipes.c_str());
    ASSERT_TRUE(RunRelay("http://intranet/doc"));
    EXPECT_TRUE(LoggedError(Log(), DifferentUserText)) << Log();
    // The relay has ended by now, so a launcher it had started would attach here.
    EXPECT_FALSE(launcher.Attach(500));
}

TEST_F(LinkRelayProgram, StartsTheLauncherSilentlyThenSendsTheLink)
{
    const std::wstring pipes = UniquePipeName();
    AisStandIn java(standin::ControlPipes, pipes);
    testsupport::ScopedEnv control(L"AIS_STANDIN_CONTROL", pipes.c_str());
    // Not RunRelay: the relay has to keep trying to connect while the test attaches to the
    // launcher and sets it up.
    const UniqueHandle relay = StartRelay("http://intranet/doc");
    ASSERT_TRUE(relay);
    ASSERT_TRUE(java.Attach(20000));
    const std::string hello = java.Record(java.WaitFor("HELLO"));
    // The record shows backslashes doubled, so the literal has four for each one in the path.
    EXPECT_NE(std::string::npos, hello.find("\\\\bin\\\\lumivale.exe")) << hello;
    // A blank and the 12 characters of "-startsilent" make 13; taken from the end, they show that
    // no argument follows.
    EXPECT_EQ(" -startsilent", hello.substr(hello.size() - 13)) << hello;

    ASSERT_TRUE(java.Ok(ReplyRule));
    ASSERT_TRUE(java.Ok("start"));
    EXPECT_EQ((std::vector<std::string>{"Event ProcessURI", "URI http://intranet/doc"}), ElementsOf(java, "1", "VantorAddin1"));
    EXPECT_TRUE(Ended(relay, 30000));
    EXPECT_FALSE(LoggedAnyUserText(Log())) << Log();
}

TEST_F(LinkRelayProgram, SecondRelayExitsAtOnceWhileTheFirstRuns)
{
    AisStandIn java;
    // 3000 ms stays below the relay's reply timeout of 5000 ms, so the first relay still gets its
    // answer and reports nothing.
    ASSERT_TRUE(java.Ok("on VantorAddin1 3000 RPY [$N]\\r\\nEND\\r\\n"));  // keeps the first relay waiting
    ASSERT_TRUE(java.Ok("start"));
    const UniqueHandle first = StartRelay("http://intranet/first");
    ASSERT_TRUE(first);
    // Once its request has arrived, the first relay is sure to hold the mutex; starting the second
    // earlier would leave open which one wins.
    ASSERT_GE(java.WaitFor("MSG 1 REQ VantorAddin1", 10000), 0);

    const UniqueHandle second = StartRelay("http://intranet/second");
    ASSERT_TRUE(second);
    EXPECT_TRUE(Ended(second, 10000));
    // The second is gone while the first still runs, so it did not wait for its turn.
    EXPECT_FALSE(Ended(first, 0));

    EXPECT_TRUE(Ended(first, 30000));
    // Looked up after both relays have ended, so a late second connection would have been
    // recorded.
    EXPECT_EQ(-1, java.WaitFor("ACCEPT 2", 0));
    EXPECT_TRUE(java.Records("ELEM 1 URI http://intranet/second").empty());
    EXPECT_FALSE(LoggedAnyUserText(Log())) << Log();
}

TEST_F(LinkRelayProgram, NotSentNoticeInsteadOfReplyIsShown)
{
    AisStandIn java;
    // Has the form of the connector's own notice, ERR with number 200, which SendEvent does not
    // accept as a reply.
    ASSERT_TRUE(java.Ok("on VantorAddin1 0 ERR [$N]\\r\\nErrCat:1\\r\\nErrNum:200\\r\\n"
                        "ErrMsg:Failed to establish the connection\\r\\nEND\\r\\n"));
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(RunRelay("http://intranet/doc"));
    EXPECT_GE(java.WaitFor("ELEM 1 URI http://intranet/doc"), 0);
    // The request did arrive, yet the user is told otherwise: the kind and number of the answer
    // decide.
    EXPECT_TRUE(LoggedError(Log(), CannotConnectText)) << Log();
}
