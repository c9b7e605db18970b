// Folder watches and idle scans with the add-in's own mail check: mails with LibreOffice
// attachments tracked by the system's metadata code arrive in, or lie in, the fake Outlook's
// folders, and the stand-in Java application receives "EmailFound" for each tracked one.
#include "MailItemFixture.h"

using namespace mailtest;

namespace {

const DATE kHour = 1.0 / 24;
uint32_t AlwaysIdle() { return 0x7FFFFFFFu; }

class MailScanEndToEnd : public MailItems {
protected:
    void SetUp() override
    {
        MailItems::SetUp();
        g_idleTimeSource = &AlwaysIdle;
    }
    void TearDown() override
    {
        if (g_idleTimerId)
            ::KillTimer(nullptr, g_idleTimerId);
        g_idleTimerId = 0;
        g_idleTimeSource = &GetSystemIdleTime;
        MailItems::TearDown();
    }

    static void Modified(const AutomationObject& mail, DATE when)
    {
        fakeoffice::FakeOf(mail.Get())->Stored(L"LastModificationTime").date = when;
    }

    // The subjects of the "EmailFound" reports from `from` on: all of them, as the marker after
    // them shows.
    std::vector<std::string> FoundSubjects(size_t from)
    {
        AwaitMarker();
        std::vector<std::string> subjects;
        for (const Message& m : EmailsFound(from))
            subjects.push_back(m.Value("Subject"));
        return subjects;
    }

    // One tick of the idle timer, as Outlook runs it once the user has been idle long enough.
    static void IdleTick()
    {
        g_idleScanCount = 0;
        ForegroundIdleProc(0, 0, 0);
        ASSERT_NE(0u, g_idleTimerId);
        IdleTimerProc(nullptr, WM_TIMER, g_idleTimerId, 0);
    }
};

// A mail that arrives in a watched folder is examined at once: a tracked attachment is reported
// with the mail's elements; a mail without one, or one in a folder that is not watched, is not.
TEST_F(MailScanEndToEnd, AMailArrivingInAWatchedFolderIsReported)
{
    const std::wstring doc = Attachment(L"Report.doc");
    const std::string version = Utf8(ExtendedVersionIdOf(doc));
    Start();
    const size_t from = java->Mark();
    Run({L"mail", L"Inbox", L"Plain mail", Attachment(L"Plain.doc", "untracked")});
    Run({L"mail", L"Drafts", L"Not watched", doc});
    Run({L"mail", L"Inbox", L"Arrived", doc});
    ASSERT_EQ((std::vector<std::string>{"Arrived"}), FoundSubjects(from));
    const Message m = EmailsFound(from)[0];
    EXPECT_EQ("Report.doc", m.Value("AttachmentFileName"));
    EXPECT_EQ("Inbox", m.Value("FolderName"));
    EXPECT_EQ("\\Inbox", m.Value("FolderNamePath"));
    EXPECT_EQ("Personal Folders", m.Value("Profile"));
    EXPECT_EQ("False", m.Value("IsSent"));
    EXPECT_EQ("outlook:" + Utf8(MailIn(Folder(L"Inbox"), L"Arrived").GetText(L"EntryID")), m.Value("URI"));
    EXPECT_EQ(version, m.Value("Lumivale ExtendedVersionId"));
    EXPECT_EQ(FixtureLastSaved(), m.Value("Lumivale TimeStamp"));
}

// An idle scan over [LST1, LST2] reports the mails changed in that window that carry tracked
// attachments, newest first, sub-folders after their folder; a mail already reported (on arrival,
// or by a scan over the same window) is not reported again until it changes.
TEST_F(MailScanEndToEnd, AnIdleScanReportsTrackedMailOfTheWindowNewestFirstAndOnce)
{
    const std::wstring doc = Attachment(L"Report.doc");
    const std::wstring plain = Attachment(L"Plain.doc", "untracked");
    Start({{L"folder-add", L"Inbox", L"Projects"},
           {L"mail", L"Inbox", L"Older than the window", doc},
           {L"mail", L"Inbox", L"Second", doc},
           {L"mail", L"Inbox", L"Untracked", plain},
           {L"mail", L"Inbox", L"First", doc},
           {L"mail", L"Inbox", L"Third", doc},
           {L"mail", L"Projects", L"In a sub-folder", doc},
           {L"mail", L"Drafts", L"Excluded folder", doc}});
    const DATE lst1 = LocalNow().value - 10 * kHour;
    const AutomationObject inbox = Folder(L"Inbox"), projects = inbox.GetObject(L"Folders").Item(L"Projects");
    Modified(MailIn(inbox, L"Older than the window"), lst1 - kHour);
    Modified(MailIn(inbox, L"First"), lst1 + 5 * kHour);
    Modified(MailIn(inbox, L"Untracked"), lst1 + 4 * kHour);
    Modified(MailIn(inbox, L"Second"), lst1 + 3 * kHour);
    Modified(MailIn(inbox, L"Third"), lst1 + 2 * kHour);
    Modified(MailIn(projects, L"In a sub-folder"), lst1 + 6 * kHour);
    Modified(MailIn(Folder(L"Drafts"), L"Excluded folder"), lst1 + kHour);

    // Arrives while Outlook runs: reported at once, so the scan leaves it.
    size_t from = java->Mark();
    Run({L"mail", L"Inbox", L"Arrived", doc});
    ASSERT_EQ((std::vector<std::string>{"Arrived"}), FoundSubjects(from));
    ASSERT_EQ(1u, addin->ScannedSetSize()) << "ItemAdd put the mail into the scanned set";

    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    from = java->Mark();
    IdleTick();
    EXPECT_EQ(1, g_idleScanCount) << "the scan completed";
    EXPECT_GT(addin->LastScanTime().value, lst1) << "LST1 moves on to where the scan began";
    EXPECT_EQ((std::vector<std::string>{"First", "Second", "Third", "In a sub-folder"}), FoundSubjects(from));

    // The same window again, as after a scan the user interrupted: nothing is reported twice.
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    from = java->Mark();
    IdleTick();
    EXPECT_TRUE(FoundSubjects(from).empty());

    // A mail that changes is reported again, alone.
    Modified(MailIn(inbox, L"Second"), lst1 + 8 * kHour);
    addin->SetLastScanTime(OleDate{lst1, OleDate::Valid});
    from = java->Mark();
    IdleTick();
    EXPECT_EQ((std::vector<std::string>{"Second"}), FoundSubjects(from));
}

// The mail-server test by Outlook version: Outlook 2003 checks mail while it can reach the default
// Inbox; Outlook 2000 and 2002 only while the server's public folders answer. A tracked mail
// arriving in the Inbox is reported, or not, accordingly.
struct ServerCase {
    const wchar_t* version;
    bool publicFolders;  // the server's public folders answer
    bool reported;
};

class ServerTestByVersion : public MailScanEndToEnd, public testing::WithParamInterface<ServerCase> {};

TEST_P(ServerTestByVersion, GatesTheCheckOfAnArrivingMail)
{
    const ServerCase& c = GetParam();
    const std::wstring doc = Attachment(L"Report.doc");
    outlookVersion = c.version;
    Start();
    if (!c.publicFolders)
        Run({L"fail", L"Public Folders", L"Folders", L"0x80040115"});
    const size_t from = java->Mark();
    Run({L"mail", L"Inbox", L"Arrived", doc});
    EXPECT_EQ(c.reported ? std::vector<std::string>{"Arrived"} : std::vector<std::string>{}, FoundSubjects(from));
    EXPECT_EQ(c.reported, addin->MailServerReachable());
}

INSTANTIATE_TEST_SUITE_P(Outlook, ServerTestByVersion,
                         testing::Values(ServerCase{L"9.0.0.2711", true, true}, ServerCase{L"9.0.0.2711", false, false},
                                         ServerCase{L"10.0.2627", true, true}, ServerCase{L"10.0.2627", false, false},
                                         ServerCase{L"11.0.5510", true, true}, ServerCase{L"11.0.5510", false, true}),
                         [](const testing::TestParamInfo<ServerCase>& info) {
                             std::string name = "Version";
                             for (const wchar_t* p = info.param.version; *p && *p != L'.'; ++p)
                                 name += static_cast<char>(*p);
                             return name + (info.param.publicFolders ? "WithPublicFolders" : "WithoutPublicFolders");
                         });

}  // namespace
