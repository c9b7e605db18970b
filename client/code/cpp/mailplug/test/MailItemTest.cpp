// Mail items and attachments against the fake Outlook in this process and the stand-in Java
// application over the real connector: "EmailFound" for tracked attachments made by LibreOffice
// (tracked as the add-ins track them), a straggler reported from a restamped private copy,
// "EmailExists" and "StageAttachment" with their replies and errors, a burst of requests while the
// UI thread is busy, and a malformed message that leaves the reader thread answering.
//
// This thread is Outlook's UI thread here: the fake Outlook refuses calls from any other thread, so
// the tests pump its messages while they wait for the stand-in.
#include "ShutdownWatchdog.h"
#include "LoggedRun.h"
#include "Logger.h"
#include "MailItemFixture.h"

#include <algorithm>
#include <cctype>
#include <cwctype>

using namespace mailtest;

namespace {

TEST_F(MailItems, TrackedAttachmentIsReportedWithTheMailsElements)
{
    const std::wstring doc = Attachment(L"Report.doc");
    const std::wstring version = ExtendedVersionIdOf(doc);
    ASSERT_FALSE(version.empty());
    const std::wstring before = TempVantorFiles();
    Start({{L"folder-add", L"Inbox", L"Projects"},
           {L"mail", L"Projects", L"Quarterly", doc},
           {L"mail-props", L"Quarterly", L"Ann Sender", L"Bob Receiver", L"Carl Copy"}});
    const AutomationObject mail = MailIn(Folder(L"Inbox").GetObject(L"Folders").Item(L"Projects"), L"Quarterly");
    ASSERT_TRUE(mail);
    const size_t from = java->Mark();
    CVantorOutlookItem item(addin->ItemOwner(), mail);
    EXPECT_TRUE(item.CheckItem());
    ASSERT_GE(java->WaitFor("ELEM 1 Event EmailFound", 10000, from), 0);
    const std::vector<Message> found = EmailsFound(from);
    ASSERT_EQ(1u, found.size());
    const Message& m = found[0];
    EXPECT_EQ("REQ", m.kind);
    const std::string rootId = Utf8(Root().GetText(L"EntryID")), inboxId = Utf8(Folder(L"Inbox").GetText(L"EntryID"));
    const std::string projectsId = Utf8(Folder(L"Inbox").GetObject(L"Folders").Item(L"Projects").GetText(L"EntryID"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"From", "Ann Sender"},
        {"To", "Bob Receiver"},
        {"CC", "Carl Copy"},
        {"Subject", "Quarterly"},
        {"AttachmentFileName", "Report.doc"},
        {"FolderName", "Projects"},
        {"FolderIDPath", "\\" + rootId + "\\" + inboxId + "\\" + projectsId},
        {"FolderNamePath", "\\Inbox\\Projects"},
        {"Profile", "Personal Folders"},
        {"IsTemporary", "False"},
        {"IsSent", "False"},
        {"URI", "outlook:" + Utf8(mail.GetText(L"EntryID"))},
        {"Lumivale ExtendedVersionId", Utf8(version)},
    };
    for (const auto& e : expected)
        EXPECT_EQ(e.second, m.Value(e.first)) << e.first;
    EXPECT_FALSE(m.Has("BCC")) << "no Bcc on this mail: no element";
    _variant_t received = mail.Get(L"ReceivedTime");
    received.ChangeType(VT_DATE);
    EXPECT_EQ(UtcText(received.date), m.Value("Date")) << "the mail's ReceivedTime, in UTC";
    EXPECT_EQ(FixtureLastSaved(), m.Value("Lumivale TimeStamp")) << "the document's last-save time as olefile reads it";
    EXPECT_EQ("Event", m.elements.front().first) << "the event first, as the Java application reads it";
    EXPECT_EQ("Lumivale TimeStamp", m.elements.back().first);
    EXPECT_EQ(before, TempVantorFiles()) << "a current document is read in place: no temporary copy";
}

TEST_F(MailItems, OnlyTrackedDocumentsAreReportedAndAStragglerFromItsRestampedCopy)
{
    const std::wstring straggler = Attachment(L"Straggler.doc", "straggler");
    const std::string stragglerBytes = testsupport::ReadBytes(straggler);
    const std::wstring oldVersion = ExtendedVersionIdOf(straggler);
    const std::wstring garbage = files / L"Garbage.doc";
    ASSERT_TRUE(testsupport::WriteBytes(garbage, "not a compound file at all"));
    // Tracked, but not an Office name: not examined. Tracked without an application name: not
    // taken for an Office document.
    const std::wstring notes = Attachment(L"Notes.txt");
    const std::wstring before = TempVantorFiles();
    Start({{L"mail", L"Inbox", L"Mixed", Attachment(L"Plain.doc", "untracked"), Attachment(L"Broken.doc", "damaged"), garbage,
            Attachment(L"Nameless.doc", "noapp"), Attachment(L"Hurt.doc", "damaged-props"), notes, straggler}});
    const size_t from = java->Mark();
    CVantorOutlookItem item(addin->ItemOwner(), MailIn(Folder(L"Inbox"), L"Mixed"));
    EXPECT_TRUE(item.CheckItem()) << "bad attachments are skipped, the walk goes on";
    AwaitMarker();
    const std::vector<Message> found = EmailsFound(from);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("Straggler.doc", found[0].Value("AttachmentFileName"));
    const std::string reported = found[0].Value("Lumivale ExtendedVersionId");
    EXPECT_NE(Utf8(oldVersion), reported) << "reported as restamped: a new version";
    EXPECT_EQ(22u, reported.size());
    EXPECT_EQ(stragglerBytes, testsupport::ReadBytes(straggler)) << "the mail's own attachment is not changed";
    EXPECT_EQ(before, TempVantorFiles()) << "the restamped copy is deleted";
    EXPECT_FALSE(journal->Contains(L"SaveAsFile")) << "the attachment is read through MAPI, not saved";
}

TEST_F(MailItems, FolderInformationAlongTheParentChain)
{
    Start({{L"mail", L"Sent Items", L"Out"}, {L"folder-add", L"Deleted Items", L"Old"}, {L"mail", L"Old", L"Gone"}});
    struct Row {
        AutomationObject mail;
        const wchar_t* name;
        const wchar_t* namePath;
        bool deleted, sent;
    } rows[] = {{MailIn(Folder(L"Sent Items"), L"Out"), L"Sent Items", L"\\Sent Items", false, true},
                {MailIn(Folder(L"Deleted Items").GetObject(L"Folders").Item(L"Old"), L"Gone"), L"Old", L"\\Deleted Items\\Old", true, false}};
    for (const Row& r : rows) {
        lumivale::mail::FolderInfo info;
        ASSERT_TRUE(CVantorOutlookItem(addin->ItemOwner(), r.mail).GetFolderInfo(info));
        EXPECT_EQ(r.name, info.folderName);
        EXPECT_EQ(r.namePath, info.folderNamePath);
        EXPECT_EQ(L"Personal Folders", info.profile);
        EXPECT_EQ(r.deleted, info.isDeleted);
        EXPECT_EQ(r.sent, info.isSent);
        EXPECT_TRUE(CVantorOutlookItem(addin->ItemOwner(), r.mail).GetTo().empty()) << "no recipients: empty";
    }
}

struct ExistsCase {
    const char* what;
    const wchar_t* setup;  // a fake Outlook script line (words separated by |), or null
    // The request: "id" the mail's URI, "bare" its entry id alone, "path" its folder id path; others literal.
    const char* uri;
    const char* idPath;
    const char* profile;
    const char* kind;
    const char* element;
    const char* value;
    bool reportedAgain;  // EmailFound sent again
};

class EmailExists : public MailItems, public testing::WithParamInterface<ExistsCase> {};

TEST_P(EmailExists, AnswersOverTheConnector)
{
    const ExistsCase& c = GetParam();
    Start({{L"mail", L"Inbox", L"Kept", Attachment(L"Report.doc")}});
    const AutomationObject mail = MailIn(Folder(L"Inbox"), L"Kept");
    const std::string id = Utf8(mail.GetText(L"EntryID"));
    const std::string path = "\\" + Utf8(Root().GetText(L"EntryID")) + "\\" + Utf8(Folder(L"Inbox").GetText(L"EntryID"));
    if (c.setup) {
        std::vector<std::wstring> words;
        std::wstring line = c.setup;
        for (size_t at; (at = line.find(L'|')) != std::wstring::npos; line.erase(0, at + 1))
            words.push_back(line.substr(0, at));
        words.push_back(line);
        Run(words);
    }
    auto fill = [&](const std::string& text) {
        return text == "id" ? "outlook:" + id : text == "bare" ? id : text == "path" ? path : text;
    };
    const size_t from = java->Mark();
    std::vector<std::pair<std::string, std::string>> elements = {
        {"Command", "EmailExists"}, {"URI", fill(c.uri)}, {"FolderIDPath", fill(c.idPath)}, {"FolderNamePath", "\\Inbox"}};
    if (*c.profile)
        elements.emplace_back("Profile", c.profile);
    Request("exists-1", elements);
    const Message reply = ReplyTo("exists-1");
    EXPECT_EQ(c.kind, reply.kind);
    EXPECT_EQ(c.value, reply.Value(c.element));
    if (reply.kind == "ERR") {
        EXPECT_EQ("2", reply.Value("ErrCat"));
    }
    EXPECT_EQ(c.reportedAgain ? 1u : 0u, EmailsFound(from).size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmailExists,
    testing::Values(ExistsCase{"found where it was", nullptr, "id", "path", "Personal Folders", "RPY", "EmailExists", "True", false},
                    ExistsCase{"the bare entry id", nullptr, "bare", "path", "Personal Folders", "RPY", "EmailExists", "True", false},
                    ExistsCase{"moved elsewhere", nullptr, "id", "\\other\\folder", "Personal Folders", "RPY", "EmailExists", "False", true},
                    ExistsCase{"store renamed", nullptr, "id", "path", "Old Name", "RPY", "EmailExists", "False", true},
                    ExistsCase{"no profile", nullptr, "id", "path", "", "RPY", "EmailExists", "False", false},
                    ExistsCase{"an id no store knows", nullptr, "outlook:00FF", "path", "Personal Folders", "ERR", "ErrNum", "600", false},
                    ExistsCase{"Outlook not ready", L"fail|Inbox|Items|0x80004005", "id", "path", "Personal Folders", "RPY", "EmailExists",
                               "Unknown", false},
                    ExistsCase{"Outlook fails the lookup", L"fail|Kept|Parent|0x80004005", "id", "path", "Personal Folders", "ERR", "ErrNum",
                               "600", false}),
    [](const testing::TestParamInfo<ExistsCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

TEST_F(MailItems, EmailExistsWithTheSettingOffIsUnknownAndAnExceptionIs601)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\nhandleemailexists.flag=false\r\n"));
    Start({{L"mail", L"Inbox", L"Kept"}});
    Request("exists-off", {{"Command", "EmailExists"}, {"URI", "outlook:00"}, {"FolderIDPath", "\\a"}, {"FolderNamePath", "\\b"},
                           {"Profile", "p"}});
    const Message unknown = ReplyTo("exists-off");
    EXPECT_EQ("RPY", unknown.kind);
    EXPECT_EQ("Unknown", unknown.Value("EmailExists"));

    // A request the handler cannot read (no elements) is answered with 601.
    lumivale::CVantorConnector* connector = addin->Connector();
    lumivale::UnsentMessage request(connector->CreateMessage(lumivale::REQ, L"exists-bad"), {connector});
    EXPECT_FALSE(addin->HandleEmailExistsMsg(request.get()));
    const Message error = ReplyTo("exists-bad");
    EXPECT_EQ("ERR", error.kind);
    EXPECT_EQ("601", error.Value("ErrNum"));
    EXPECT_EQ("Outlook throws exception while handling EmailExist msg", error.Value("ErrMsg"));
}

// The files of a folder, without "." and "..".
std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        if (std::wstring(fd.cFileName) != L"." && std::wstring(fd.cFileName) != L"..")
            names.push_back(fd.cFileName);
    while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return names;
}

// A share of this Wine prefix, reached by a UNC path: Wine serves \\<server>\<share> from the
// prefix's dosdevices\unc\<server>\<share> folder. Empty outside Wine.
std::wstring WinePrefixShare(const wchar_t* share)
{
    const wchar_t* prefix = _wgetenv(L"WINEPREFIX");
    if (!prefix || !*prefix)
        return L"";
    std::wstring folder = std::wstring(L"Z:") + prefix + L"\\dosdevices\\unc";
    for (wchar_t& c : folder)
        if (c == L'/')
            c = L'\\';
    for (const std::wstring& part : {std::wstring(), std::wstring(L"\\localhost"), std::wstring(L"\\") + share}) {
        folder += part;
        ::CreateDirectoryW(folder.c_str(), nullptr);
    }
    return std::wstring(L"\\\\localhost\\") + share;
}

// The stage path is the Java application's: written as given, over whatever file is there, on a
// drive or a UNC path, each time whole and without leftovers beside it.
TEST_F(MailItems, StageAttachmentWritesWhereTheJavaApplicationSays)
{
    const std::wstring doc = Attachment(L"Report.doc");
    const std::wstring other = Attachment(L"Other.doc", "untracked");
    ASSERT_NE(testsupport::ReadBytes(doc), testsupport::ReadBytes(other));
    Start({{L"mail", L"Inbox", L"Staged", doc, other}});
    const std::string uri = "outlook:" + Utf8(MailIn(Folder(L"Inbox"), L"Staged").GetText(L"EntryID"));
    testsupport::TempFolder stage(L"stage");
    const std::wstring share = WinePrefixShare(L"stage");
    ASSERT_FALSE(share.empty()) << "the tests run under Wine";
    ASSERT_TRUE(testsupport::WriteBytes(stage / L"made.doc", "the Java application's own file"));
    const struct {
        const char* id;
        const char* attachment;
        std::wstring path;
        const std::wstring* bytesOf;
    } rows[] = {
        {"first", "Report.doc", stage / L"copy.doc", &doc},
        {"again", "Other.doc", stage / L"copy.doc", &other},  // staged twice to one path: the second wins
        {"made-first", "Report.doc", stage / L"made.doc", &doc},
        {"climbs", "Other.doc", stage.Path() + L"\\sub\\..\\up.doc", &other},
        {"unc", "Report.doc", share + L"\\unc.doc", &doc},
    };
    ASSERT_TRUE(::CreateDirectoryW((stage / L"sub").c_str(), nullptr));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        Request(r.id, {{"Command", "StageAttachment"}, {"URI", uri}, {"AttachmentFileName", r.attachment}, {"StagePath", Utf8(r.path)}});
        const Message reply = ReplyTo(r.id);
        EXPECT_EQ("RPY", reply.kind);
        EXPECT_TRUE(reply.elements.empty());
        EXPECT_TRUE(testsupport::ReadBytes(*r.bytesOf) == testsupport::ReadBytes(r.path)) << "the attachment's bytes, whole";
    }
    EXPECT_TRUE(testsupport::ReadBytes(doc) == testsupport::ReadBytes(share + L"\\unc.doc"));
    ::DeleteFileW((share + L"\\unc.doc").c_str());
    std::vector<std::wstring> left = FilesIn(stage.Path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::wstring>{L"copy.doc", L"made.doc", L"sub", L"up.doc"}), left) << "no staging leftovers";
}

// A drive-relative stage path ("C:name.doc", while the current folder is on another drive) names
// the drive's current folder: the staging file is made in that folder, the target's own, not in
// the process's current folder.
TEST_F(MailItems, StageAttachmentStagesInTheFolderOfADriveRelativePath)
{
    const std::wstring doc = Attachment(L"Report.doc");
    Start({{L"mail", L"Inbox", L"Staged", doc}});
    const std::string uri = "outlook:" + Utf8(MailIn(Folder(L"Inbox"), L"Staged").GetText(L"EntryID"));
    wchar_t current[MAX_PATH];
    ASSERT_NE(0u, ::GetCurrentDirectoryW(MAX_PATH, current));
    ASSERT_NE(L'C', ::towupper(current[0])) << "the test programs run from the build folder, not from drive C:";
    const std::wstring relative = L"C:lumivale-staged-" + std::to_wstring(::GetCurrentProcessId()) + L".doc";
    wchar_t full[MAX_PATH];
    const DWORD n = ::GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const std::wstring target(full, n), folder = target.substr(0, target.find_last_of(L'\\') + 1);

    Request("drive-relative", {{"Command", "StageAttachment"}, {"URI", uri}, {"AttachmentFileName", "Report.doc"},
                               {"StagePath", Utf8(relative)}});
    const Message reply = ReplyTo("drive-relative");
    EXPECT_EQ("RPY", reply.kind);
    EXPECT_TRUE(testsupport::ReadBytes(doc) == testsupport::ReadBytes(target)) << "the attachment's bytes, whole";
    ::DeleteFileW(target.c_str());

    const std::vector<std::wstring> saves = journal->Matching(L".SaveAsFile(");
    ASSERT_EQ(1u, saves.size());
    const size_t open = saves[0].find(L"(\""), close = saves[0].find(L"\")", open);
    ASSERT_TRUE(open != std::wstring::npos && close != std::wstring::npos) << Utf8(saves[0]);
    const std::wstring staging = saves[0].substr(open + 2, close - open - 2);
    EXPECT_EQ(Utf8(folder), Utf8(staging.substr(0, staging.find_last_of(L'\\') + 1))) << "staged beside the target";
}

TEST_F(MailItems, StageAttachmentRefusesWithTheTexts)
{
    const std::wstring doc = Attachment(L"Report.doc");
    Start({{L"mail", L"Inbox", L"Staged", doc}});
    const std::string uri = "outlook:" + Utf8(MailIn(Folder(L"Inbox"), L"Staged").GetText(L"EntryID"));
    testsupport::TempFolder stage(L"stage");
    const std::string target = Utf8(stage / L"copy.doc");
    ASSERT_TRUE(::CreateDirectoryW((stage / L"folder.doc").c_str(), nullptr));

    struct Row {
        const char* id;
        std::vector<std::pair<std::string, std::string>> elements;
        const char* errNum;
        const char* errMsg;
    } rows[] = {
        {"no-uri", {{"AttachmentFileName", "Report.doc"}, {"StagePath", target}}, "602", "Can not find URI element"},
        {"no-name", {{"URI", uri}, {"StagePath", target}}, "602", "Can not find AttachmentFileName elements"},
        {"no-path", {{"URI", uri}, {"AttachmentFileName", "Report.doc"}}, "602", "Can not find StagePath element"},
        {"unknown-mail", {{"URI", "outlook:00FF"}, {"AttachmentFileName", "Report.doc"}, {"StagePath", target}}, "602",
         "Failed to retrieve the requested mailitem"},
        {"unknown-name", {{"URI", uri}, {"AttachmentFileName", "report.doc"}, {"StagePath", target}}, "602",
         "Failed to find attachment that matches requested attachment name"},
        {"control", {{"URI", uri}, {"AttachmentFileName", "Report.doc"}, {"StagePath", target + "\x01"}}, "602",
         "Attachment SaveAsFile failed"},
        {"no-folder", {{"URI", uri}, {"AttachmentFileName", "Report.doc"}, {"StagePath", Utf8(stage / L"missing\\x.doc")}}, "602",
         "Attachment SaveAsFile failed"},
        {"a-folder", {{"URI", uri}, {"AttachmentFileName", "Report.doc"}, {"StagePath", Utf8(stage / L"folder.doc")}}, "602",
         "Attachment SaveAsFile failed"},
    };
    for (const Row& r : rows) {
        auto elements = r.elements;
        elements.insert(elements.begin(), {"Command", "StageAttachment"});
        Request(r.id, elements);
        const Message reply = ReplyTo(r.id);
        EXPECT_EQ("ERR", reply.kind) << r.id;
        EXPECT_EQ("2", reply.Value("ErrCat")) << r.id;
        EXPECT_EQ(r.errNum, reply.Value("ErrNum")) << r.id;
        EXPECT_EQ(r.errMsg, reply.Value("ErrMsg")) << r.id;
    }
    EXPECT_EQ((std::vector<std::wstring>{L"folder.doc"}), FilesIn(stage.Path())) << "nothing written, no staging leftovers";

    // Outlook fails to save over the Java application's own file: that file stays as it was, and
    // no staging file is left beside it.
    const std::string own = "the Java application's own file";
    ASSERT_TRUE(testsupport::WriteBytes(stage / L"own.doc", own));
    Run({L"fail", L"Staged/Report.doc", L"SaveAsFile", L"0x80030070", L"1"});
    Request("save-fails", {{"Command", "StageAttachment"}, {"URI", uri}, {"AttachmentFileName", "Report.doc"},
                           {"StagePath", Utf8(stage / L"own.doc")}});
    const Message failed = ReplyTo("save-fails");
    EXPECT_EQ("ERR", failed.kind);
    EXPECT_EQ("602", failed.Value("ErrNum"));
    EXPECT_EQ("Attachment SaveAsFile failed", failed.Value("ErrMsg"));
    EXPECT_TRUE(journal->Contains(L"SaveAsFile -> scripted failure"));
    EXPECT_EQ(own, testsupport::ReadBytes(stage / L"own.doc"));
    std::vector<std::wstring> left = FilesIn(stage.Path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::wstring>{L"folder.doc", L"own.doc"}), left) << "no staging leftovers";

    Run({L"fail", L"Inbox", L"Items", L"0x80004005"});
    Request("stage-offline", {{"Command", "StageAttachment"}, {"URI", uri}, {"AttachmentFileName", "Report.doc"}, {"StagePath", target}});
    const Message offline = ReplyTo("stage-offline");
    EXPECT_EQ("603", offline.Value("ErrNum"));
    EXPECT_EQ("Email is not accessible while handling StageAttachment command message", offline.Value("ErrMsg"));
}

TEST_F(MailItems, AMalformedMessageLeavesTheReaderThreadAnswering)
{
    Start();
    Request("bad-1", {{"Command", "StageAttachment"}});
    Request("bad-2", {{"Command", "EmailExists"}, {"URI", "no prefix"}, {"Profile", "~~"}});
    Request("ayt-after", {{"Command", "AYT"}});
    EXPECT_EQ("Can not find URI element", ReplyTo("bad-1").Value("ErrMsg"));
    EXPECT_EQ("False", ReplyTo("bad-2").Value("EmailExists"));
    EXPECT_EQ("Outlook add-in connection is alive", ReplyTo("ayt-after").Value("Status"));
}

// While the UI thread is busy, requests queue behind each other; once it pumps again each is
// answered once, in the order sent.
TEST_F(MailItems, ABurstWhileTheUiThreadIsBusyIsAnsweredOnceInOrder)
{
    Start({{L"mail", L"Inbox", L"Kept"}});
    const std::string uri = "outlook:" + Utf8(MailIn(Folder(L"Inbox"), L"Kept").GetText(L"EntryID"));
    const size_t from = java->Mark();
    for (int i = 0; i < 100; ++i)
        Request("burst-" + std::to_string(i), {{"Command", i % 10 == 9 ? "AYT" : "EmailExists"}, {"URI", uri}, {"FolderIDPath", "\\x"},
                                              {"FolderNamePath", "\\Inbox"}, {"Profile", "Personal Folders"}});
    // The first command waits for the UI thread, which pumps nothing: the reader answers nothing
    // (the burst's AYTs wait behind it, in order).
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(addin->UiCalls()->CallWaiting(), 10000));
    EXPECT_EQ(0u, java->Records("MSG 1 RPY burst-", from).size()) << "the reader waits for the UI thread";
    ASSERT_GE(PumpUntil("MSG 1 RPY burst-99", 60000, from), 0);
    const std::vector<std::string> replies = java->Records("MSG 1 RPY burst-", from);
    ASSERT_EQ(100u, replies.size());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ("MSG 1 RPY burst-" + std::to_string(i), replies[i]);
}

// Shut-down while the reader thread waits for the UI thread: the wait is cut short, nothing hangs.
TEST_F(MailItems, ShutdownWakesAReaderWaitingForTheUiThread)
{
    Start({{L"mail", L"Inbox", L"Kept"}});
    Request("exists-late", {{"Command", "EmailExists"}, {"URI", "outlook:00"}, {"FolderIDPath", "\\a"}, {"FolderNamePath", "\\b"},
                            {"Profile", "p"}});
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(addin->UiCalls()->CallWaiting(), 10000))
        << "the reader thread has handed it to the UI thread and waits";
    {
        const ShutdownWatchdog watchdog;
        connected = false;
        EXPECT_EQ(S_OK, addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr));
    }
    EXPECT_LT(PumpUntil("MSG 1 RPY exists-late", 300), 0) << "shut-down had begun: no answer";
}

// The tests that read the add-in's log run their body in a logged child (LoggedRun.h); the parent
// only reads the log, so it starts neither the stand-in nor anything else.
class LoggedMailItems : public MailItems {
protected:
    void SetUp() override
    {
        if (maillog::InLoggedChild())
            MailItems::SetUp();
    }
    void TearDown() override
    {
        if (maillog::InLoggedChild())
            MailItems::TearDown();
    }
};

// Each way "EmailExists" fails is logged once, with its own line: an entry id no store knows is the
// lookup's exception; a folder information that cannot be read is the item's warning alone; an
// error reply that cannot be made says so, and nothing claims it failed to be sent.
TEST_F(LoggedMailItems, EmailExistsFailuresAreLoggedWithTheirOwnLines)
{
    const std::string searchFailed = "SearchMailItemByEntryId failed with exception";
    if (!maillog::InLoggedChild()) {
        const std::string log = maillog::RunLogged(data);
        EXPECT_TRUE(maillog::HasLine(log, "WARN", searchFailed)) << log;
        EXPECT_TRUE(maillog::HasLine(log, "WARN", "CVantorOutlookItem::GetFolderInfo returns false")) << log;
        EXPECT_TRUE(maillog::HasLine(log, "ERROR", "Failed to create an error reply msg while handling EmailExist msg")) << log;
        EXPECT_FALSE(maillog::Mentions(log, "Failed to send error msg while handling EmailExist msg")) << log;
        // The unknown id comes first, the folder information after the marker: the search's
        // warning belongs to the unknown id only.
        const size_t marker = log.find("MARKER folder information");
        ASSERT_NE(std::string::npos, marker) << log;
        EXPECT_LT(log.find(searchFailed), marker) << log;
        EXPECT_EQ(std::string::npos, log.find(searchFailed, marker)) << log;
        return;
    }
    Start({{L"mail", L"Inbox", L"Kept"}});
    const AutomationObject mail = MailIn(Folder(L"Inbox"), L"Kept");
    const std::string uri = "outlook:" + Utf8(mail.GetText(L"EntryID"));
    auto ask = [&](const std::string& id, const std::string& uriText) {
        Request(id, {{"Command", "EmailExists"}, {"URI", uriText}, {"FolderIDPath", "\\x"}, {"FolderNamePath", "\\Inbox"},
                     {"Profile", "Personal Folders"}});
        return ReplyTo(id);
    };
    EXPECT_EQ("600", ask("unknown-id", "outlook:00FF").Value("ErrNum"));
    lumivale::Logger::GetInstance()->Info(L"MARKER folder information");
    Run({L"fail", L"Kept", L"Parent", L"0x80004005"});
    EXPECT_EQ("600", ask("no-folder-info", uri).Value("ErrNum"));

    // A request whose exchange id no reply can carry, and without elements: 601 cannot be made.
    lumivale::ConnMsg request;
    request.header = std::make_unique<lumivale::ConnMsgHeader>();
    ASSERT_TRUE(request.header->Set(lumivale::REQ, L"exists]bad", 10));
    EXPECT_FALSE(addin->HandleEmailExistsMsg(&request));
}

// An attachment without an application name is no Office document; the line that says so names
// this unit readably (a narrow file name in a wide insert came out as garbage).
TEST_F(LoggedMailItems, AnAttachmentWithoutApplicationNameIsLoggedWithItsUnit)
{
    if (!maillog::InLoggedChild()) {
        const std::string log = maillog::RunLogged(data);
        EXPECT_TRUE(maillog::HasLineMatching(log, "DEBUG", R"(Get appname built in prop failure: \S*VantorOutlookAttach\.cpp AT LINE: \d+)"))
            << log;
        return;
    }
    Start({{L"mail", L"Inbox", L"Nameless", Attachment(L"Nameless.doc", "noapp")}});
    CVantorOutlookItem item(addin->ItemOwner(), MailIn(Folder(L"Inbox"), L"Nameless"));
    EXPECT_TRUE(item.CheckItem());
}

// Without a mail item the readers fail their check, logged with the text the add-in's logs know.
TEST_F(LoggedMailItems, ReadersWithoutAMailItemFailTheirCheck)
{
    if (!maillog::InLoggedChild()) {
        const std::string log = maillog::RunLogged(data);
        const std::string caught = R"(caught std::exception at \S*OutlookMail\.cpp, line \d+ - exception at OutlookMail\.cpp, line \d+ - )";
        EXPECT_TRUE(maillog::HasLineMatching(log, "ERROR", caught + "runtime_error : m_pMailItem != NULL")) << log;
        EXPECT_TRUE(maillog::HasLine(log, "WARN", "CVantorOutlookItem::GetFolderInfo returns false")) << log;
        return;
    }
    const CVantorOutlookItem item{AutomationObject()};
    std::string date;
    EXPECT_FALSE(item.GetItemDateTime(true, date));
    lumivale::mail::FolderInfo info;
    EXPECT_FALSE(item.GetFolderInfo(info));
}

}  // namespace
