// The relay's pieces in the test process: the installation record, the process search, the
// hyperlink's canonical form, the request, and the road of one command line with short waits and
// the prompts recorded.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AisStandInDriver.h"
#include "LinkRelayConstants.h"
#include "LinkRelayProcessor.h"
#include "LinkRelayTestSupport.h"
#include "SlotPatch.h"

using namespace lumivale;
using namespace relaytest;
using standin::AisStandIn;

namespace {

class RecordingPrompt : public RelayPrompt {
public:
    void ShowError(const std::wstring& text) override { shown.push_back(text); }
    std::vector<std::wstring> shown;
};

RelayTimings ShortWaits(int tries = 3)
{
    RelayTimings timings;
    timings.connectTries = tries;
    timings.connectPauseMs = 20;
    timings.replyTimeoutMs = 500;
    return timings;
}

std::wstring OwnImageName()
{
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, n);
    return full.substr(full.find_last_of(L"\\/") + 1);
}

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(::towupper(c));
    return text;
}

}  // namespace

TEST(LinkRelayInstallRecord, LauncherUnderThisUsersInstallationFolder)
{
    const std::wstring fits(129, L'f');  // 129 characters and the NUL fill the 260 bytes
    enum Shape { NoKey, NoValue, Value };
    struct Case {
        const char* what;
        Shape shape;
        std::wstring value;
        std::wstring path;
    } cases[] = {
        {"no key", NoKey, L"", L""},
        {"key without value", NoValue, L"", L""},
        {"installation folder", Value, L"C:\\Program Files\\Lumivale", L"C:\\Program Files\\Lumivale\\bin\\lumivale.exe"},
        {"longest folder that fits", Value, fits, fits + L"\\bin\\lumivale.exe"},
        {"folder one character too long", Value, fits + L"g", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedInstallRecord record = c.shape == Value     ? ScopedInstallRecord(c.value)
                                           : c.shape == NoValue ? ScopedInstallRecord(ScopedInstallRecord::NoValue)
                                                                : ScopedInstallRecord(ScopedInstallRecord::NoKey);
        std::wstring path = L"stale";
        const HRESULT hr = LinkRelayProcessor::GetLauncherPath(path);
        EXPECT_EQ(c.path, path);
        if (c.shape == NoKey) {
            EXPECT_EQ(E_FAIL, hr);
        }
        EXPECT_EQ(!c.path.empty(), LinkRelayProcessor::IsInstalledForThisUser());
    }
}

TEST(LinkRelayProcesses, WholeImageNameWithoutRegardToCase)
{
    const std::wstring self = OwnImageName();
    struct Case {
        std::wstring name;
        bool running;
    } cases[] = {
        {self, true},
        {Upper(self), true},
        {self.substr(0, self.size() - 1), false},  // only the beginning of a running name
        {self + L"x", false},                      // a running name is only its beginning
        {L"lumivale.exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.running, IsProcessRunning(c.name.c_str())) << c.name.c_str();
}

TEST(LinkRelayProcesses, FoundBehindThousandsOfOtherProcesses)
{
    testsupport::CrowdedProcessList crowded(nullptr, 5000);
    ASSERT_TRUE(crowded.Active());
    EXPECT_TRUE(IsProcessRunning(OwnImageName().c_str()));
    EXPECT_FALSE(IsProcessRunning(L"lumivale.exe"));
}

TEST(LinkRelayProcesses, FindsTheLauncherNameWhileItRuns)
{
    testsupport::DataFolder data;
    FakeInstallation installation;
    {
        AisStandIn java(installation.Launcher());
        ASSERT_TRUE(java.Started());
        EXPECT_TRUE(IsProcessRunning(L"LUMIVALE.EXE"));
    }
    EXPECT_FALSE(IsProcessRunning(L"lumivale.exe"));
}

TEST(LinkRelayHyperlinks, CanonicalisedFromTheAnsiBytes)
{
    const std::string longPath(400, 'a');
    struct Case {
        std::string link;
        std::string canonical;
        const char* onWine;  // where Wine's canonicalisation differs from Windows, else null
    } cases[] = {
        {"http://host/a b/c d", "http://host/a%20b/c%20d", nullptr},
        // Known platform difference: Wine's InternetCanonicalizeUrlA does not encode "%".
        {"http://host/100%", "http://host/100%25", "http://host/100%"},
        // Bytes of the ANSI code page beyond ASCII stay as they are (the euro sign of 1252, e acute).
        {"http://host/\x80/\xe9", "http://host/\x80/\xe9", nullptr},
        // Longer than the first buffer of 260 characters: grown to the size asked for.
        {"http://host/" + longPath + " z", "http://host/" + longPath + "%20z", nullptr},
    };
    for (const Case& c : cases) {
        std::string canonical;
        ASSERT_TRUE(CanonicalizeHyperlink(c.link, canonical)) << c.link;
        EXPECT_EQ(IsWine() && c.onWine ? c.onWine : c.canonical, canonical) << c.link;
    }
}

class LinkRelayMessages : public RelayTest {};

TEST_F(LinkRelayMessages, DashboardWithoutUriAndLinkWithCanonicalUri)
{
    ASSERT_EQ(1252u, ::GetACP()) << "the euro sign is byte 0x80 only in code page 1252; the test environment sets it (LC_ALL in tools/wine-run.sh)";
    LinkRelayProcessor processor;
    EXPECT_EQ(E_FAIL, processor.InitializeConnector());  // no Java application; the connector stays

    const UnsentMessage dashboard = processor.BuildMessage("");
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(REQ, dashboard->GetKind());
    EXPECT_STREQ(L"VantorAddin1", dashboard->GetName());
    EXPECT_STREQ(L"ShowDashboard", dashboard->GetElementValue(L"Event"));
    EXPECT_EQ(nullptr, dashboard->GetElementValue(L"URI"));
    EXPECT_EQ(1, dashboard->elements->Count());

    const UnsentMessage link = processor.BuildMessage("http://host/Q1 report/\x80");
    ASSERT_TRUE(link);
    EXPECT_STREQ(L"VantorAddin2", link->GetName());
    EXPECT_STREQ(L"ProcessURI", link->GetElementValue(L"Event"));
    EXPECT_STREQ(L"http://host/Q1%20report/\u20ac", link->GetElementValue(L"URI"));
    EXPECT_EQ(2, link->elements->Count());
}

class LinkRelayRoad : public RelayTest {
protected:
    // Runs one command line through a fresh processor; what it showed the user.
    std::vector<std::wstring> Process(const std::string& commandLine, const RelayTimings& timings = ShortWaits())
    {
        RecordingPrompt prompt;
        {
            LinkRelayProcessor processor(prompt, timings);
            processor.ProcessCommand(commandLine);
        }
        return prompt.shown;
    }

    FakeInstallation installation;
    ScopedInstallRecord record{installation.Folder()};
};

TEST_F(LinkRelayRoad, LauncherRunningButNeverReachableTellsTheUserAfterTheTries)
{
    AisStandIn java(installation.Launcher());  // lumivale.exe runs, but never listens
    ASSERT_TRUE(java.Started());
    // A launcher started by mistake would attach here.
    const std::wstring pipes = UniquePipeName();
    AisStandIn started(standin::ControlPipes, pipes);
    testsupport::ScopedEnv control(L"AIS_STANDIN_CONTROL", pipes.c_str());

    EXPECT_EQ(std::vector<std::wstring>{CannotConnectText}, Process("http://host/doc"));
    EXPECT_EQ(std::vector<std::wstring>{BusyText}, Process(""));
    EXPECT_FALSE(started.Attach(500));
}

TEST_F(LinkRelayRoad, WithoutUserIdTheRequestIsDroppedSilently)
{
    WriteAiConfig(false);
    AisStandIn java(installation.Launcher());
    ASSERT_TRUE(java.Started());
    // One try without pause: had the relay tried, it would have told the user that it failed.
    EXPECT_EQ(std::vector<std::wstring>{}, Process("http://host/doc", ShortWaits(1)));
    EXPECT_EQ(std::vector<std::wstring>{}, Process("", ShortWaits(1)));
}

TEST_F(LinkRelayRoad, OnlyAnAnswerFromTheJavaApplicationCountsAsReply)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    struct Case {
        const char* what;
        const char* answer;  // the stand-in's answer to the request; null: none
        std::vector<std::wstring> shown;
    } cases[] = {
        {"reply", "RPY [$N]\\r\\nEND\\r\\n", {}},
        {"the Java application's own error", "ERR [$N]\\r\\nErrNum:301\\r\\nEND\\r\\n", {}},
        {"the connector's not-sent notice",
         "ERR [$N]\\r\\nErrCat:1\\r\\nErrNum:200\\r\\nErrMsg:Failed to establish the connection\\r\\nEND\\r\\n",
         {BusyText}},
        {"no answer", nullptr, {BusyText}},
    };
    int conn = 0;  // each processor connects anew
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(java.Ok(c.answer ? std::string("on VantorAddin1 0 ") + c.answer : "off VantorAddin1"));
        EXPECT_EQ(c.shown, Process(""));
        EXPECT_EQ(std::vector<std::string>{"Event ShowDashboard"}, ElementsOf(java, std::to_string(++conn), "VantorAddin1"));
    }
}
