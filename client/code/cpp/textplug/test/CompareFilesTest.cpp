// "CompareFiles" through the real connector from the stand-in Java application to TextPlug.dll in
// the fake Word: the reply comes first, Word merges the older version into the newer one, the
// result carries the request's metadata and "SavePending" "Merge", the user sees the result
// dialog (or not, by the setting) and the temporary files go. The dialogs and message boxes of the
// fake Word process are driven from a thread of this test, as a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "AddinHostTest.h"
#include "AisStandInDriver.h"
#include "DialogDriver.h"
#include "DocumentFile.h"
#include "HostRun.h"
#include "SaveDetectorTestSupport.h"
#include "TestSupport.h"
#include "TextPlugTestSupport.h"
#include "UniqueResource.h"

using fakeoffice::ScriptEvent;
using standin::AisStandIn;

namespace {

using textplugtest::Env;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Bytes as the stand-in's "send" takes them, with the line protocol's "~" escape in values.
std::string WireBytes(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '~' ? std::string("~~") : c == '\\' ? std::string("\\\\") : c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

const char kResultCaption[] = "Compare/Merge Result";
// The journal's line of the comparison's end: Word's user is the user's again.
const char kUserBack[] = "put Application.UserName = \"Fake User\"";
const char kMessage[] =
    "You must save this temporary file to another location before it will be considered a version of the document.";

bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool IsReadOnly(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

std::wstring CustomValue(const fakeoffice::DocumentContent& content, const wchar_t* name)
{
    for (const fakeoffice::StoredProperty& p : content.custom)
        if (p.name == name)
            return p.value.vt == VT_BSTR ? std::wstring(p.value.bstrVal) : L"<not text>";
    return L"<absent>";
}

class CompareFilesTest : public testing::Test {
protected:
    static void SetUpTestSuite() { module = textplugtest::RegisterTextPlug(); }
    static void TearDownTestSuite() { textplugtest::UnregisterTextPlug(module); }
    void SetUp() override
    {
        textplugtest::LoadTextPlugAtStartup();
        // The Java application asks for comparisons only for a configured user, whose documents
        // the add-in records as Word opens them.
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\nshowcompareenddialog.flag=true\n"));
        ASSERT_TRUE(java.Ok("start"));
        versionA = MakeVersion(L"Version A.doc", L"the first words");
        versionB = MakeVersion(L"Version B.doc", L"the first words and more");
    }

    std::wstring MakeVersion(const wchar_t* name, const wchar_t* text)
    {
        fakeoffice::DocumentContent content;
        content.compound = true;
        content.text = text;
        const std::wstring path = folder / name;
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        fakeoffice::WriteDocument(path, L"WordDocument", content, L"~WRL%04X.tmp", fakeoffice::ReplaceStyle::MoveReplacing);
        return path;
    }

    // A "CompareFiles" request of these elements ("Name:value" lines).
    bool Send(const std::string& name, const std::vector<std::string>& elements)
    {
        std::string request = "REQ [" + name + "]\r\nCommand:CompareFiles\r\n";
        for (const std::string& element : elements)
            request += element + "\r\n";
        request += "END\r\n";
        return java.Do("send 1 " + WireBytes(request)).rfind("OK", 0) == 0;
    }
    std::vector<std::string> Elements(const std::wstring& a, const std::wstring& b) const
    {
        return {"FileName1:" + Narrow(a),
                "Author1LongName:Ann Older",
                "Author1ShortName:AO",
                "FileName2:" + Narrow(b),
                "Author2LongName:Bob Newer",
                "Author2ShortName:BN",
                "Lumivale ExtendedVersionId:ext-42",
                "Lumivale TimeStamp:2026-12-17T10:00:00",
                "Lumivale MetadataVersion.ext-42:1.2",
                "Lumivale DocumentId.ext-42:doc-7",
                "Lumivale DocumentId.ext-42:a later one",
                "Lumivale VersionId.ext-42:ver-3",
                "Lumivale SequenceNumber.ext-42:3",
                "Lumivale AuthorId.ext-42:author-1",
                "Lumivale MasterDocumentId.ext-42:master-1",
                "Other:not metadata"};
    }

    // The reply (or error reply) of that name once the stand-in has it all: its index, -1 when none
    // came in time.
    int WaitForReply(const std::string& name, DWORD timeoutMs)
    {
        const DWORD start = ::GetTickCount();
        do {
            for (size_t i = 0; i < java.Mark(); ++i) {
                const std::string record = java.Record(i);
                if (record == "MSG 1 RPY " + name || record == "MSG 1 ERR " + name) {
                    if (java.WaitFor("ENDMSG 1", 2000, i) >= 0)
                        return static_cast<int>(i);
                }
            }
            ::Sleep(20);
        } while (::GetTickCount() - start < timeoutMs);
        return -1;
    }
    std::string Element(int at, const std::string& name) const { return java.Element(at, name); }

    // Runs the fake Word with the script while `drive` plays the user and the Java application
    // (with the Word process's id) on a thread of its own; returns Word's exit code. The script's
    // `WaitForDriver()` goes on once `drive` has returned.
    DWORD RunWord(const std::string& script, const std::function<void(DWORD pid)>& drive)
    {
        const std::wstring scriptFile = folder / L"script.txt";
        testsupport::WriteBytes(scriptFile, script);
        const std::wstring output = folder / L"journal.txt";
        std::thread driver;
        const DWORD exitCode = fakeoffice::RunHostProgram(
            Env(L"FAKE_OFFICE_HOST"), folder / L"WINWORD.EXE", L"/script \"" + scriptFile + L"\"", output,
            [&](HANDLE process) {
                const DWORD pid = ::GetProcessId(process);
                HANDLE own = nullptr;
                ::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0);
                driver = std::thread([&, pid, own] {
                    if (java.WaitFor("ELEM 1 EditorFor doc", 15000) >= 0)
                        drive(pid);
                    else
                        ADD_FAILURE() << "the add-in did not register";
                    driven.Set();
                    DismissLeftOverDialogs(pid, own);
                    ::CloseHandle(own);
                });
            },
            90000);
        if (driver.joinable())
            driver.join();
        journal = testsupport::ReadBytes(output);
        return exitCode;
    }

    // A visible dialog of the process other than the progress dialog, or null.
    struct UserDialogSearch {
        DWORD pid;
        HWND found;
    };
    static BOOL CALLBACK FindUserDialog(HWND window, LPARAM parameter)
    {
        auto* search = reinterpret_cast<UserDialogSearch*>(parameter);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        char className[64] = "";
        ::GetClassNameA(window, className, sizeof className);
        if (owner != search->pid || !::IsWindowVisible(window) || std::string(className) != "#32770" ||
            dialogtest::WindowText(window) == "Lumivale v.2 Comparison")
            return TRUE;
        search->found = window;
        return FALSE;
    }
    static HWND UserDialogOf(DWORD pid)
    {
        UserDialogSearch search{pid, nullptr};
        ::EnumWindows(FindUserDialog, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // Until Word ends: a dialog or message box the test did not answer (an error it did not expect,
    // or one left after a failed step) fails the test and is answered, so Word goes on with its
    // script instead of waiting for a user until the time-out. The modeless progress dialog is
    // Word's to close.
    static void DismissLeftOverDialogs(DWORD pid, HANDLE process)
    {
        while (::WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
            const HWND dialog = UserDialogOf(pid);
            if (!dialog)
                continue;
            ADD_FAILURE() << "a dialog the test did not answer: \"" << dialogtest::WindowText(dialog) << "\" "
                          << dialogtest::ItemText(dialog, 0xFFFF);
            for (const int button : {IDOK, IDCANCEL, IDNO})
                if (::GetDlgItem(dialog, button)) {
                    dialogtest::Press(dialog, button);
                    break;
                }
            dialogtest::WaitUntilGone(dialog, 2000);
        }
    }

    // An element's value as the stand-in reports it, with the line protocol's escapes undone.
    static std::string Unescaped(const std::string& value)
    {
        std::string out;
        for (size_t i = 0; i < value.size(); ++i)
            out += value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\' ? value[i++] : value[i];
        return out;
    }

    // The add-in's events in the order the stand-in got them: "FileOpened <path>" and so on.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> events;
        std::string event;
        for (size_t i = 0; i < java.Mark(); ++i) {
            const std::string record = java.Record(i);
            if (record.rfind("ELEM 1 Event ", 0) == 0)
                event = record.substr(13);
            else if (record.rfind("ELEM 1 Path ", 0) == 0 && !event.empty())
                events.push_back(event + " " + Unescaped(record.substr(12)));
            else if (record.rfind("ENDMSG 1", 0) == 0)
                event.clear();
        }
        return events;
    }

    // The script line that waits until the driver has done its steps: Word goes on once the user
    // and the Java application have come this far. A comparison runs inside the wait (its dialogs
    // and message boxes are the driver's steps), so it has ended too.
    std::string WaitForDriver() const { return "wait-event " + driven.name + " 60000\n"; }

    // Whether the stand-in has heard the event ("FileVersioned <path>") `times` times (within the time).
    bool Heard(const std::string& event, size_t times, DWORD timeoutMs) const
    {
        const DWORD start = ::GetTickCount();
        do {
            const std::vector<std::string> heard = Events();
            if (static_cast<size_t>(std::count(heard.begin(), heard.end(), event)) >= times)
                return true;
            ::Sleep(20);
        } while (::GetTickCount() - start < timeoutMs);
        return false;
    }

    bool InJournal(const std::string& text) const { return journal.find(text) != std::string::npos; }
    // While Word runs: whether its journal so far shows the text (within the time).
    bool JournalShows(const std::string& text, DWORD timeoutMs) const
    {
        const DWORD start = ::GetTickCount();
        do {
            if (testsupport::ReadBytes(folder / L"journal.txt").find(text) != std::string::npos)
                return true;
            ::Sleep(20);
        } while (::GetTickCount() - start < timeoutMs);
        return false;
    }

    static HMODULE module;
    testsupport::DataFolder data;
    AisStandIn java;
    testsupport::TempFolder folder{L"compare"};
    std::wstring versionA, versionB;
    std::string journal;
    const ScriptEvent driven;
};
HMODULE CompareFilesTest::module = nullptr;

// Presses a message box's button once it shows; false when none came.
bool Answer(DWORD pid, const char* caption, int button)
{
    const HWND box = dialogtest::WaitForDialogOf(pid, caption, 20000);
    if (!box)
        return false;
    dialogtest::Click(box, button);
    return true;
}

}  // namespace

// The main road: the reply before any work, version B saved and made read-only, version A merged
// into it, the result stamped from the request and marked "SavePending" "Merge", the result dialog
// with its check box (OK with it ticked hides the dialog from then on: ai.config says so at
// shut-down), version A's file deleted and Word's user name put back.
TEST_F(CompareFilesTest, MergesStampsShowsTheResultAndCleansUp)
{
    const std::wstring saved = folder / L"Saved result.doc";
    bool replyBeforeDialog = false;
    std::string message, checkBox;
    // The user saves the result once the comparison has ended; Word quits once the save is announced.
    const ScriptEvent ended;
    const DWORD exitCode = RunWord("start\nwait-event " + ended.name + " 60000\nsave-as \"" + Narrow(versionB) + "\" \"" +
                                       Narrow(saved) + "\"\n" + WaitForDriver() + "quit\n",
                                   [&](DWORD pid) {
                                       ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
                                       const HWND dialog = dialogtest::WaitForDialogOf(pid, kResultCaption, 30000);
                                       ASSERT_NE(nullptr, dialog);
                                       replyBeforeDialog = java.WaitFor("MSG 1 RPY cmp1", 0) >= 0;
                                       message = dialogtest::ItemText(dialog, 204);
                                       checkBox = dialogtest::ItemText(dialog, 207);
                                       dialogtest::Click(dialog, 207);
                                       dialogtest::Click(dialog, IDOK);
                                       ASSERT_TRUE(JournalShows(kUserBack, 30000)) << "the comparison's end";
                                       ended.Set();
                                       EXPECT_TRUE(Heard("FileVersioned " + Narrow(saved), 1, 30000)) << "the user's save";
                                   });
    EXPECT_EQ(0u, exitCode) << journal;
    EXPECT_TRUE(replyBeforeDialog);
    const int reply = WaitForReply("cmp1", 1000);
    ASSERT_GE(reply, 0);
    EXPECT_EQ("Successful", Element(reply, "Status"));
    EXPECT_EQ(kMessage, message);
    EXPECT_EQ("Do not show this message again", checkBox);

    EXPECT_TRUE(InJournal("put Application.UserName = \"Bob Newer\"")) << journal;
    EXPECT_TRUE(InJournal("put Application.UserName = \"Ann Older\"")) << journal;
    EXPECT_TRUE(InJournal("opened " + Narrow(versionB) + " hidden")) << journal;
    EXPECT_TRUE(InJournal("merged " + Narrow(versionA) + " into " + Narrow(versionB))) << journal;
    EXPECT_TRUE(InJournal("put View(Version B.doc).Type = 3")) << journal;
    // The user's own name comes back after the comparison.
    const size_t lastName = journal.rfind("put Application.UserName = ");
    ASSERT_NE(std::string::npos, lastName);
    EXPECT_EQ(0, journal.compare(lastName, std::strlen(kUserBack), kUserBack)) << journal.substr(lastName, 60);

    EXPECT_FALSE(FileExists(versionA));
    EXPECT_TRUE(IsReadOnly(versionB));
    const fakeoffice::DocumentContent result = fakeoffice::ReadDocument(saved);
    EXPECT_EQ(L"ext-42", CustomValue(result, L"Lumivale ExtendedVersionId"));
    EXPECT_EQ(L"doc-7", CustomValue(result, L"Lumivale DocumentId.ext-42"));
    EXPECT_EQ(L"ver-3", CustomValue(result, L"Lumivale VersionId.ext-42"));
    EXPECT_EQ(L"<absent>", CustomValue(result, L"Lumivale TimeStamp"));
    EXPECT_EQ(L"<absent>", CustomValue(result, L"Other"));
    // The result was marked "SavePending" "Merge" and nothing wrote over it before the user's save,
    // which the save detector then took as the save of a merge: no new version, and the mark taken
    // out of the saved file.
    const std::string marked = "call CustomDocumentProperties(Version B.doc).Add(\"SavePending\", False, 4, \"Merge\"";
    const size_t mark = journal.find(marked);
    ASSERT_NE(std::string::npos, mark) << journal;
    const std::string after = journal.substr(journal.find('\n', mark));
    EXPECT_EQ(std::string::npos, after.find(".Add(\"SavePending\"")) << after;
    EXPECT_EQ(std::string::npos, after.find("put DocumentProperty(SavePending)")) << after;
    EXPECT_EQ(L"ver-3", CustomValue(result, L"Lumivale VersionId.ext-42"));
    EXPECT_EQ(L"<absent>", CustomValue(result, L"SavePending"));

    // The versions the comparison opened for itself are recorded as Word opens them (their saves
    // are the user's, versioned as such) and leave the record when it closes them; the merge result
    // in version B's file, which Word opens while version A is still open, is recorded afresh: the
    // result's events go to the document Word shows, not to the closed hidden version B; Word's end
    // closes the result.
    ASSERT_GE(java.WaitFor("ELEM 1 Event FileVersioned", 5000), 0);
    ASSERT_TRUE(java.Sync());
    const std::string a = Narrow(versionA), b = Narrow(versionB), s = Narrow(saved);
    EXPECT_EQ((std::vector<std::string>{"FileOpened " + b, "FileVersioned " + b, "FileClosed " + b, "FileOpened " + a,
                                        "FileVersioned " + a, "FileOpened " + b, "FileClosed " + a, "FileClosed " + b,
                                        "FileOpened " + s, "FileVersioned " + s, "FileClosed " + s}),
              Events());
    EXPECT_NE(std::string::npos, data.Read(L"ai.config").find("showcompareenddialog.flag=false")) << data.Read(L"ai.config");
}

// With the dialog switched off the comparison ends without it.
TEST_F(CompareFilesTest, TheResultDialogIsNotShownWhenSwitchedOff)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\nshowcompareenddialog.flag=false\n"));
    bool shown = true;
    EXPECT_EQ(0u, RunWord("start\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
        shown = dialogtest::WaitForDialogOf(pid, kResultCaption, 3500) != nullptr;
        EXPECT_TRUE(JournalShows(kUserBack, 30000)) << "the comparison's end";
    })) << journal;
    EXPECT_FALSE(shown);
    EXPECT_TRUE(InJournal("merged ")) << journal;
    EXPECT_FALSE(FileExists(versionA));
    EXPECT_NE(std::string::npos, data.Read(L"ai.config").find("showcompareenddialog.flag=false"));
}

// Escape ends the result dialog with code 2: the ticked box does not change the setting.
TEST_F(CompareFilesTest, EscapeEndsTheResultDialogKeepingTheSetting)
{
    EXPECT_EQ(0u, RunWord("start\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
        const HWND dialog = dialogtest::WaitForDialogOf(pid, kResultCaption, 30000);
        ASSERT_NE(nullptr, dialog);
        dialogtest::Click(dialog, 207);
        dialogtest::PressEscape(dialog);
        EXPECT_TRUE(dialogtest::WaitUntilGone(dialog));
    })) << journal;
    EXPECT_TRUE(InJournal("merged ")) << journal;
    EXPECT_NE(std::string::npos, data.Read(L"ai.config").find("showcompareenddialog.flag=true")) << data.Read(L"ai.config");
}

// A request without "Author2ShortName" is refused with nothing opened; the files it names are the
// comparison's temporary copies and go all the same.
TEST_F(CompareFilesTest, ABadRequestIsRefusedAndDeletesBothTemporaryFiles)
{
    std::vector<std::string> elements = Elements(versionA, versionB);
    elements.erase(elements.begin() + 5);
    bool told = false;
    EXPECT_EQ(0u, RunWord("start\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("bad", elements));
        told = Answer(pid, "Lumivale", IDOK);
    })) << journal;
    const int reply = WaitForReply("bad", 1000);
    ASSERT_GE(reply, 0);
    EXPECT_EQ("MSG 1 ERR bad", java.Record(reply));
    EXPECT_EQ("1", Element(reply, "ErrCat"));
    EXPECT_EQ("500", Element(reply, "ErrNum"));
    EXPECT_EQ("Bad compare files request", Element(reply, "ErrMsg"));
    EXPECT_TRUE(told);
    EXPECT_FALSE(InJournal("opened ")) << journal;
    EXPECT_FALSE(FileExists(versionA));
    EXPECT_FALSE(FileExists(versionB));
}

// Every way out of a comparison that did not merge deletes both temporary files: a failure at any
// step (the user is told) and the user's cancel at any progress step (nothing is said), also
// before the comparison has opened anything. One row per way out, each with a stand-in of its own.
struct WayOut {
    const char* name;
    const char* setUp;   // script lines before the start: {A} and {B} name the versions' files
    const char* toldIn;  // the caption of the message box the user gets, or null for a cancel
    // Another program takes version B's file away for the moment after Word closed it, and puts it
    // back before the user answers the failure.
    bool takesVersionBAway = false;
};

const WayOut kWaysOut[] = {
    {"VersionBCannotBeSaved", "fail \"{B}\" Save 0x800A1066 -1 \"The disk is full.\"\n", "Lumivale"},
    {"VersionBsTrackedChangesCannotBeAccepted",
     "file-state \"{B}\" -1 2\nfail \"{B}\" AcceptAllRevisions 0x800A1066 -1 \"Command failed\"\n", "Lumivale"},
    {"VersionACannotBeOpened", "fail \"{A}\" Open 0x800A1066 -1 \"This file could not be found.\"\n", "Lumivale"},
    {"VersionBCannotBeMadeReadOnly", "hold \"{B}\" Close LumivaleCompareTestHold after\n", "Lumivale", true},
    {"TheMergeFailsOnAProtectedVersion", "file-state \"{B}\" 2 0\n", "Could Not Perform Comparison"},
    {"CancelledAt5BeforeAnythingIsOpened", "hold Application UserInitials LumivaleCompareTestHold\n", nullptr},
    {"CancelledWhileVersionBIsOpen", "hold \"{B}\" Revisions LumivaleCompareTestHold\n", nullptr},
    {"CancelledWhileVersionBCloses", "hold \"{B}\" Close LumivaleCompareTestHold\n", nullptr},
};

void PrintTo(const WayOut& row, std::ostream* out) { *out << row.name; }

class ComparisonWayOut : public CompareFilesTest, public testing::WithParamInterface<WayOut> {};

TEST_P(ComparisonWayOut, LeavesNoTemporaryFile)
{
    const WayOut& c = GetParam();
    std::string setUp = c.setUp;
    for (const auto& name : {std::make_pair(std::string("{A}"), Narrow(versionA)), std::make_pair(std::string("{B}"), Narrow(versionB))})
        for (size_t at = setUp.find(name.first); at != std::string::npos; at = setUp.find(name.first))
            setUp.replace(at, name.first.size(), name.second);
    const lumivale::UniqueHandle hold(::CreateEventW(nullptr, TRUE, FALSE, L"LumivaleCompareTestHold"));
    ASSERT_TRUE(hold);
    bool told = false, cancelled = false, otherBox = true;
    EXPECT_EQ(0u, RunWord(setUp + "start\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
        if (c.takesVersionBAway) {
            const std::wstring aside = versionB + L".aside";
            ASSERT_TRUE(JournalShows("done, held until LumivaleCompareTestHold", 20000)) << testsupport::ReadBytes(folder / L"journal.txt");
            ASSERT_TRUE(::MoveFileW(versionB.c_str(), aside.c_str()));
            ::SetEvent(hold.get());
            const HWND box = dialogtest::WaitForDialogOf(pid, c.toldIn, 20000);
            ASSERT_TRUE(::MoveFileW(aside.c_str(), versionB.c_str()));
            ASSERT_NE(nullptr, box);
            dialogtest::Click(box, IDOK);
            told = true;
        } else if (c.toldIn) {
            told = Answer(pid, c.toldIn, IDOK);
        } else {
            // The user closes the progress dialog while Word is busy with the held call.
            const HWND progress = dialogtest::WaitForDialogOf(pid, "Lumivale v.2 Comparison", 20000);
            ASSERT_NE(nullptr, progress);
            dialogtest::Click(progress, IDCANCEL);
            cancelled = true;
            ::SetEvent(hold.get());
        }
        otherBox = dialogtest::WaitForDialogOf(pid, "Lumivale", 1500) != nullptr ||
                   dialogtest::WaitForDialogOf(pid, kResultCaption, 500) != nullptr;
    })) << journal;
    EXPECT_TRUE(c.toldIn ? told : cancelled);
    EXPECT_FALSE(otherBox) << "nothing more is shown";
    EXPECT_FALSE(InJournal("merged ")) << journal;
    if (!c.toldIn) {
        EXPECT_TRUE(InJournal(" held until LumivaleCompareTestHold")) << journal;
    }
    EXPECT_FALSE(FileExists(versionA)) << journal;
    EXPECT_FALSE(FileExists(versionB)) << journal;
    // Word's user is the user's again.
    const size_t lastName = journal.rfind("put Application.UserName = ");
    if (lastName != std::string::npos) {
        EXPECT_EQ(0, journal.compare(lastName, std::strlen(kUserBack), kUserBack)) << journal.substr(lastName, 60);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ComparisonWayOut, testing::ValuesIn(kWaysOut),
                         [](const testing::TestParamInfo<WayOut>& row) { return std::string(row.param.name); });

// A merge result that the add-in did not record as open (no user is configured, so Word's open of
// it was not followed) cannot be stamped: the comparison fails with the user told, and the result
// carries nothing of the request.
TEST_F(CompareFilesTest, AnUnrecordedResultIsNotStamped)
{
    ASSERT_TRUE(data.Write(L"ai.config", "showcompareenddialog.flag=true\n"));
    bool told = false;
    EXPECT_EQ(0u, RunWord("start\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
        told = Answer(pid, "Lumivale", IDOK);
    })) << journal;
    EXPECT_TRUE(told);
    EXPECT_TRUE(InJournal("merged " + Narrow(versionA) + " into " + Narrow(versionB))) << journal;
    EXPECT_FALSE(InJournal("\"SavePending\", False, 4, \"Merge\"")) << journal;
    EXPECT_FALSE(InJournal("ext-42")) << journal;
    EXPECT_FALSE(FileExists(versionA));
    EXPECT_TRUE(FileExists(versionB)) << "the merge result Word shows stays";
}

// A protected version makes the merge fail: the user hears that a version is protected, and both
// temporary files go, the newer one although the comparison had made it read-only.
TEST_F(CompareFilesTest, AFailedMergeTellsTheUserAndDeletesBothFiles)
{
    bool told = false;
    EXPECT_EQ(0u, RunWord("file-state \"" + Narrow(versionB) + "\" 2 0\nstart\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
        told = Answer(pid, "Could Not Perform Comparison", IDOK);
    })) << journal;
    EXPECT_TRUE(told);
    const int reply = WaitForReply("cmp1", 1000);
    ASSERT_GE(reply, 0);
    EXPECT_EQ("Successful", Element(reply, "Status"));
    EXPECT_TRUE(InJournal("into " + Narrow(versionB) + " refused")) << journal;
    EXPECT_TRUE(InJournal("closed " + Narrow(versionA))) << journal;
    EXPECT_FALSE(FileExists(versionA));
    EXPECT_FALSE(FileExists(versionB));
}

// Version A with two unaccepted tracked changes: the user is asked. No accepts them before the
// merge, so the result shows only the difference between the versions; Yes keeps them, and the
// result shows them besides that difference.
class TrackedChangesInVersionA : public CompareFilesTest {
protected:
    void Check(int answer, bool accepted, const char* resultChanges)
    {
        bool asked = false;
        EXPECT_EQ(0u, RunWord("file-state \"" + Narrow(versionA) + "\" -1 2\nstart\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
            ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
            asked = Answer(pid, "Unaccepted Tracked Changes in Version A", answer);
            EXPECT_TRUE(Answer(pid, kResultCaption, IDOK));
        })) << journal;
        EXPECT_TRUE(asked);
        const size_t merged = journal.find("merged ");
        ASSERT_NE(std::string::npos, merged) << journal;
        EXPECT_EQ(accepted, journal.find("call Document(Version A.doc).AcceptAllRevisions") < merged) << journal;
        EXPECT_TRUE(InJournal("into " + Narrow(versionB) + resultChanges)) << journal;
        EXPECT_FALSE(FileExists(versionA));
    }
};

TEST_F(TrackedChangesInVersionA, AreAcceptedBeforeTheMergeWhenTheUserSaysNo) { Check(IDNO, true, ": 1 tracked changes"); }

TEST_F(TrackedChangesInVersionA, StayInTheResultWhenTheUserSaysYes) { Check(IDYES, false, ": 3 tracked changes"); }

// Word embedded in another application refuses with ERR 1/503 and leaves the files alone.
TEST_F(CompareFilesTest, AnEmbeddedWordRefuses)
{
    bool dialogShown = true;
    EXPECT_EQ(0u, RunWord("start\nembedded \"Report.doc\"\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
        dialogShown = dialogtest::WaitForDialogOf(pid, nullptr, 2500) != nullptr;
        EXPECT_GE(WaitForReply("cmp1", 10000), 0) << "the refusal";
    })) << journal;
    EXPECT_FALSE(dialogShown);
    const int reply = WaitForReply("cmp1", 1000);
    ASSERT_GE(reply, 0);
    EXPECT_EQ("MSG 1 ERR cmp1", java.Record(reply));
    EXPECT_EQ("1", Element(reply, "ErrCat"));
    EXPECT_EQ("503", Element(reply, "ErrNum"));
    EXPECT_EQ("Detect this is an embedded word application", Element(reply, "ErrMsg"));
    EXPECT_FALSE(InJournal("opened ")) << journal;
    EXPECT_FALSE(InJournal("put Application.UserName")) << journal;
    EXPECT_TRUE(FileExists(versionA));
    EXPECT_TRUE(FileExists(versionB));
}

// A second comparison asked for while the first one runs is refused: both would change Word's user
// name. The two requests arrive together; the second is answered with an error while the first
// one's result dialog is still open, its files are left as they were, and the first one finishes.
TEST_F(CompareFilesTest, ASecondRequestWhileAComparisonRunsIsRefused)
{
    const std::wstring versionC = MakeVersion(L"Version C.doc", L"other words");
    const std::wstring versionD = MakeVersion(L"Version D.doc", L"other words, changed");
    bool refusedWhileOpen = false;
    EXPECT_EQ(0u, RunWord("start\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
        ASSERT_TRUE(Send("cmp2", Elements(versionC, versionD)));
        const HWND first = dialogtest::WaitForDialogOf(pid, kResultCaption, 30000);
        ASSERT_NE(nullptr, first);
        refusedWhileOpen = WaitForReply("cmp2", 10000) >= 0;
        dialogtest::Click(first, IDOK);
        EXPECT_TRUE(dialogtest::WaitUntilGone(first));
    })) << journal;
    EXPECT_TRUE(refusedWhileOpen) << "answered while the first comparison's dialog was open";
    const int second = WaitForReply("cmp2", 1000);
    ASSERT_GE(second, 0);
    EXPECT_EQ("MSG 1 ERR cmp2", java.Record(second));
    EXPECT_EQ("1", Element(second, "ErrCat"));
    EXPECT_EQ("503", Element(second, "ErrNum"));
    EXPECT_EQ("Another comparison is in progress", Element(second, "ErrMsg"));
    EXPECT_TRUE(InJournal("merged " + Narrow(versionA) + " into " + Narrow(versionB))) << journal;
    EXPECT_FALSE(InJournal("opened " + Narrow(versionD))) << journal;
    EXPECT_FALSE(InJournal("opened " + Narrow(versionC))) << journal;
    EXPECT_TRUE(IsReadOnly(versionB));
    EXPECT_FALSE(FileExists(versionA));
    EXPECT_TRUE(FileExists(versionC));
    EXPECT_TRUE(FileExists(versionD));
    EXPECT_FALSE(IsReadOnly(versionD));
}

// Closing the progress dialog stops the comparison at its next step without an error message; the
// documents are closed and both temporary files deleted, the newer one although it is read-only.
TEST_F(CompareFilesTest, ClosingTheProgressDialogStopsWithoutAnError)
{
    bool errorShown = true;
    EXPECT_EQ(0u, RunWord("file-state \"" + Narrow(versionA) + "\" -1 2\nstart\n" + WaitForDriver() + "quit\n", [&](DWORD pid) {
        ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
        const HWND question = dialogtest::WaitForDialogOf(pid, "Unaccepted Tracked Changes in Version A", 20000);
        ASSERT_NE(nullptr, question);
        const HWND progress = dialogtest::WaitForDialogOf(pid, "Lumivale v.2 Comparison", 5000);
        ASSERT_NE(nullptr, progress);
        dialogtest::Click(progress, IDCANCEL);
        dialogtest::Click(question, IDYES);
        errorShown = dialogtest::WaitForDialogOf(pid, "Lumivale", 2000) != nullptr ||
                     dialogtest::WaitForDialogOf(pid, kResultCaption, 500) != nullptr;
    })) << journal;
    EXPECT_FALSE(errorShown);
    EXPECT_FALSE(InJournal("merged ")) << journal;
    EXPECT_TRUE(InJournal("closed " + Narrow(versionA))) << journal;
    EXPECT_FALSE(FileExists(versionA));
    EXPECT_FALSE(FileExists(versionB));
}

// While the result dialog is open the user goes on working in Word (the dialog has no owner) and
// the timer goes on too: a tracked document saved twice is announced after each save, each save a
// version of its own (the sequence numbers in the file follow one another), and the Java
// application's questions are answered.
TEST_F(CompareFilesTest, TheTimerRunsWhileTheResultDialogIsOpen)
{
    const std::wstring tracked = folder / L"Notes.doc";
    savetest::MakeDocument(tracked, true);
    const int first = savetest::SequenceNumber(savetest::ReadProperties(tracked));
    ASSERT_GT(first, 0);
    const std::string tag = std::to_string(::GetCurrentProcessId());
    const std::string readyName = "LumivaleCompareReady" + tag, saved1Name = "LumivaleCompareSaved1" + tag,
                      read1Name = "LumivaleCompareRead1" + tag, saved2Name = "LumivaleCompareSaved2" + tag,
                      closedName = "LumivaleCompareClosed" + tag;
    std::vector<lumivale::UniqueHandle> events;
    for (const std::string& name : {readyName, saved1Name, read1Name, saved2Name, closedName}) {
        events.emplace_back(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
        ASSERT_TRUE(events.back());
    }
    const HANDLE ready = events[0].get(), saved1 = events[1].get(), read1 = events[2].get(), saved2 = events[3].get(),
                 closed = events[4].get();
    const std::string notes = "FileVersioned " + Narrow(tracked);
    int afterFirst = 0, afterSecond = 0;
    std::string modified;
    const DWORD exitCode = RunWord(
        "open \"" + Narrow(tracked) + "\"\nsignal " + readyName + "\nwait-dialog \"" + kResultCaption +
            "\" 30000\nedit Notes.doc\nsave Notes.doc\nsignal " + saved1Name + "\nwait-event " + read1Name +
            " 20000\nedit Notes.doc\nsave Notes.doc\nsignal " + saved2Name + "\nwait-event " + closedName + " 30000\n" +
            WaitForDriver() + "quit\n",
        [&](DWORD pid) {
            ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ready, 15000));
            ASSERT_TRUE(Send("cmp1", Elements(versionA, versionB)));
            const HWND dialog = dialogtest::WaitForDialogOf(pid, kResultCaption, 30000);
            ASSERT_NE(nullptr, dialog);
            ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(saved1, 15000)) << "the user's first save";
            EXPECT_TRUE(Heard(notes, 1, 15000)) << "the first save announced while the dialog is open";
            afterFirst = savetest::SequenceNumber(savetest::ReadProperties(tracked));
            ::SetEvent(read1);
            ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(saved2, 15000)) << "the user's second save";
            EXPECT_TRUE(Heard(notes, 2, 15000)) << "the second save announced while the dialog is open";
            afterSecond = savetest::SequenceNumber(savetest::ReadProperties(tracked));
            const std::string request = "REQ [mod]\r\nCommand:IsFileModified\r\nPath:" + Narrow(tracked) + "\r\nEND\r\n";
            ASSERT_EQ(0u, java.Do("send 1 " + WireBytes(request)).rfind("OK", 0));
            const int answer = WaitForReply("mod", 10000);
            if (answer >= 0)
                modified = Element(answer, "IsFileModified");
            EXPECT_TRUE(::IsWindowVisible(dialog)) << "answered while the dialog is open";
            dialogtest::Click(dialog, IDOK);
            ::SetEvent(closed);
            // Word quits once the comparison has ended.
            EXPECT_TRUE(JournalShows(kUserBack, 30000)) << "the comparison's end";
        });
    EXPECT_EQ(0u, exitCode) << journal;
    EXPECT_EQ("False", modified) << "the saved document has no unsaved changes";
    EXPECT_EQ(first + 1, afterFirst);
    EXPECT_EQ(first + 2, afterSecond);
    EXPECT_TRUE(InJournal("merged " + Narrow(versionA) + " into " + Narrow(versionB))) << journal;
}
