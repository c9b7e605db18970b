// Mail items and attachments against the fake Outlook in this process and the stand-in Java
// application over the real connector: "EmailFound" for tracked attachments made by LibreOffice
// (tracked as the add-ins track them), a straggler reported from a restamped private copy,
// "EmailExists" and "StageAttachment" with their replies and errors, a burst of requests while the
// UI thread is busy, and a malformed message that leaves the reader thread answering.
//
// This thread is Outlook's UI thread here: the fake Outlook refuses calls from any other thread, so
// the tests pump its messages while they wait for the stand-in.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AisStandInDriver.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FakeObject.h"
#include "FileStore.h"
#include "OfficeIds.h"
#include "OutlookModel.h"
#include "StragglerDetector.h"
#include "TestSupport.h"
#include "VantorMailPlug.h"
#include "VantorOutlookItem.h"

using fakeoffice::Journal;
using fakeoffice::OutlookModel;
using lumivale::AutomationObject;
using lumivale::ComObjectPtr;

namespace {

std::string Utf8(const std::wstring& text) { return lumivale::Narrow(text); }

// The stand-in shows "\" as "\\" and control characters as \r \n \t \xNN.
std::string Unshow(const std::string& shown)
{
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\' || i + 1 == shown.size()) {
            out += shown[i];
            continue;
        }
        const char c = shown[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < shown.size() + 1) {
            out += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Backslashes doubled for the stand-in's "send" bytes.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

struct Message {
    std::string kind, name;
    std::vector<std::pair<std::string, std::string>> elements;
    std::string Value(const std::string& element) const
    {
        for (const auto& e : elements)
            if (e.first == element)
                return e.second;
        return "<absent>";
    }
    bool Has(const std::string& element) const { return Value(element) != "<absent>"; }
};

std::wstring FixtureFolder()
{
    const wchar_t* dir = _wgetenv(L"MAIL_FIXTURES");
    return dir ? dir : L"";
}

std::wstring TempVantorFiles()
{
    std::wstring names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((testsupport::TempPath() + L"Van*.tmp").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do
            names += std::wstring(fd.cFileName) + L" ";
        while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    return names;
}

class MailItems : public testing::Test {
protected:
    void SetUp() override
    {
        ::OleInitialize(nullptr);
        ASSERT_FALSE(FixtureFolder().empty()) << "MAIL_FIXTURES names the LibreOffice attachments";
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
        java = std::make_unique<standin::AisStandIn>();
        ASSERT_TRUE(java->Ok("start"));
    }
    void TearDown() override
    {
        if (addin && connected)
            addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        addin = nullptr;
        if (outlook)
            outlook->Dispose();
        outlook.reset();
        java.reset();
        ::OleUninitialize();
    }

    void Start(const std::vector<std::vector<std::wstring>>& script = {})
    {
        fakeoffice::HostSettings settings;
        outlook = std::make_unique<OutlookModel>(journal, settings);
        for (const auto& line : script)
            ASSERT_TRUE(outlook->Run(line)) << Utf8(line[0]);
        addin = lumivale::MakeComObject<CVantorMailPlug>();
        ASSERT_EQ(S_OK, addin->OnConnection(outlook->Application(), lumivale::ConnectStartup, nullptr, nullptr));
        connected = true;
        ASSERT_TRUE(testsupport::Eventually([&] { return addin->ConnectedToVantor(); }, 10000));
        ASSERT_GE(java->WaitFor("ELEM 1 Event EmailClientRegister", 10000), 0);
    }

    void Run(const std::vector<std::wstring>& line) { ASSERT_TRUE(outlook->Run(line)) << Utf8(line[0]); }

    // Pumps this (the UI) thread until the stand-in reports a line beginning with `prefix`.
    int PumpUntil(const std::string& prefix, DWORD ms = 10000, size_t from = 0)
    {
        const DWORD start = ::GetTickCount();
        for (;;) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            const int at = java->WaitFor(prefix, 0, from);
            if (at >= 0 || ::GetTickCount() - start > ms)
                return at;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }

    // The message reported from the MSG line at `at`.
    Message MessageAt(int at)
    {
        Message m;
        if (at < 0)
            return m;
        const std::string head = java->Record(at);  // MSG <conn> <kind> <name>
        const size_t kind = head.find(' ', 4) + 1;
        m.kind = head.substr(kind, 3);
        m.name = Unshow(head.substr(kind + 4));
        for (size_t i = at + 1;; ++i) {
            EXPECT_NE(-1, java->WaitFor("ENDMSG", 5000, i));
            const std::string r = java->Record(i);
            if (r.rfind("ENDMSG", 0) == 0)
                break;
            if (r.rfind("ELEM ", 0) != 0)
                continue;
            const size_t name = r.find(' ', 5) + 1;
            const size_t value = r.find(' ', name);
            m.elements.emplace_back(Unshow(r.substr(name, value - name)), value == std::string::npos ? "" : Unshow(r.substr(value + 1)));
        }
        return m;
    }

    // The reply to request `id`, waited for while pumping.
    Message ReplyTo(const std::string& id, DWORD ms = 10000)
    {
        int at = PumpUntil("MSG 1 RPY " + id, 0);
        if (at < 0)
            at = PumpUntil("MSG 1 ERR " + id, 0);
        const DWORD start = ::GetTickCount();
        while (at < 0 && ::GetTickCount() - start < ms) {
            at = PumpUntil("MSG 1 RPY " + id, 20);
            if (at < 0)
                at = java->WaitFor("MSG 1 ERR " + id, 0);
        }
        return MessageAt(at);
    }

    // Every "EmailFound" reported from `from` on.
    std::vector<Message> EmailsFound(size_t from)
    {
        std::vector<Message> found;
        for (size_t i = from; i < java->Mark(); ++i)
            if (java->Record(i).rfind("MSG 1 REQ ", 0) == 0) {
                Message m = MessageAt(static_cast<int>(i));
                if (m.Value("Event") == "EmailFound")
                    found.push_back(m);
            }
        return found;
    }

    void Request(const std::string& id, const std::vector<std::pair<std::string, std::string>>& elements)
    {
        std::string bytes = "send 1 REQ [" + id + "]\\r\\n";
        for (const auto& e : elements)
            bytes += e.first + ":" + Escape(e.second) + "\\r\\n";
        ASSERT_TRUE(java->Ok(bytes + "END\\r\\n"));
    }

    // Attachments: LibreOffice's document, tracked with the system's own metadata code.
    std::wstring Attachment(const std::wstring& name, const char* variant = "tracked")
    {
        const std::wstring path = files / name;
        EXPECT_TRUE(::CopyFileW((FixtureFolder() + L"\\Report.doc").c_str(), path.c_str(), FALSE)) << ::GetLastError();
        const std::string kind = variant;
        if (kind == "untracked")
            return path;
        {
            lumivale::DocfileProperties properties(path, false);
            lumivale::FileStore store(properties);
            store.StartTracking();
            store.Store(properties);
            // Tracked documents come from Word, which names itself; LibreOffice writes no name.
            if (kind != "noapp")
                properties.SetProperty(L"17", L"Microsoft Word 10.0");
            lumivale::StragglerDetector(&properties).Commit();
            if (kind == "straggler")  // saved since by a program that keeps no tracking metadata
                properties.SetProperty(L"7", L"Someone Else");
        }
        if (kind == "damaged") {
            std::string bytes = testsupport::ReadBytes(path);
            // The property-set streams sit behind the header: overwrite every sector but the first.
            for (size_t i = 512; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(0xA5 ^ (i * 7));
            EXPECT_TRUE(testsupport::WriteBytes(path, bytes));
        }
        return path;
    }

    std::wstring ExtendedVersionIdOf(const std::wstring& path)
    {
        const lumivale::DocfileProperties properties(path, true);
        const auto id = lumivale::FileStore(properties).GetExtendedVersionId();
        return id ? *id : L"";
    }

    // Outlook's objects as the tests see them (on this thread).
    AutomationObject Session() const { return AutomationObject(outlook->Application()).GetObject(L"Session"); }
    AutomationObject Root() const { return Session().GetObject(L"Folders").Item(L"Personal Folders"); }
    AutomationObject Folder(const wchar_t* name) const { return Root().GetObject(L"Folders").Item(name); }
    static AutomationObject MailIn(const AutomationObject& folder, const wchar_t* subject)
    {
        const AutomationObject items = folder.GetObject(L"Items");
        for (long i = 1; i <= items.GetLong(L"Count"); ++i) {
            const AutomationObject item = items.Item(i);
            if (item.GetText(L"Subject") == subject)
                return AutomationObject::Query(item.Get(), lumivale::kIID_OutlookMailItem);
        }
        return AutomationObject();
    }

    testsupport::DataFolder data;
    testsupport::TempFolder files{L"mailitem"};
    std::unique_ptr<standin::AisStandIn> java;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<OutlookModel> outlook;
    ComObjectPtr<CVantorMailPlug> addin;
    bool connected = false;
};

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
    CVantorOutlookItem item(addin.Get(), mail);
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
    EXPECT_EQ(19u, m.Value("Date").size()) << m.Value("Date");
    EXPECT_EQ(19u, m.Value("Lumivale TimeStamp").size()) << m.Value("Lumivale TimeStamp");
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
            Attachment(L"Nameless.doc", "noapp"),
            notes, straggler}});
    const size_t from = java->Mark();
    CVantorOutlookItem item(addin.Get(), MailIn(Folder(L"Inbox"), L"Mixed"));
    EXPECT_TRUE(item.CheckItem()) << "bad attachments are skipped, the walk goes on";
    ASSERT_GE(java->WaitFor("ELEM 1 Event EmailFound", 10000, from), 0);
    ::Sleep(300);  // nothing else comes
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
        ASSERT_TRUE(CVantorOutlookItem(addin.Get(), r.mail).GetFolderInfo(info));
        EXPECT_EQ(r.name, info.folderName);
        EXPECT_EQ(r.namePath, info.folderNamePath);
        EXPECT_EQ(L"Personal Folders", info.profile);
        EXPECT_EQ(r.deleted, info.isDeleted);
        EXPECT_EQ(r.sent, info.isSent);
        EXPECT_TRUE(CVantorOutlookItem(addin.Get(), r.mail).GetTo().empty()) << "no recipients: empty";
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

TEST_F(MailItems, StageAttachmentWritesTheFileAndRefusesWithTheTexts)
{
    const std::wstring doc = Attachment(L"Report.doc");
    Start({{L"mail", L"Inbox", L"Staged", doc, Attachment(L"Other.doc")}});
    const std::string uri = "outlook:" + Utf8(MailIn(Folder(L"Inbox"), L"Staged").GetText(L"EntryID"));
    testsupport::TempFolder stage(L"stage");
    const std::string target = Utf8(stage / L"copy.doc");
    ASSERT_TRUE(testsupport::WriteBytes(stage / L"taken.doc", "someone's file"));

    Request("stage-ok", {{"Command", "StageAttachment"}, {"URI", uri}, {"AttachmentFileName", "Report.doc"}, {"StagePath", target}});
    const Message ok = ReplyTo("stage-ok");
    EXPECT_EQ("RPY", ok.kind);
    EXPECT_TRUE(ok.elements.empty());
    EXPECT_EQ(testsupport::ReadBytes(doc), testsupport::ReadBytes(stage / L"copy.doc"));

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
        {"unknown-name", {{"URI", uri}, {"AttachmentFileName", "report.doc"}, {"StagePath", Utf8(stage / L"x.doc")}}, "602",
         "Failed to find attachment that matches requested attachment name"},
        {"exists", {{"URI", uri}, {"AttachmentFileName", "Other.doc"}, {"StagePath", Utf8(stage / L"taken.doc")}}, "602",
         "A file already exists at StagePath"},
        {"climbs", {{"URI", uri}, {"AttachmentFileName", "Report.doc"}, {"StagePath", Utf8(stage.Path()) + "\\..\\up.doc"}}, "602",
         "StagePath is not a plain file path"},
        {"relative", {{"URI", uri}, {"AttachmentFileName", "Report.doc"}, {"StagePath", "rel.doc"}}, "602",
         "StagePath is not a plain file path"},
        {"no-folder", {{"URI", uri}, {"AttachmentFileName", "Report.doc"}, {"StagePath", Utf8(stage / L"missing\\x.doc")}}, "602",
         "StagePath is not in a folder the user can write"},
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
    EXPECT_EQ("someone's file", testsupport::ReadBytes(stage / L"taken.doc")) << "an existing file is never replaced";
    EXPECT_FALSE(testsupport::FileExists(stage.Path() + L"\\..\\up.doc"));
    // Only the staged copy and the file that was there: no staging leftovers.
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((stage / L"*").c_str(), &fd);
    std::vector<std::wstring> left;
    do
        if (fd.cFileName[0] != L'.')
            left.push_back(fd.cFileName);
    while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    EXPECT_EQ(2u, left.size());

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
    ::Sleep(1000);  // busy: nothing pumped
    EXPECT_LE(java->Records("MSG 1 RPY burst-", from).size(), 1u) << "the reader waits for the UI thread";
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
    ::Sleep(500);  // the reader thread has posted it and waits
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Watchdog {
        static DWORD WINAPI Run(void* p)
        {
            if (::WaitForSingleObject(static_cast<HANDLE>(p), 30000) == WAIT_TIMEOUT) {
                std::fprintf(stderr, "OnDisconnection deadlocked with the reader thread\n");
                std::fflush(stderr);
                ::ExitProcess(3);
            }
            return 0;
        }
    };
    HANDLE watchdog = ::CreateThread(nullptr, 0, &Watchdog::Run, done, 0, nullptr);
    connected = false;
    EXPECT_EQ(S_OK, addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr));
    ::SetEvent(done);
    ::WaitForSingleObject(watchdog, 5000);
    ::CloseHandle(watchdog);
    ::CloseHandle(done);
    EXPECT_LT(PumpUntil("MSG 1 RPY exists-late", 300), 0) << "shut-down had begun: no answer";
}

}  // namespace
