// CVantorMailPlug's start-up, settings and shut-down against the fake Outlook in this process: the
// version gate, the settings read at start-up and written back at shut-down, the power-status
// window, a start-up that fails at each step, and a shut-down while the reader thread waits for the
// init lock with a command from the stand-in Java application.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ShutdownWatchdog.h"
#include "AisStandInDriver.h"
#include "ComObject.h"
#include "FakeObject.h"
#include "LoggedRun.h"
#include "OfficeIds.h"
#include "OutlookModel.h"
#include "TestSupport.h"
#include "VantorMailPlug.h"

using fakeoffice::Journal;
using fakeoffice::OutlookModel;
using lumivale::ComObjectPtr;

namespace {

class MailPlugLifecycle : public testing::Test {
protected:
    void SetUp() override { ::OleInitialize(nullptr); }
    void TearDown() override
    {
        if (addin && connected)
            addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        addin = nullptr;
        if (outlook)
            outlook->Dispose();
        outlook.reset();
        ::OleUninitialize();
    }

    HRESULT Start(const wchar_t* version, const std::vector<std::vector<std::wstring>>& script = {}, long mode = lumivale::ConnectStartup)
    {
        fakeoffice::HostSettings settings;
        settings.version = version;
        outlook = std::make_unique<OutlookModel>(journal, settings);
        for (const auto& line : script)
            EXPECT_TRUE(outlook->Run(line));
        addin = lumivale::MakeComObject<CVantorMailPlug>();
        const HRESULT hr = addin->OnConnection(outlook->Application(), mode, nullptr, nullptr);
        connected = SUCCEEDED(hr);
        return hr;
    }

    HRESULT Stop()
    {
        connected = false;
        return addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
    }

    size_t ApplicationSinks() const
    {
        return fakeoffice::FakeOf(outlook->Application())->ConnectionCount(lumivale::kIID_OutlookApplicationEvents);
    }

    std::string AiConfig() const { return data.Read(L"ai.config"); }
    std::string JournalText() const
    {
        std::string text;
        for (const std::wstring& line : journal->Lines())
            text += std::string(line.begin(), line.end()) + "\n";
        return text;
    }

    testsupport::DataFolder data;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<OutlookModel> outlook;
    ComObjectPtr<CVantorMailPlug> addin;
    bool connected = false;
};

struct VersionCase {
    const wchar_t* version;
    HRESULT result;
    int clientVersion;
    bool active;  // connector, sink and hook made
};

class VersionGate : public MailPlugLifecycle, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionGate, OnlyOutlook2000To2003StartTheAddin)
{
    const VersionCase& c = GetParam();
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    EXPECT_EQ(c.result, Start(c.version)) << JournalText();
    EXPECT_EQ(c.clientVersion, addin->ClientVersionCode());
    EXPECT_EQ(c.active, addin->Connector() != nullptr);
    EXPECT_EQ(c.active, g_pAddin == addin.Get());
    EXPECT_EQ(c.active ? 1u : 0u, ApplicationSinks());
    EXPECT_EQ(c.active, hForegroundIdleHook != nullptr);
    EXPECT_EQ(c.active, addin->IsFullyInitialized()) << "an explorer is open";
    EXPECT_EQ(SUCCEEDED(c.result), addin->IsInitialized());
    EXPECT_EQ(c.active, journal->Contains(L"get Application.Session")) << "a passive add-in asks for nothing more";
    lumivale::UniqueBstr text;
    EXPECT_EQ(c.active, addin->GetAppVersion(text));
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionGate,
                         testing::Values(VersionCase{L"9.0", S_OK, 1, true}, VersionCase{L"10.0", S_OK, 2, true},
                                         VersionCase{L"11.0", S_OK, 3, true}, VersionCase{L"12.0.4518", S_OK, 0, false},
                                         VersionCase{L"", E_FAIL, 0, false}));

TEST_F(MailPlugLifecycle, ConnectModesOtherThanStartupLeaveTheAddinPassive)
{
    for (long mode : {2L, 3L, 5L}) {  // external, command line, another
        EXPECT_EQ(S_OK, Start(L"11.0", {}, mode));
        EXPECT_EQ(nullptr, addin->Connector());
        EXPECT_FALSE(addin->IsInitialized());
        EXPECT_EQ(0u, ApplicationSinks());
        outlook->Dispose();
    }
    connected = false;
    EXPECT_EQ(S_OK, addin->OnDisconnection(2, nullptr)) << "remove mode 2 tears nothing down";
}

TEST_F(MailPlugLifecycle, DefaultsWithoutSettingsAndTheStartTimeWrittenAtOnce)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    EXPECT_FALSE(addin->SelectionScanFlag());
    EXPECT_TRUE(addin->IdleTimeScanFlag());
    EXPECT_TRUE(addin->HandleEmailExistsFlag());
    EXPECT_EQ(0, addin->MonitoredFolderScope());
    EXPECT_EQ(3, addin->MonitoredFolderLimit());
    EXPECT_EQ(120000u, g_idleWaitTime);
    EXPECT_EQ(1800000u, g_idleScanInterval);
    ASSERT_EQ(OleDate::Valid, addin->LastScanTime().status);
    SYSTEMTIME now, scan;
    ::GetLocalTime(&now);
    ASSERT_TRUE(::VariantTimeToSystemTime(addin->LastScanTime().value, &scan));
    EXPECT_EQ(now.wYear, scan.wYear);
    EXPECT_EQ(now.wDay, scan.wDay);
    wchar_t expected[32];
    std::swprintf(expected, 32, L"lastscan.datetime=%d/%d/%d ", scan.wMonth, scan.wDay, scan.wYear);
    const std::string text = AiConfig();
    EXPECT_NE(std::string::npos, text.find(std::string(expected, expected + wcslen(expected)))) << text;
    EXPECT_EQ(std::string::npos, text.find("selectionscan.flag")) << "the other settings wait for shut-down";

    EXPECT_EQ(S_OK, Stop());
    const std::string after = AiConfig();
    for (const char* line : {"idletime.waittime=120\r\n", "idletimescan.interval=1800\r\n", "monitoredfolder.maxnumber=3\r\n",
                             "monitoredfolder.scope=InboxOnly\r\n", "selectionscan.flag=false\r\n", "idletimescan.flag=true\r\n",
                             "handleemailexists.flag=true\r\n"})
        EXPECT_NE(std::string::npos, after.find(line)) << line << "\n" << after;
}

// Settings round trip: every value read at start-up goes back as it was read, the intervals in
// seconds, and "lastscan.datetime" whatever the user's locale.
TEST_F(MailPlugLifecycle, SettingsGoBackAsTheyWereRead)
{
    const LCID saved = ::GetThreadLocale();
    ::SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\nlastscan.datetime=7/4/2005 13:5:9\r\nidletime.waittime=5000000\r\n"
                                         "idletimescan.interval=abc\r\nmonitoredfolder.scope=mailboxonly\r\n"
                                         "monitoredfolder.maxnumber=7\r\nselectionscan.flag=TRUE\r\nidletimescan.flag=false\r\n"
                                         "handleemailexists.flag=no\r\n"));
    ASSERT_EQ(S_OK, Start(L"10.0"));
    SYSTEMTIME scan;
    ASSERT_EQ(OleDate::Valid, addin->LastScanTime().status);
    ASSERT_TRUE(::VariantTimeToSystemTime(addin->LastScanTime().value, &scan));
    EXPECT_EQ(7, scan.wMonth) << "read month first, not as the German 7 April";
    EXPECT_EQ(4, scan.wDay);
    EXPECT_EQ(2005, scan.wYear);
    EXPECT_EQ(13, scan.wHour);
    EXPECT_EQ(9, scan.wSecond);
    EXPECT_EQ(UINT32_MAX, g_idleWaitTime) << "5000000 s do not fit in 32-bit milliseconds; they must not wrap";
    EXPECT_EQ(0u, g_idleScanInterval);
    EXPECT_EQ(1, addin->MonitoredFolderScope());
    EXPECT_EQ(7, addin->MonitoredFolderLimit());
    EXPECT_TRUE(addin->SelectionScanFlag());
    EXPECT_FALSE(addin->IdleTimeScanFlag());
    EXPECT_EQ(nullptr, hForegroundIdleHook) << "no idle scan, no hook";
    EXPECT_FALSE(addin->HandleEmailExistsFlag());
    EXPECT_EQ(S_OK, Stop());
    ::SetThreadLocale(saved);
    const std::string after = AiConfig();
    // The settings file escapes ":" as java.util.Properties does.
    for (const char* line : {"lastscan.datetime=7/4/2005 13\\:5\\:9\r\n", "idletime.waittime=5000000\r\n", "idletimescan.interval=0\r\n",
                             "monitoredfolder.scope=MailboxOnly\r\n", "monitoredfolder.maxnumber=7\r\n", "selectionscan.flag=true\r\n",
                             "idletimescan.flag=false\r\n", "handleemailexists.flag=false\r\n"})
        EXPECT_NE(std::string::npos, after.find(line)) << line << "\n" << after;
}

TEST_F(MailPlugLifecycle, UnusableSettingsFallBackToTheirDefaults)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\nlastscan.datetime=1/1/1900 0:0:0\r\nidletime.waittime=-5\r\n"
                                         "monitoredfolder.scope=Everything\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    EXPECT_EQ(120000u, g_idleWaitTime);
    EXPECT_EQ(0, addin->MonitoredFolderScope());
    EXPECT_EQ(std::string::npos, AiConfig().find("1/1/1900")) << "a scan time at 1900 counts as never: the start time replaces it";
    EXPECT_EQ(S_OK, Stop());
    EXPECT_NE(std::string::npos, AiConfig().find("monitoredfolder.scope=InboxOnly\r\n"));
    EXPECT_NE(std::string::npos, AiConfig().find("idletime.waittime=120\r\n"));
}

TEST_F(MailPlugLifecycle, FailedSettingsWritesReportFalse)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    ASSERT_TRUE(::DeleteFileW(data.File(L"ai.config").c_str()));
    EXPECT_FALSE(addin->SetSelectionScanFlag());
    EXPECT_FALSE(addin->SetMonitorFolderScope());
    EXPECT_FALSE(addin->WriteLastScanDateTimeToConfigFile());
    EXPECT_EQ(S_OK, Stop()) << "shut-down logs each failed write and goes on";
    EXPECT_FALSE(testsupport::FileExists(data.File(L"ai.config"))) << "nothing creates ai.config";
}

TEST_F(MailPlugLifecycle, PowerStatusWindowSwitchesTheIdleScan)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    ASSERT_NE(0u, addin->PowerStatusThreadId());
    HWND window = nullptr;
    ASSERT_TRUE(testsupport::Eventually([&] { return (window = ::FindWindowW(kPowerStatusWindowClass, nullptr)) != nullptr; }));
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_EQ(addin->PowerStatusThreadId(), ::GetWindowThreadProcessId(window, nullptr));
    struct {
        WPARAM event;
        LRESULT result;
        bool enabledAfter;
    } steps[] = {{PBT_APMSUSPEND, TRUE, false},      {PBT_APMRESUMESUSPEND, TRUE, true}, {PBT_APMQUERYSTANDBY, TRUE, false},
                 {2 /* query failed */, FALSE, false}, {PBT_APMRESUMECRITICAL, TRUE, true}, {PBT_APMQUERYSUSPEND, TRUE, false},
                 {PBT_APMRESUMESTANDBY, TRUE, true},   {PBT_APMSTANDBY, TRUE, false},        {10 /* power status change */, FALSE, false}};
    for (const auto& s : steps) {
        EXPECT_EQ(s.result, ::SendMessageW(window, WM_POWERBROADCAST, s.event, 0)) << s.event;
        EXPECT_EQ(s.enabledAfter, addin->IdleScanEnabled()) << s.event;
    }
    const DWORD thread = addin->PowerStatusThreadId();
    EXPECT_EQ(S_OK, Stop());
    EXPECT_EQ(nullptr, ::FindWindowW(kPowerStatusWindowClass, nullptr));
    HANDLE handle = ::OpenThread(SYNCHRONIZE, FALSE, thread);
    if (handle) {
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(handle, 0)) << "the power-status thread has ended";
        ::CloseHandle(handle);
    }
}

TEST_F(MailPlugLifecycle, WithoutAnExplorerTheSecondStageWaits)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    fakeoffice::HostSettings settings;
    outlook = std::make_unique<OutlookModel>(journal, settings);
    ASSERT_TRUE(outlook->Run({L"explorer-close"}));
    addin = lumivale::MakeComObject<CVantorMailPlug>();
    ASSERT_EQ(S_OK, addin->OnConnection(outlook->Application(), lumivale::ConnectStartup, nullptr, nullptr));
    connected = true;
    EXPECT_FALSE(addin->IsFullyInitialized());
    EXPECT_EQ(0u, addin->PowerStatusThreadId());
    EXPECT_NE(nullptr, addin->Connector());
    addin->CompleteFullInitialization();
    EXPECT_TRUE(addin->IsFullyInitialized());
    EXPECT_FALSE(addin->DefaultStoreId().empty()) << "the Inbox's StoreID";
}

// Runs what was posted to this (the UI) thread so far.
void PumpPosted()
{
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        ::DispatchMessageW(&msg);
}

// How many of these thread timers of this thread are alive; each is killed to find out.
int LiveTimers(std::vector<UINT_PTR> ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    int live = 0;
    for (UINT_PTR id : ids)
        live += ::KillTimer(nullptr, id) ? 1 : 0;
    return live;
}

// Standby while the idle timer runs: the power-status window's thread cannot kill this thread's
// timer itself, so the timer must go on this thread; after resume the next foreground-idle
// notification starts one timer, and one timer is all there is.
TEST_F(MailPlugLifecycle, StandbyAndResumeLeaveExactlyOneIdleTimer)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    HWND window = nullptr;
    ASSERT_TRUE(testsupport::Eventually([&] { return (window = ::FindWindowW(kPowerStatusWindowClass, nullptr)) != nullptr; }));
    ForegroundIdleProc(HC_ACTION, 0, 0);
    const UINT_PTR before = g_idleTimerId;
    ASSERT_NE(0u, before);
    EXPECT_EQ(TRUE, ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
    PumpPosted();
    EXPECT_EQ(0u, g_idleTimerId);
    EXPECT_EQ(TRUE, ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0));
    ForegroundIdleProc(HC_ACTION, 0, 0);
    const UINT_PTR after = g_idleTimerId;
    ASSERT_NE(0u, after);
    EXPECT_EQ(1, LiveTimers({before, after})) << "the timer from before the standby is gone";
    g_idleTimerId = 0;  // killed by LiveTimers
}

// A tick of a timer that is no longer the one g_idleTimerId names kills that timer, not the
// running one.
TEST_F(MailPlugLifecycle, AnIdleTimerTickKillsTheTimerThatTicked)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    ForegroundIdleProc(HC_ACTION, 0, 0);
    const UINT_PTR running = g_idleTimerId;
    ASSERT_NE(0u, running);
    const UINT_PTR stray = ::SetTimer(nullptr, 0, 600000, &IdleTimerProc);
    ASSERT_NE(0u, stray);
    uint32_t (*const source)() = g_idleTimeSource;
    g_idleTimeSource = [] { return 0u; };  // the user is at the machine: no scan
    IdleTimerProc(nullptr, WM_TIMER, stray, 0);
    g_idleTimeSource = source;
    EXPECT_EQ(running, g_idleTimerId) << "the running idle timer stays";
    EXPECT_EQ(1, LiveTimers({stray, running, g_idleTimerId}));
    g_idleTimerId = 0;  // killed by LiveTimers
}

// A folder watch that cannot be made fails the second start-up stage: it is not marked done, the
// watches made before the failure are taken back, and the next idle scan runs the stage again,
// which then makes each watch once.
TEST_F(MailPlugLifecycle, AFailedFolderWatchIsRetriedByTheIdleScan)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0", {{L"explorer-close"}}));
    EXPECT_FALSE(addin->IsFullyInitialized());
    ASSERT_TRUE(outlook->Run({L"explorer-open"}));
    ASSERT_TRUE(outlook->Run({L"fail", L"Sent Items", L"EntryID", L"0x80004005", L"1"}));
    const lumivale::AutomationObject session = lumivale::AutomationObject(outlook->Application()).GetObject(L"Session");
    const lumivale::AutomationObject deletedItems =
        lumivale::AutomationObject::FromVariant(session.Call(L"GetDefaultFolder", {3L})).GetObject(L"Items");
    const auto watchesOnDeletedItems = [&] { return fakeoffice::FakeOf(deletedItems.Get())->ConnectionCount(lumivale::kIID_OutlookItemsEvents); };

    bool completed = true;
    EXPECT_FALSE(addin->DoIdleTimeScan(completed));
    EXPECT_FALSE(addin->IsFullyInitialized());
    EXPECT_EQ(0u, addin->WatchedItemsCount());
    EXPECT_EQ(0u, watchesOnDeletedItems()) << "the watch made before the failure is taken back";
    EXPECT_EQ(0u, addin->PowerStatusThreadId());

    EXPECT_TRUE(addin->DoIdleTimeScan(completed));
    EXPECT_TRUE(addin->IsFullyInitialized());
    EXPECT_EQ(3u, addin->WatchedItemsCount()) << "Deleted Items, Sent Items, Inbox";
    EXPECT_EQ(1u, watchesOnDeletedItems());
    EXPECT_NE(0u, addin->PowerStatusThreadId());
}

struct FailureCase {
    const wchar_t* target;
    const wchar_t* member;
};

class FailingStartup : public MailPlugLifecycle, public testing::WithParamInterface<FailureCase> {};

// Outlook refusing at each step of start-up: OnConnection fails and leaves nothing behind (no
// connector and reader thread, sink, hook, power-status thread or module-wide pointer).
TEST_P(FailingStartup, LeavesNothingBehind)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\nlastscan.datetime=7/4/2005 13:5:9\r\n"));
    EXPECT_EQ(E_FAIL, Start(L"11.0", {{L"fail", GetParam().target, GetParam().member, L"0x80004005"}}));
    EXPECT_TRUE(journal->Contains(std::wstring(L".") + GetParam().member + L" -> scripted failure"));
    EXPECT_EQ(nullptr, addin->Connector());
    EXPECT_EQ(nullptr, g_pVantorConnector);
    EXPECT_EQ(nullptr, g_pAddin);
    EXPECT_EQ(nullptr, hForegroundIdleHook);
    EXPECT_EQ(0u, ApplicationSinks());
    EXPECT_EQ(0u, addin->PowerStatusThreadId());
    EXPECT_EQ(nullptr, ::FindWindowW(kPowerStatusWindowClass, nullptr));
    EXPECT_FALSE(addin->IsInitialized());
    EXPECT_FALSE(addin->IsFullyInitialized());
    EXPECT_NE(std::string::npos, AiConfig().find("7/4/2005 13:5:9")) << "no settings written";
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingStartup,
                         testing::Values(FailureCase{L"Application", L"Version"}, FailureCase{L"Application", L"Session"},
                                         FailureCase{L"Application", L"Explorers"}, FailureCase{L"Explorers", L"Count"},
                                         FailureCase{L"NameSpace", L"GetDefaultFolder"}, FailureCase{L"Inbox", L"StoreID"}));

// With the stand-in Java application: registration, an answered AYT, and a shut-down while the
// reader thread waits for the init lock with an AYT in hand. Shut-down joins the reader thread
// before it takes the lock, so it cannot wait on a thread that waits on it.
TEST_F(MailPlugLifecycle, ShutdownJoinsTheReaderThreadWaitingForTheInitLock)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    standin::AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    ASSERT_TRUE(testsupport::Eventually([&] { return addin->ConnectedToVantor(); }, 10000));
    ASSERT_GE(java.WaitFor("ELEM 1 Event EmailClientRegister", 10000), 0);

    ASSERT_TRUE(java.Ok("send 1 REQ [ayt-1]\\r\\nCommand:AYT\\r\\nEND\\r\\n"));
    ASSERT_GE(java.WaitFor("MSG 1 RPY ayt-1", 10000), 0);
    ASSERT_GE(java.WaitFor("ELEM 1 Status Outlook add-in connection is alive", 10000), 0);

    // Another thread holds the init lock, as a long start-up step would, while the next AYT arrives.
    // Thread procedures are members with the system's calling convention (a lambda would be cdecl
    // on i686).
    // It lets go once shut-down is under way: the connector's close message has reached the
    // Java application (shut-down then joins the reader thread, which waits for this lock). Then,
    // while the connector is being deleted, a reconnect (as the detector thread would run it) finds
    // no connector to register with.
    struct Holder {
        CVantorMailPlug* addin;
        standin::AisStandIn* java;
        size_t from;
        HANDLE held, release;
        bool sawShutdown;
        lumivale::CVantorConnector* seenByReconnect;
        static DWORD WINAPI Run(void* p)
        {
            auto* h = static_cast<Holder*>(p);
            h->addin->EnterInitCriticalSection();
            ::SetEvent(h->held);
            ::WaitForSingleObject(h->release, INFINITE);
            h->sawShutdown = h->java->WaitFor("MSG 1 REQ Disconnect", 10000, h->from) >= 0;
            {
                lumivale::CriticalSectionLock reconnecting(g_connectorLock);
                h->seenByReconnect = g_pVantorConnector;
            }
            OnReconnect();
            h->addin->LeaveInitCriticalSection();
            return 0;
        }
    } holder = {addin.Get(), &java, java.Mark(), ::CreateEventW(nullptr, TRUE, FALSE, nullptr),
                ::CreateEventW(nullptr, TRUE, FALSE, nullptr), false, addin->Connector()};
    HANDLE thread = ::CreateThread(nullptr, 0, &Holder::Run, &holder, 0, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(holder.held, 10000));
    ASSERT_TRUE(java.Ok("send 1 REQ [ayt-2]\\r\\nCommand:AYT\\r\\nEND\\r\\n"));
    ASSERT_TRUE(testsupport::Eventually([&] { return addin->InitLockWaiters() == 1; }, 10000))
        << "the reader thread takes the message and waits for the lock";
    ::SetEvent(holder.release);

    {
        const ShutdownWatchdog watchdog;  // ends the test program if shut-down deadlocks
        EXPECT_EQ(S_OK, Stop());
    }
    EXPECT_EQ(nullptr, addin->Connector()) << "deleted, its reader thread joined";
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread, 10000));
    EXPECT_TRUE(holder.sawShutdown) << "the lock was let go during shut-down";
    EXPECT_EQ(nullptr, holder.seenByReconnect) << "cleared before the connector goes";
    ASSERT_TRUE(java.Sync());
    EXPECT_LT(java.WaitFor("ELEM 1 Event EmailClientRegister", 0, holder.from), 0) << "no registration during shut-down";
    EXPECT_LT(java.WaitFor("MSG 1 RPY ayt-2", 0), 0) << "shut-down had begun: the waiting AYT gets no answer";
    for (HANDLE h : {thread, holder.held, holder.release})
        ::CloseHandle(h);
}

TEST_F(MailPlugLifecycle, ItemSendLeavesCancelAndTheCookieGoesBack)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    ASSERT_EQ(1u, ApplicationSinks());
    ASSERT_TRUE(outlook->Run({L"send", L"Report"}));
    EXPECT_TRUE(journal->Contains(L"sent Report"));
    EXPECT_EQ(S_OK, Stop());
    EXPECT_EQ(0u, ApplicationSinks()) << "unadvised with the cookie the fake handed out (0x3A1), not 1";
}

// Outlook without a version text: the start-up fails the check, logged with the text the add-in's
// logs know.
class LoggedLifecycle : public MailPlugLifecycle {
protected:
    void SetUp() override
    {
        if (maillog::InLoggedChild())
            MailPlugLifecycle::SetUp();
    }
    void TearDown() override
    {
        if (maillog::InLoggedChild())
            MailPlugLifecycle::TearDown();
    }
};

TEST_F(LoggedLifecycle, AnEmptyVersionFailsTheStartWithTheChecksText)
{
    if (!maillog::InLoggedChild()) {
        const std::string log = maillog::RunLogged(data);
        EXPECT_TRUE(maillog::HasLineMatching(
            log, "ERROR",
            R"(caught std::exception at \S*VantorMailPlug\.cpp, line \d+ - exception at VantorMailPlug\.cpp, line \d+ - runtime_error : AppVersion\.Length\(\) > 0)"))
            << log;
        return;
    }
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    EXPECT_EQ(E_FAIL, Start(L""));
}

// A folder watch that Outlook refuses at start-up (a passing COM error) does not fail the start:
// the connector, the sink and the hook are up, the failure is logged once, and the next idle scan
// makes the watches.
TEST_F(LoggedLifecycle, AFolderWatchRefusedAtStartUpIsLeftToTheIdleScan)
{
    if (!maillog::InLoggedChild()) {
        const std::string log = maillog::RunLogged(data);
        EXPECT_EQ(1u, maillog::CountLinesMatching(log, "ERROR", R"(caught _com_error at \S*VantorMailPlug\.cpp, line \d+ - .*)"))
            << log;
        return;
    }
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0", {{L"fail", L"Sent Items", L"EntryID", L"0x80004005", L"1"}}));
    EXPECT_TRUE(journal->Contains(L".EntryID -> scripted failure"));
    EXPECT_TRUE(addin->IsInitialized());
    EXPECT_NE(nullptr, addin->Connector());
    EXPECT_EQ(addin->Connector(), g_pVantorConnector);
    EXPECT_EQ(addin.Get(), g_pAddin);
    EXPECT_NE(nullptr, hForegroundIdleHook);
    EXPECT_EQ(1u, ApplicationSinks());
    EXPECT_FALSE(addin->IsFullyInitialized());
    EXPECT_EQ(0u, addin->WatchedItemsCount()) << "the watches made before the failure are taken back";

    bool completed = false;
    EXPECT_TRUE(addin->DoIdleTimeScan(completed));
    EXPECT_TRUE(addin->IsFullyInitialized());
    EXPECT_EQ(3u, addin->WatchedItemsCount()) << "Deleted Items, Sent Items, Inbox";
    EXPECT_NE(0u, addin->PowerStatusThreadId());
}

// Outlook refuses to let three sinks go at shut-down (the Inbox's Items and Folders and the
// explorer): each refusal is logged once, Outlook still holds those sinks after the add-in object
// is gone, and the ItemAdd, FolderAdd and SelectionChange it then fires reach sinks that do
// nothing (no call on Outlook's objects, no crash). Every other sink was let go.
TEST_F(LoggedLifecycle, SinksOutlookStillHoldsAfterUnloadIgnoreItsEvents)
{
    const char* const refused[] = {"Failed to unadvise items event", "Failed to unadvise folders event",
                                   "Failed to unadvise explorer objects event"};
    if (!maillog::InLoggedChild()) {
        const std::string log = maillog::RunLogged(data);
        for (const char* line : refused)
            EXPECT_EQ(1u, maillog::CountLinesMatching(log, "ERROR", line)) << line << "\n" << log;
        return;
    }
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\nselectionscan.flag=true\r\n"));
    ASSERT_EQ(S_OK, Start(L"11.0"));
    ASSERT_TRUE(addin->IsFullyInitialized());
    const lumivale::AutomationObject app(outlook->Application());
    const lumivale::AutomationObject session = app.GetObject(L"Session");
    const auto folder = [&](long kind) { return lumivale::AutomationObject::FromVariant(session.Call(L"GetDefaultFolder", {kind})); };
    const lumivale::AutomationObject inbox = folder(6);
    struct Source {
        lumivale::AutomationObject object;
        const IID& events;
        size_t heldAfterUnload;
    } sources[] = {
        {inbox.GetObject(L"Items"), lumivale::kIID_OutlookItemsEvents, 1},
        {inbox.GetObject(L"Folders"), lumivale::kIID_OutlookFoldersEvents, 1},
        {app.GetObject(L"Explorers").Item(1), lumivale::kIID_OutlookExplorerEvents, 1},
        {app.GetObject(L"Explorers"), lumivale::kIID_OutlookExplorersEvents, 0},
        {folder(3).GetObject(L"Items"), lumivale::kIID_OutlookItemsEvents, 0},
        {folder(5).GetObject(L"Items"), lumivale::kIID_OutlookItemsEvents, 0},
    };
    for (const Source& source : sources)
        ASSERT_EQ(1u, fakeoffice::FakeOf(source.object.Get())->ConnectionCount(source.events));
    for (const wchar_t* target : {L"Inbox.Items", L"Inbox.Folders", L"Explorer"})
        ASSERT_TRUE(outlook->Run({L"fail", target, L"Unadvise", L"0x80004005"}));

    EXPECT_EQ(S_OK, Stop());
    addin = nullptr;  // Outlook lets the add-in object go
    for (const Source& source : sources)
        EXPECT_EQ(source.heldAfterUnload, fakeoffice::FakeOf(source.object.Get())->ConnectionCount(source.events));

    const size_t unloaded = journal->Lines().size();
    ASSERT_TRUE(outlook->Run({L"mail", L"Inbox", L"After unload"}));
    ASSERT_TRUE(outlook->Run({L"folder-add", L"Inbox", L"Added after unload"}));
    ASSERT_TRUE(outlook->Run({L"select", L"After unload"}));
    const std::vector<std::wstring> lines = journal->Lines();
    size_t delivered = 0;
    for (size_t i = unloaded; i < lines.size(); ++i) {
        const std::string line(lines[i].begin(), lines[i].end());
        if (line.rfind("event ", 0) == 0 && line.find("[no sink]") == std::string::npos)
            ++delivered;
        EXPECT_NE(0u, line.rfind("get ", 0)) << "the unloaded add-in called Outlook: " << line;
        EXPECT_NE(0u, line.rfind("call ", 0)) << "the unloaded add-in called Outlook: " << line;
        EXPECT_NE(0u, line.rfind("put ", 0)) << "the unloaded add-in called Outlook: " << line;
    }
    EXPECT_EQ(3u, delivered) << "ItemAdd, FolderAdd and SelectionChange reached the sinks Outlook holds\n" << JournalText();
}

}  // namespace
