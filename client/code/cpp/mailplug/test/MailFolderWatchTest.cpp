// The add-in's folder watches, event handlers and idle scans against the fake Outlook in this
// process, connected to the stand-in Java application (every check is gated on the connection).
// A recording check stands in for the examination of a mail; the idle time comes from the test.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "AisStandInDriver.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "FakeObject.h"
#include "LoggedRun.h"
#include "OfficeIds.h"
#include "OutlookModel.h"
#include "TestSupport.h"
#include "VantorMailPlug.h"

using lumivale::AutomationObject;

namespace {

// The user's idle time as the scans see it: idle for long, unless the user has come back.
bool g_userBack = false;
uint32_t TestIdleTime() { return g_userBack ? 0 : 0x7FFFFFFFu; }
// The user comes back while Outlook sorts a folder.
std::shared_ptr<fakeoffice::Journal> g_journal;
uint32_t BackOnceSorted() { return g_journal->Contains(L"Sort") ? 0 : 0x7FFFFFFFu; }

const DATE kHour = 1.0 / 24;

class FolderWatch : public testing::Test {
protected:
    void SetUp() override
    {
        ::OleInitialize(nullptr);
        g_userBack = false;
        g_idleTimeSource = &TestIdleTime;
        ASSERT_TRUE(java.Ok("start"));
    }

    void TearDown() override
    {
        if (addin)
            addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        if (outlook) {
            EXPECT_EQ(0u, Connections(L"Inbox", lumivale::kIID_OutlookItemsEvents)) << "every watch is unadvised";
            EXPECT_EQ(0u, Connections(L"Sent Items", lumivale::kIID_OutlookItemsEvents));
        }
        addin = nullptr;
        g_idleTimeSource = &GetSystemIdleTime;
        if (outlook)
            outlook->Dispose();
        outlook.reset();
        ::OleUninitialize();
    }

    void Start(const std::string& config, const std::vector<std::vector<std::wstring>>& script = {})
    {
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n" + config));
        fakeoffice::HostSettings settings;
        settings.version = version;
        outlook = std::make_unique<fakeoffice::OutlookModel>(journal, settings);
        for (const auto& line : script)
            ASSERT_TRUE(outlook->Run(line));
        addin = lumivale::MakeComObject<CVantorMailPlug>();
        addin->SetMailCheck([this](const AutomationObject& mail) {
            checked.push_back(mail.GetText(L"Subject"));
            return true;
        });
        ASSERT_EQ(S_OK, addin->OnConnection(outlook->Application(), lumivale::ConnectStartup, nullptr, nullptr));
        ASSERT_TRUE(testsupport::Eventually([&] { return addin->ConnectedToVantor(); }, 10000));
    }

    AutomationObject Session() const { return AutomationObject(outlook->Application()).GetObject(L"Session"); }
    AutomationObject FolderNamed(const std::wstring& name) const
    {
        const AutomationObject personal = Session().GetObject(L"Folders").Item(1);
        if (name == L"Inbox" || name == L"Sent Items" || name == L"Deleted Items" || name == L"Drafts" || name == L"Outbox")
            return personal.GetObject(L"Folders").Item(name.c_str());
        return personal.GetObject(L"Folders").Item(L"Inbox").GetObject(L"Folders").Item(name.c_str());
    }
    size_t Connections(const std::wstring& folder, const IID& iid) const
    {
        return fakeoffice::FakeOf(FolderNamed(folder).GetObject(L"Items").Get())->ConnectionCount(iid);
    }
    // Sets the modification time of the mail with this subject in the folder.
    void Modified(const std::wstring& folder, const std::wstring& subject, DATE when)
    {
        const AutomationObject items = FolderNamed(folder).GetObject(L"Items");
        for (long i = 1; i <= items.GetLong(L"Count"); ++i)
            if (items.Item(i).GetText(L"Subject") == subject) {
                _variant_t& stored = fakeoffice::FakeOf(items.Item(i).Get())->Stored(L"LastModificationTime");
                stored.date = when;
                return;
            }
        ADD_FAILURE() << "no mail";
    }

    testsupport::DataFolder data;
    standin::AisStandIn java;
    std::shared_ptr<fakeoffice::Journal> journal = std::make_shared<fakeoffice::Journal>();
    std::unique_ptr<fakeoffice::OutlookModel> outlook;
    lumivale::ComObjectPtr<CVantorMailPlug> addin;
    std::vector<std::wstring> checked;
    std::wstring version = L"11.0";  // the fake Outlook's Version
};

TEST_F(FolderWatch, TheLimitBoundsTheWatchedFolders)
{
    struct Case {
        const char* config;
        int watched;
        bool subFolderWatched;
    } cases[] = {
        {"", 3, false},                                        // Deleted Items, Sent Items, Inbox
        {"monitoredfolder.maxnumber=0\r\n", 0, false},
        {"monitoredfolder.maxnumber=2\r\n", 2, false},
        {"monitoredfolder.maxnumber=10\r\n", 4, true},                                 // and the Inbox's sub-folder
        {"monitoredfolder.maxnumber=10\r\nmonitoredfolder.scope=All\r\n", 5, true},  // and the store's root folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        Start(c.config, {{L"folder-add", L"Inbox", L"Projects"}});
        EXPECT_EQ(addin->WatchedFolderCount(), c.watched);
        EXPECT_EQ(addin->WatchedItemsCount(), static_cast<size_t>(c.watched));
        EXPECT_EQ(Connections(L"Drafts", lumivale::kIID_OutlookItemsEvents), 0u) << "never watched";
        EXPECT_EQ(Connections(L"Outbox", lumivale::kIID_OutlookItemsEvents), 0u) << "never watched";
        ASSERT_TRUE(outlook->Run({L"mail", L"Projects", L"In a sub-folder"}));
        ASSERT_TRUE(outlook->Run({L"mail", L"Inbox", L"Arrived"}));
        std::vector<std::wstring> expected;
        if (c.subFolderWatched)
            expected.push_back(L"In a sub-folder");
        if (c.watched >= 3)
            expected.push_back(L"Arrived");
        EXPECT_EQ(checked, expected) << "ItemAdd checks only watched folders";
        addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        EXPECT_EQ(0u, Connections(L"Inbox", lumivale::kIID_OutlookItemsEvents));
        EXPECT_EQ(0u, Connections(L"Projects", lumivale::kIID_OutlookItemsEvents));
        addin = nullptr;
        outlook->Dispose();
        outlook.reset();
        checked.clear();
    }
}

TEST_F(FolderWatch, AScanChecksTheWindowNewestFirstAndEachMailOnce)
{
    Start("", {{L"mail", L"Inbox", L"Old"}, {L"mail", L"Inbox", L"Newer"}, {L"mail", L"Inbox", L"Newest"},
               {L"mail", L"Inbox", L"Future"}, {L"mail", L"Drafts", L"Draft"}, {L"mail", L"Sent Items", L"Sent"}});
    const DATE lst1 = LocalNow().value - 10 * kHour;
    Modified(L"Inbox", L"Old", lst1 - kHour);
    Modified(L"Inbox", L"Newer", lst1 + kHour);
    Modified(L"Inbox", L"Newest", lst1 + 2 * kHour);
    Modified(L"Inbox", L"Future", LocalNow().value + 24 * kHour);  // changed after the scan began
    Modified(L"Drafts", L"Draft", lst1 + kHour);                    // an excluded folder
    Modified(L"Sent Items", L"Sent", lst1 + 3 * kHour);
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});

    bool completed = false;
    ASSERT_TRUE(addin->ScanAllFolders(completed));
    EXPECT_TRUE(completed);
    EXPECT_EQ(checked, (std::vector<std::wstring>{L"Newest", L"Newer", L"Sent"}));
    EXPECT_GT(addin->LastScanTime().value, lst1) << "a completed scan moves LST1 on";

    // Nothing changed: no mail is checked again over the same window (as after an interrupted scan).
    checked.clear();
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    ASSERT_TRUE(addin->ScanAllFolders(completed));
    EXPECT_TRUE(completed);
    EXPECT_TRUE(checked.empty());

    // A mail that changes is examined again.
    Modified(L"Inbox", L"Newer", lst1 + 4 * kHour);
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    ASSERT_TRUE(addin->ScanAllFolders(completed));
    EXPECT_EQ(checked, (std::vector<std::wstring>{L"Newer"}));
}

TEST_F(FolderWatch, TheScanStopsAsSoonAsTheUserIsBack)
{
    Start("", {{L"mail", L"Inbox", L"A"}, {L"mail", L"Inbox", L"B"}, {L"mail", L"Inbox", L"C"}});
    const DATE lst1 = LocalNow().value - 10 * kHour;
    Modified(L"Inbox", L"A", lst1 + 3 * kHour);
    Modified(L"Inbox", L"B", lst1 + 2 * kHour);
    Modified(L"Inbox", L"C", lst1 + 1 * kHour);
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    addin->SetMailCheck([this](const AutomationObject& mail) {
        checked.push_back(mail.GetText(L"Subject"));
        g_userBack = true;  // the user moves the mouse while the first mail is examined
        return true;
    });
    bool completed = true;
    ASSERT_TRUE(addin->ScanAllFolders(completed));
    EXPECT_FALSE(completed);
    EXPECT_EQ(checked, (std::vector<std::wstring>{L"A"}));
    EXPECT_EQ(addin->LastScanTime().value, lst1) << "an interrupted scan leaves LST1";

    // The user is idle again: the same window, without the mail already reported.
    g_userBack = false;
    addin->SetMailCheck([this](const AutomationObject& mail) {
        checked.push_back(mail.GetText(L"Subject"));
        return true;
    });
    ASSERT_TRUE(addin->ScanAllFolders(completed));
    EXPECT_TRUE(completed);
    EXPECT_EQ(checked, (std::vector<std::wstring>{L"A", L"B", L"C"}));
}

TEST_F(FolderWatch, AUserBackDuringTheSortStopsTheScanBeforeAnyMail)
{
    Start("", {{L"mail", L"Inbox", L"A"}, {L"mail", L"Inbox", L"B"}});
    const DATE lst1 = LocalNow().value - 10 * kHour;
    Modified(L"Inbox", L"A", lst1 + kHour);
    Modified(L"Inbox", L"B", lst1 + 2 * kHour);
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    g_journal = journal;
    g_idleTimeSource = &BackOnceSorted;
    bool completed = true;
    ASSERT_TRUE(addin->ScanAllFolders(completed));
    g_idleTimeSource = &TestIdleTime;
    g_journal.reset();
    EXPECT_FALSE(completed);
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(addin->LastScanTime().value, lst1);
}

TEST_F(FolderWatch, TheIdleTimerScansAndTheSeriesStartsAgainWhenTheUserIsBack)
{
    Start("", {{L"mail", L"Inbox", L"A"}});
    addin->SetLastScanTime(OleDate{LocalNow().value - kHour, OleDate::Valid});
    Modified(L"Inbox", L"A", LocalNow().value - kHour / 2);

    // The first foreground-idle notification starts the timer with the count at 0.
    g_idleScanCount = 5;
    ForegroundIdleProc(0, 0, 0);
    EXPECT_NE(0u, g_idleTimerId);
    EXPECT_EQ(0, g_idleScanCount);

    IdleTimerProc(nullptr, WM_TIMER, g_idleTimerId, 0);
    EXPECT_EQ(checked, (std::vector<std::wstring>{L"A"}));
    EXPECT_EQ(1, g_idleScanCount) << "a completed scan counts";
    EXPECT_NE(0u, g_idleTimerId) << "the timer runs again";

    g_userBack = true;
    IdleTimerProc(nullptr, WM_TIMER, g_idleTimerId, 0);
    EXPECT_EQ(0, g_idleScanCount) << "the user was back";
    EXPECT_EQ(1u, checked.size());
}

TEST_F(FolderWatch, SelectionChecksOnlyTheFirstSelectedMailNewerThanTheLastScan)
{
    Start("selectionscan.flag=true\r\n", {{L"mail", L"Inbox", L"Old"}, {L"mail", L"Inbox", L"New"}});
    const DATE lst1 = LocalNow().value - 10 * kHour;
    Modified(L"Inbox", L"Old", lst1 - kHour);
    Modified(L"Inbox", L"New", lst1 + kHour);
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    ASSERT_TRUE(outlook->Run({L"select", L"Old"}));
    EXPECT_TRUE(checked.empty()) << "older than the last completed scan";
    ASSERT_TRUE(outlook->Run({L"select", L"New"}));
    ASSERT_TRUE(outlook->Run({L"select", L"New"}));
    EXPECT_EQ(checked, (std::vector<std::wstring>{L"New"})) << "checked once";
}

// The explorers are watched on Outlook 2000 whatever the selection-scan flag says; on 2002 and 2003
// only with the flag set.
TEST_F(FolderWatch, ExplorersAreWatchedOnOutlook2000OrWithTheSelectionScan)
{
    const struct {
        const wchar_t* version;
        const char* config;
        size_t watched;
    } cases[] = {
        {L"9.0.0.2711", "", 1},  {L"9.0.0.2711", "selectionscan.flag=true\r\n", 1},
        {L"10.0.2627", "", 0},   {L"10.0.2627", "selectionscan.flag=true\r\n", 1},
        {L"11.0.5510", "", 0},   {L"11.0.5510", "selectionscan.flag=true\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version, c.version + wcslen(c.version)) + " " + c.config);
        version = c.version;
        Start(c.config);
        const AutomationObject explorer = AutomationObject(outlook->Application()).GetObject(L"Explorers").Item(1);
        EXPECT_EQ(c.watched, fakeoffice::FakeOf(explorer.Get())->ConnectionCount(lumivale::kIID_OutlookExplorerEvents));
        EXPECT_EQ(c.watched, addin->WatchedExplorersCount());
        addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        EXPECT_EQ(0u, fakeoffice::FakeOf(explorer.Get())->ConnectionCount(lumivale::kIID_OutlookExplorerEvents));
        addin = nullptr;
        outlook->Dispose();
        outlook.reset();
    }
}

// A removed folder: Outlook 2003 makes the watches afresh, Outlook 2000 and 2002 leave them as
// they were (the removed folder's watch stays listed until shut-down).
TEST_F(FolderWatch, AFolderRemovedRemakesTheWatchesOnOutlook2003Only)
{
    const struct {
        const wchar_t* version;
        size_t watchedAfter;
    } cases[] = {{L"9.0.0.2711", 4}, {L"10.0.2627", 4}, {L"11.0.5510", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version, c.version + wcslen(c.version)));
        version = c.version;
        Start("monitoredfolder.maxnumber=10\r\n", {{L"folder-add", L"Inbox", L"Projects"}});
        EXPECT_EQ(4u, addin->WatchedItemsCount()) << "Deleted Items, Sent Items, Inbox and its sub-folder";
        ASSERT_TRUE(outlook->Run({L"folder-remove", L"Projects"}));
        EXPECT_EQ(c.watchedAfter, addin->WatchedItemsCount());
        EXPECT_EQ(1u, Connections(L"Inbox", lumivale::kIID_OutlookItemsEvents)) << "watched once";
        addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        addin = nullptr;
        outlook->Dispose();
        outlook.reset();
    }
}

// A folder added under Sent Items (watched without its sub-folders): Outlook 2003 watches the new
// folder by itself; Outlook 2000 and 2002 make every watch afresh, which leaves Sent Items' sub-folders
// out.
TEST_F(FolderWatch, AFolderAddedIsWatchedByItselfOnOutlook2003Only)
{
    const struct {
        const wchar_t* version;
        size_t watchedAfter;
    } cases[] = {{L"9.0.0.2711", 3}, {L"10.0.2627", 3}, {L"11.0.5510", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version, c.version + wcslen(c.version)));
        version = c.version;
        Start("monitoredfolder.maxnumber=10\r\n");
        EXPECT_EQ(3u, addin->WatchedItemsCount()) << "Deleted Items, Sent Items, Inbox";
        ASSERT_TRUE(outlook->Run({L"folder-add", L"Sent Items", L"Archive 2005"}));
        EXPECT_EQ(c.watchedAfter, addin->WatchedItemsCount());
        EXPECT_EQ(1u, Connections(L"Sent Items", lumivale::kIID_OutlookItemsEvents)) << "watched once";
        addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        addin = nullptr;
        outlook->Dispose();
        outlook.reset();
    }
}

// The tests that read the add-in's log run their body in a logged child (LoggedRun.h); the parent
// only reads the log and starts nothing.
class LoggedFolderWatch : public FolderWatch {
protected:
    void SetUp() override
    {
        if (maillog::InLoggedChild())
            FolderWatch::SetUp();
    }
    void TearDown() override
    {
        if (maillog::InLoggedChild())
            FolderWatch::TearDown();
    }
};

// A sub-folder that Outlook fails to describe ends the walk of its parent's sub-folders with the
// scan's own warning, naming it; the scan of the other folders goes on.
TEST_F(LoggedFolderWatch, ASubFolderThatFailsEndsItsParentsWalkWithAWarning)
{
    if (!maillog::InLoggedChild()) {
        const std::string log = maillog::RunLogged(data);
        EXPECT_TRUE(maillog::HasLine(log, "WARN", "exception thrown while traverse through subfolder Projects in ScanFolder")) << log;
        return;
    }
    Start("", {{L"folder-add", L"Inbox", L"Projects"}, {L"mail", L"Inbox", L"In the Inbox"}, {L"mail", L"Sent Items", L"Sent"}});
    const DATE lst1 = LocalNow().value - 10 * kHour;
    Modified(L"Inbox", L"In the Inbox", lst1 + kHour);
    Modified(L"Sent Items", L"Sent", lst1 + 2 * kHour);
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    ASSERT_TRUE(outlook->Run({L"fail", L"Projects", L"DefaultItemType", L"0x80004005"}));
    bool completed = false;
    ASSERT_TRUE(addin->ScanAllFolders(completed));
    EXPECT_TRUE(completed);
    EXPECT_EQ(checked, (std::vector<std::wstring>{L"In the Inbox", L"Sent"}));
}

// A FolderAdd whose argument is no folder fails the handler's check, logged with the text the
// add-in's logs know and the add-in's own source unit.
TEST_F(LoggedFolderWatch, AFolderAddWithoutAFolderIsLoggedWithTheChecksText)
{
    if (!maillog::InLoggedChild()) {
        const std::string log = maillog::RunLogged(data);
        EXPECT_TRUE(maillog::HasLineMatching(log, "ERROR",
                                             R"(caught std::exception at \S*MailFolderWatch\.cpp, line \d+ - exception at MailFolderWatch\.cpp, )"
                                             R"(line \d+ - runtime_error : pAddFolder != NULL)"))
            << log;
        return;
    }
    Start("");
    addin->OnFolderAdd(Session().Get());
    EXPECT_EQ(addin->WatchedFolderCount(), 3) << "the watches stay as they were";
}

}  // namespace

