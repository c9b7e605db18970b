// TextPlug.dll loaded by the fake Word as Word loads it (by ProgID from its add-in key) against the
// stand-in Java application: the editor registers as "doc", a refused start leaves nothing
// running, and the disconnection closes the connector with the close handshake.
#include <gtest/gtest.h>

#include <windows.h>

#include "AddinHostTest.h"
#include "HostRun.h"
#include "MessageBoxAnswerer.h"
#include "SaveAsPromptTest.h"
#include <shlwapi.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "AisStandInDriver.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FileStore.h"
#include "StragglerDetector.h"
#include "SaveDetectorTestSupport.h"
#include "TextPlugTestSupport.h"
#include "TestSupport.h"
// Whole log lines, level included, as the e-mail add-in's tests match them.
#include "../../mailplug/test/LoggedRun.h"

using fakeoffice::ScriptEvent;
using standin::AisStandIn;

namespace {

using textplugtest::Env;

const wchar_t kAddinKey[] = L"Software\\Microsoft\\Office\\Word\\Addins";
// A script step: the menu the Java application answered is built (its last step shows the toolbar).
const char kMenuBuilt[] = "wait-for \"put CommandBar(Lumivale Toolbar).Visible = True\" 30000\n";

class TextPlugTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module = textplugtest::RegisterTextPlug();
        ASSERT_NE(nullptr, module);
    }
    static void TearDownTestSuite() { textplugtest::UnregisterTextPlug(module); }
    void SetUp() override
    {
        // A refused start sets LoadBehavior 2, as Word does: each test loads the add-in afresh.
        SetLoadBehavior(3);
        ASSERT_TRUE(java.Ok("start"));
    }
    // 3: Word loads the add-in at its start; 0: not at all.
    static void SetLoadBehavior(DWORD behavior)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kAddinKey) + L"\\TextPlug.Vantor").c_str(), 0,
                                                   nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ::RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&behavior), sizeof behavior);
        ::RegCloseKey(key);
    }

    // Runs the fake Word with the script; `whileRunning` runs once Word has started, with Word's
    // process. Returns its exit code, the journal in `journal`.
    template <class F>
    DWORD RunWord(const std::string& script, F whileRunning)
    {
        const std::wstring scriptFile = folder / L"script.txt";
        testsupport::WriteBytes(scriptFile, script);
        const std::wstring output = folder / L"journal.txt";
        const DWORD exitCode = fakeoffice::RunHostProgram(Env(L"FAKE_OFFICE_HOST"), folder / L"WINWORD.EXE",
                                                          L"/script \"" + scriptFile + L"\"", output,
                                                          [&](HANDLE process) { whileRunning(process); });
        journal = testsupport::ReadBytes(output);
        return exitCode;
    }
    DWORD RunWord(const std::string& script)
    {
        return RunWord(script, [](HANDLE) {});
    }

    static HMODULE module;
    testsupport::DataFolder data;
    AisStandIn java;
    testsupport::TempFolder folder{L"textplug"};
    std::string journal;
};
HMODULE TextPlugTest::module = nullptr;

}  // namespace

TEST_F(TextPlugTest, RegistersTheEditorAndClosesTheConnectorAtShutDown)
{
    // Word quits once the connector has registered.
    const ScriptEvent registering;
    ASSERT_EQ(0u, RunWord("new\nwait-event " + registering.name + " 20000\nquit\n", [&](HANDLE) {
        ASSERT_GE(java.WaitFor("ELEM 1 Event EditorRegister", 10000), 0);
        registering.Set();
    })) << journal;
    EXPECT_NE(std::string::npos, journal.find("TextPlug.Vantor OnConnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_NE(std::string::npos, journal.find("put Options.AllowFastSave = False")) << journal;
    EXPECT_NE(std::string::npos, journal.find("OnDisconnection(mode 0) -> 0x00000000")) << journal;
    const int registered = java.WaitFor("ELEM 1 Event EditorRegister", 5000);
    EXPECT_GE(registered, 0);
    EXPECT_GE(java.WaitFor("ELEM 1 EditorFor doc", 2000, registered), 0);
    // The close handshake: the connector's close request reached the Java application.
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000, registered), 0);
}

// Word versions other than 10 and 11 refuse the start: the warning logged, E_FAIL to Word, no
// connector made.
TEST_F(TextPlugTest, UnsupportedVersionsRefuseTheStartWithNothingLeftRunning)
{
    for (const char* version : {"9.0", "12.0"}) {
        SCOPED_TRACE(version);
        SetUp();
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\nlogger.file=addin.log\nlogger.level=WARN\n"));
        // The wait is a time: a connector left running would reach the Java application in it.
        EXPECT_EQ(2u, RunWord(std::string("version ") + version + "\nnew\nwait 500\nquit\n")) << journal;
        EXPECT_TRUE(maillog::HasLine(data.Read(L"addin.log"), "WARN", std::string("Unsupported Office version: '") + version + "'", ""))
            << data.Read(L"addin.log");
        EXPECT_NE(std::string::npos, journal.find("TextPlug.Vantor OnConnection(mode 1) -> 0x80004005")) << journal;
        EXPECT_LT(java.WaitFor("MSG 1 REQ", 1000), 0) << "no connector may reach the Java application";
    }
}

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A path as the stand-in writes it in its reports and reads it in its commands.
std::string Escaped(const std::wstring& path)
{
    std::string escaped;
    for (const char c : Narrow(path))
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

// The stand-in's answer to every request: a menu (a popup item and a toolbar item) for the file.
std::string MenuReply(const std::wstring& file)
{
    return "on * 0 RPY [$N]\\r\\nFileName:" + Escaped(file) +
           "\\r\\nItem1:menu.vantor|track.untrack.file|||&Track this file|Track it|true|true|\\r\\n"
           "Item2:toolbar.vantor|cmd.tool|x|101|&Tool|Tool tip|true|false|\\r\\nEND\\r\\n";
}

}  // namespace

// The user unloads the add-in and loads it again (connection mode 0): the first connection is closed
// with the handshake, nothing of the add-in reacts in between, and the second one announces the
// open documents and builds the menu the Java application answers with.
TEST_F(TextPlugTest, ReconnectAfterStartupAnnouncesOpenDocumentsAndBuildsTheMenu)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    const std::wstring report = folder / L"Report.doc";
    savetest::MakeDocument(report, true);
    ASSERT_TRUE(java.Ok(MenuReply(report)));
    // The wait after the click is a time: the unloaded add-in's timer ticks in it, and nothing may
    // react. Word quits once the second connection has announced the document and built its menu.
    const ScriptEvent announced;
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(report) + "\"\n" + kMenuBuilt + "disconnect\nfire DocumentChange\nclick 224\nwait 300\n"
                          "connect\nwait-event " + announced.name + " 30000\n"
                          "wait-for \"put CommandBar(Lumivale Toolbar).Visible = True\" 30000 2\nquit\n",
                          [&](HANDLE) {
                              ASSERT_GE(java.WaitFor("ELEM 2 Event FileOpened", 30000), 0);
                              announced.Set();
                          }))
        << journal;
    EXPECT_NE(std::string::npos, journal.find("OnDisconnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_NE(std::string::npos, journal.find("OnConnection(mode 0) -> 0x00000000")) << journal;
    EXPECT_NE(std::string::npos, journal.find("event Application.DocumentChange() [no sink]")) << journal;
    EXPECT_NE(std::string::npos, journal.find("Click(Control(224 Built-in 224), &False) [no sink]")) << journal;
    // The second connection's menu: the popup and the toolbar with the items of the reply.
    const size_t reconnected = journal.find("OnConnection(mode 0)");
    EXPECT_NE(std::string::npos, journal.find("&Track this file", reconnected)) << journal;
    EXPECT_NE(std::string::npos, journal.find("Lumivale Toolbar", reconnected)) << journal;

    const int first = java.WaitFor("ELEM 1 Event EditorRegister", 5000);
    ASSERT_GE(first, 0);
    const int closed = java.WaitFor("ELEM 1 AIP Close", 5000, first);
    ASSERT_GE(closed, 0);
    const int second = java.WaitFor("ELEM 2 Event EditorRegister", 5000, closed);
    ASSERT_GE(second, 0);
    const int opened = java.WaitFor("ELEM 2 Event FileOpened", 5000, second);
    ASSERT_GE(opened, 0);
    EXPECT_GE(java.WaitFor("ELEM 2 Path " + Escaped(report), 2000, opened), 0);
    EXPECT_GE(java.WaitFor("ELEM 2 AIP Close", 5000, opened), 0);
}

// A start that fails at a step takes back what the steps before it started: Word gets E_FAIL, no
// sink answers Word's events or the intercepted controls, a connector that began is closed, and
// the host ends normally (no timer or thread is left to run inside the unloaded add-in).
TEST_F(TextPlugTest, AStartThatFailsAtAnyStepLeavesNothingBehind)
{
    const struct {
        const char* step;
        const char* member;
    } cases[] = {
        {"fast saves off", "Options"},
        {"the version check", "Version"},
        {"the intercepted controls", "CommandBars"},
        {"the menu reset", "CustomizationContext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        SetUp();
        const size_t before = java.Mark();
        // Once the first start's connector has registered, the add-in is loaded again by the user
        // (mode 0) while Word answers the member with a failure. The wait after it is a time: a
        // timer or thread left running would act in it.
        const ScriptEvent registered;
        EXPECT_EQ(2u, RunWord(std::string("new\nwait-event ") + registered.name + " 20000\ndisconnect\nfail Application " + c.member +
                                  " 0x80004005\nconnect\nwait 800\nfire DocumentChange\nclick 748\nclick 2188\nquit\n",
                              [&](HANDLE) {
                                  const int accepted = java.WaitFor("ACCEPT ", 10000, before);
                                  ASSERT_GE(accepted, 0);
                                  ASSERT_GE(java.WaitFor("ELEM " + java.Record(accepted).substr(7) + " Event EditorRegister", 10000, before), 0);
                                  registered.Set();
                              }))
            << journal;
        const size_t failed = journal.find("TextPlug.Vantor OnConnection(mode 0) -> 0x80004005");
        ASSERT_NE(std::string::npos, failed) << journal;
        EXPECT_NE(std::string::npos, journal.find("DocumentChange() [no sink]", failed)) << journal;
        EXPECT_NE(std::string::npos, journal.find("Control(748 Save &As...), &False) [no sink]", failed)) << journal;
        EXPECT_NE(std::string::npos, journal.find("Control(2188 &Mail Recipient (as Attachment)...), &False) [no sink]", failed)) << journal;
        EXPECT_EQ(std::string::npos, journal.find("OnDisconnection(mode 0)")) << journal;
        // Every connection the add-in opened is gone again.
        for (const std::string& accepted : java.Records("ACCEPT ", before))
            EXPECT_GE(java.WaitFor("GONE " + accepted.substr(7), 5000, before), 0) << accepted;
    }
}

// What the before-save handling writes into "SavePending", seen in the file Word then writes: the
// save detector makes a new version for "Successor", a fresh lineage for "New", and only the stamp
// for "Current".
TEST_F(TextPlugTest, TheSavePendingDecisionLandsInTheSavedFile)
{
    enum Outcome { SameVersion, NewVersion, NewLineage, StaysUntracked };
    const struct {
        const char* what;
        bool tracked;
        const char* savePending;
        bool trackOnFirstSave;
        const char* edits;
        Outcome outcome;
    } cases[] = {
        {"tracked and modified", true, "", true, "edit\n", NewVersion},
        {"tracked without changes", true, "", true, "", SameVersion},
        {"untracked, tracking on first save", false, "", true, "edit\n", NewLineage},
        {"untracked, no tracking on first save", false, "", false, "edit\n", StaysUntracked},
        {"a comparison's result (\"Merge\")", true, "Merge", true, "edit\n", SameVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
        ASSERT_TRUE(data.Write(L"user_prefs.properties", c.trackOnFirstSave ? "track_files_on_first_save=true\r\n"
                                                                              : "track_files_on_first_save=false\r\n"));
        const std::wstring doc = folder / L"Plan.doc";
        ::DeleteFileW(doc.c_str());
        savetest::MakeDocument(doc, c.tracked, lumivale::Widen(c.savePending));
        const lumivale::Properties before = savetest::ReadProperties(doc);
        // The open's and the save's handling run within Word's events; the document is closed once
        // the open document has taken the saved file's metadata (its "SavePending" gone again).
        ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\n" + c.edits +
                              "save\nwait-for \"call DocumentProperty(SavePending).Delete()\"\nclose\nquit\n"))
            << journal;
        const lumivale::Properties after = savetest::ReadProperties(doc);
        EXPECT_EQ(L"<absent>", savetest::Value(after, L"SavePending")) << "the save detector consumed it";
        switch (c.outcome) {
        case SameVersion:
            EXPECT_EQ(savetest::VersionId(before), savetest::VersionId(after)) << journal;
            break;
        case NewVersion:
            EXPECT_NE(savetest::VersionId(before), savetest::VersionId(after));
            EXPECT_EQ(savetest::SequenceNumber(before) + 1, savetest::SequenceNumber(after));
            break;
        case NewLineage:
            EXPECT_NE(L"", savetest::VersionId(after));
            EXPECT_EQ(1, savetest::SequenceNumber(after));
            break;
        case StaysUntracked:
            EXPECT_EQ(L"", savetest::VersionId(after));
            break;
        }
    }
}

// Send To as attachment: a tracked document with unsaved changes is refused with the message and
// the send cancelled, and nothing is written (neither the file nor the document's saved state);
// one without changes is sent by Word. Either way the document's Saved state is what it was. The
// message box needs a display (without one Wine returns from it at once, unseen).
TEST_F(TextPlugTest, SendingAModifiedTrackedDocumentAsAttachmentIsRefused)
{
    const struct {
        const char* what;
        const char* edits;
        bool refused;
    } cases[] = {
        {"with unsaved changes", "edit\n", true},
        {"without unsaved changes", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
        const std::wstring doc = folder / L"Memo.doc";
        ::DeleteFileW(doc.c_str());
        savetest::MakeDocument(doc, true);
        const std::string before = testsupport::ReadBytes(doc);
        std::vector<std::wstring> boxes;
        {
            dialogtest::MessageBoxAnswerer answerer(L"Lumivale Document");
            // The open and the click (the message box included) are handled within Word's events.
            ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\n" + c.edits + "click 2188\nquit\n")) << journal;
            boxes = answerer.Texts();
        }
        const size_t clicked = journal.find("event Control(2188");
        ASSERT_NE(std::string::npos, clicked) << journal;
        EXPECT_EQ(before, testsupport::ReadBytes(doc)) << "the file is not written";
        if (c.refused) {
            EXPECT_EQ(std::vector<std::wstring>{L"You must first save this document before you can send it."}, boxes);
            EXPECT_NE(std::string::npos, journal.find("), &True)", clicked)) << journal;
            EXPECT_EQ(std::string::npos, journal.find("built-in command 2188 ran")) << journal;
            EXPECT_EQ(std::string::npos, journal.find("put Document(Memo.doc).Saved = True")) << "still unsaved: " << journal;
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_NE(std::string::npos, journal.find("built-in command 2188 ran")) << journal;
            EXPECT_EQ(std::string::npos, journal.find("put Document(Memo.doc).Saved = False")) << journal;
        }
    }
}

// A click on one of Word's commands that rebuild the toolbars makes the add-in take its toolbar
// down and ask for the menu again, which builds it anew; Word's command still runs.
TEST_F(TextPlugTest, ToolbarCommandsRebuildTheAddinToolbar)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    const std::wstring doc = folder / L"Plan.doc";
    savetest::MakeDocument(doc, true);
    ASSERT_TRUE(java.Ok(MenuReply(doc)));
    // Word quits once the toolbar is shown again (the second time).
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\n" + kMenuBuilt +
                          "click 224\nwait-for \"put CommandBar(Lumivale Toolbar).Visible = True\" 30000 2\nquit\n"))
        << journal;
    const size_t clicked = journal.find("click Control(224");
    ASSERT_NE(std::string::npos, clicked) << journal;
    EXPECT_NE(std::string::npos, journal.find("built-in command 224 ran", clicked)) << journal;
    const size_t deleted = journal.find("CommandBar(Lumivale Toolbar).Delete", clicked);
    EXPECT_NE(std::string::npos, deleted) << journal;
    EXPECT_NE(std::string::npos, journal.find("Add(\"Lumivale Toolbar\"", deleted)) << journal;
}

// SetFileProperties, forced: the received metadata goes into the document, and the save that
// follows is the add-in's own (its saving flag, or its Save As dialog under the prompt, which
// Word answers with a new name). Neither save gets a version of its own: the saved file carries the
// received version, and the Java application hears "FileVersioned" for it, with "PreventAdoption"
// = "true" when the prompt marked it (the mark must survive the before-save handling).
TEST_F(TextPlugTest, TheAddinsOwnSavesKeepTheReceivedVersion)
{
    const struct {
        const char* what;
        bool prompt;
        const wchar_t* savedAs;
    } cases[] = {
        {"the add-in saves the document itself", false, L"Draft.doc"},
        {"the add-in's Save As dialog", true, L"Draft copy.doc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
        const std::wstring doc = folder / L"Draft.doc";
        const std::wstring saved = folder / c.savedAs;
        ::DeleteFileW(doc.c_str());
        ::DeleteFileW(saved.c_str());
        savetest::MakeDocument(doc, true);
        const size_t mark = java.Mark();
        std::string conn;
        // Word quits once the Java application has heard of the save.
        const ScriptEvent heard;
        ASSERT_EQ(0u, RunWord("answer-save-as \"" + Narrow(saved) + "\"\nopen \"" + Narrow(doc) + "\"\nwait-event " + heard.name +
                                  " 30000\nquit\n",
                              [&](HANDLE) {
                                  const int accepted = java.WaitFor("ACCEPT ", 10000, mark);
                                  ASSERT_GE(accepted, 0);
                                  conn = java.Record(accepted).substr(7);
                                  ASSERT_GE(java.WaitFor("ELEM " + conn + " Event FileOpened", 10000, mark), 0);
                                  ASSERT_TRUE(java.Ok(fakeoffice::SetPropertiesRequest(Narrow(doc), c.prompt)));
                                  ASSERT_GE(java.WaitFor("ELEM " + conn + " Event FileVersioned", 10000, mark), 0);
                                  heard.Set();
                              }))
            << journal;
        EXPECT_EQ(c.prompt, journal.find("Save As dialog answered " + Narrow(saved)) != std::string::npos) << journal;
        ASSERT_TRUE(java.Sync());
        const std::vector<std::string> versioned = java.MessageWith({"Event FileVersioned", "Path " + Escaped(saved)}, mark);
        ASSERT_FALSE(versioned.empty()) << journal;
        EXPECT_EQ(c.prompt, std::find(versioned.begin(), versioned.end(), "PreventAdoption true") != versioned.end())
            << "the prompt's mark is what the Java application hears";
        const lumivale::Properties after = savetest::ReadProperties(saved);
        EXPECT_EQ(L"<absent>", savetest::Value(after, L"SavePending")) << "the save detector consumed it";
        EXPECT_EQ(L"v-z", savetest::Value(after, L"Lumivale VersionId.Z")) << "the received version, no new one";
        EXPECT_EQ(L"4", savetest::Value(after, L"Lumivale SequenceNumber.Z"));
    }
}

// A tracked document last saved by a program that does not keep the tracking metadata (its last
// author no longer matches the marker) is a straggler. While another program holds it open for
// reading only, nobody can restamp the file, and Word opens it read-only: the add-in restamps the
// open document once instead. The Java application reads the new version (the tripwire of the
// file's contents) from the document, which still counts as unchanged; the file stays as it was.
TEST_F(TextPlugTest, AStragglerOpenedReadOnlyIsRestampedInTheDocument)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    const std::wstring doc = folder / L"Old.doc";
    savetest::MakeDocument(doc, true);
    std::wstring tripwire;
    {
        lumivale::DocfileProperties file(doc, false);
        lumivale::StragglerDetector(&file).Commit();
        file.SetProperty(lumivale::keys::LastSavedBy, L"Another Program");
        tripwire = lumivale::StragglerDetector(&file).ComputeTripwire();
    }
    const lumivale::Properties before = savetest::ReadProperties(doc);
    const lumivale::UniqueFile reader(::CreateFileW(doc.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    const std::string request = "\\r\\nPath:" + Escaped(doc) + "\\r\\nEND\\r\\n";
    std::string version, modified;
    // Word quits once the Java application has both answers.
    const ScriptEvent answered;
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\" read-only\nwait-event " + answered.name + " 30000\nquit\n", [&](HANDLE) {
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
        ASSERT_TRUE(java.Ok("send last REQ [Props]\\r\\nCommand:GetFileProperties" + request));
        const int answer = java.WaitFor("ELEM 1 Lumivale\\x20VersionId", 2000, java.WaitFor("MSG 1 RPY Props", 2000));
        if (answer >= 0)
            version = java.Record(answer).substr(java.Record(answer).rfind(' ') + 1);
        ASSERT_TRUE(java.Ok("send last REQ [Modified]\\r\\nCommand:IsFileModified" + request));
        const int changed = java.WaitFor("ELEM 1 IsFileModified", 2000);
        if (changed >= 0)
            modified = java.Record(changed);
        answered.Set();
    })) << journal;
    EXPECT_NE(std::string::npos, journal.find("opened " + Narrow(doc) + " read-only")) << journal;
    EXPECT_EQ(Narrow(tripwire), version) << journal;
    EXPECT_EQ("ELEM 1 IsFileModified False", modified) << journal;
    EXPECT_EQ(1u, Count(journal, "Add(\"Lumivale VersionId.")) << "restamped once: " << journal;
    EXPECT_EQ(savetest::VersionId(before), savetest::VersionId(savetest::ReadProperties(doc))) << "the file is not written";
}

namespace {

// What the windows standing in for the mail client and Word were told: WM_ACTIVATE with the other
// window as the one losing or gaining the activation.
struct ActivationSeen {
    HWND mail = nullptr;
    HWND word = nullptr;
    bool mailDeactivatedForWord = false;
    bool wordActivatedFromMail = false;
};
ActivationSeen g_activation;

LRESULT CALLBACK RecordingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ACTIVATE) {
        const HWND other = reinterpret_cast<HWND>(lParam);
        if (window == g_activation.mail && LOWORD(wParam) == WA_INACTIVE && other == g_activation.word)
            g_activation.mailDeactivatedForWord = true;
        if (window == g_activation.word && LOWORD(wParam) == WA_ACTIVE && other == g_activation.mail)
            g_activation.wordActivatedFromMail = true;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window of the class, titled so.
lumivale::UniqueWindow MakeWindow(const wchar_t* className, const wchar_t* title)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = RecordingWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    ::RegisterClassW(&windowClass);
    return lumivale::UniqueWindow(::CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                                    nullptr, ::GetModuleHandleW(nullptr), nullptr));
}

}  // namespace

// Word 2002 as the mail client's message editor: when a tracked document becomes active while the
// mail client's window (class "rctrl_renwnd32", exactly) is in front, the add-in hands the
// activation over to Word's own window ("OpusApp", titled after the document). Other classes and
// other Word versions leave the windows alone. (Window classes are one per name without regard to
// case within a process, so a case variant cannot be told apart here.)
TEST_F(TextPlugTest, MailEditorWindowClass)
{
    const struct {
        const wchar_t* mailClass;
        const char* version;
        bool handedOver;
    } cases[] = {
        {L"rctrl_renwnd32", "10.0", true},
        {L"rctrl_renwnd32", "11.0", false},
        {L"rctrl_renwnd3", "10.0", false},
        {L"rctrl_renwnd32x", "10.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.mailClass) + " with Word " + c.version);
        SetUp();
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
        const std::wstring doc = folder / L"Letter.doc";
        ::DeleteFileW(doc.c_str());
        savetest::MakeDocument(doc, true);
        g_activation = ActivationSeen();
        const lumivale::UniqueWindow word = MakeWindow(L"OpusApp", L"Letter.doc - Microsoft Word");
        const lumivale::UniqueWindow mail = MakeWindow(c.mailClass, L"Inbox");
        ASSERT_TRUE(word && mail);
        g_activation.word = word.get();
        g_activation.mail = mail.get();
        ::SetForegroundWindow(mail.get());
        // The add-in hands the activation over within Word's DocumentChange, with messages sent to
        // these windows, which this process answers before the event returns.
        ASSERT_EQ(0u, RunWord(std::string("version ") + c.version + "\nopen \"" + Narrow(doc) + "\"\nfire DocumentChange\nquit\n",
                              [&](HANDLE process) {
                                  // The add-in sends to these windows: they answer until Word ends.
                                  while (::MsgWaitForMultipleObjects(1, &process, FALSE, 30000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
                                      MSG message;
                                      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                                          ::DispatchMessageW(&message);
                                  }
                              }))
            << journal;
        EXPECT_EQ(c.handedOver, g_activation.mailDeactivatedForWord);
        EXPECT_EQ(c.handedOver, g_activation.wordActivatedFromMail);
        if (c.handedOver) {
            EXPECT_NE(std::string::npos, journal.find("get Window(Letter.doc).Caption")) << journal;
        }
    }
}

// A document's life in Word with the add-in, on a .doc that LibreOffice wrote, tracked: opened,
// edited, saved and closed. The Java application hears "FileOpened", "FileVersioned" (the save made
// a new version in the file) and "FileClosed", each for the document's path, in this order.
TEST_F(TextPlugTest, ADocumentsLifeFromOpenToClose)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    const std::wstring doc = folder / L"Minutes.doc";
    ASSERT_TRUE(::CopyFileW((Env(L"DOCFILE_FIXTURES") + L"\\lo-doc-untracked-3.doc").c_str(), doc.c_str(), FALSE));
    {
        // Tracked by the system's own metadata code, as an add-in tracks it.
        lumivale::DocfileProperties file(doc, false);
        lumivale::FileStore store(file);
        store.StartTracking();
        store.Store(file);
    }
    const lumivale::Properties before = savetest::ReadProperties(doc);
    ASSERT_NE(L"", savetest::VersionId(before));
    // The user closes the document once the Java application has heard of its save, and Word quits
    // once it has heard of the close.
    const ScriptEvent versionedHeard, closedHeard;
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\nedit\nsave\nwait-event " + versionedHeard.name + " 30000\nclose\nwait-event " +
                              closedHeard.name + " 30000\nquit\n",
                          [&](HANDLE) {
                              const int saved = java.WaitFor("ELEM 1 Event FileVersioned", 20000);
                              ASSERT_GE(saved, 0);
                              versionedHeard.Set();
                              ASSERT_GE(java.WaitFor("ELEM 1 Event FileClosed", 20000, saved), 0);
                              closedHeard.Set();
                          }))
        << journal;
    const std::string path = "ELEM 1 Path " + Escaped(doc);
    const int opened = java.WaitFor("ELEM 1 Event FileOpened", 5000);
    ASSERT_GE(opened, 0);
    EXPECT_GE(java.WaitFor(path, 1000, opened), 0);
    const int versioned = java.WaitFor("ELEM 1 Event FileVersioned", 5000, opened);
    ASSERT_GE(versioned, 0);
    EXPECT_GE(java.WaitFor(path, 1000, versioned), 0);
    const int closed = java.WaitFor("ELEM 1 Event FileClosed", 5000, versioned);
    ASSERT_GE(closed, 0) << journal;
    EXPECT_GE(java.WaitFor(path, 1000, closed), 0);
    const lumivale::Properties after = savetest::ReadProperties(doc);
    EXPECT_NE(savetest::VersionId(before), savetest::VersionId(after));
    EXPECT_EQ(savetest::SequenceNumber(before) + 1, savetest::SequenceNumber(after));
    EXPECT_EQ(L"<absent>", savetest::Value(after, L"SavePending"));
}

namespace {

class TextPlugSaveAsPromptTest : public fakeoffice::SaveAsPromptTest {
protected:
    TextPlugSaveAsPromptTest() : SaveAsPromptTest({L"WINWORD.EXE", L"Word", L"TextPlug.Vantor"}, L".doc") {}
    static void SetUpTestSuite() { RegisterAddin(L"TEXTPLUG_DLL"); }
    static void TearDownTestSuite() { UnregisterAddin(); }
};

}  // namespace

// The user's Save As on a document goes through the add-in's prompt when it is tracked.
TEST_F(TextPlugSaveAsPromptTest, TheUsersSaveAsIsAnsweredThroughThePrompt) { RunSaveAsPromptCases(); }

// SetFileProperties' Save As prompt saves the document the request names, whichever is active, and
// nothing when it was closed meanwhile.
TEST_F(TextPlugSaveAsPromptTest, ThePromptSavesTheNamedDocument) { RunPromptTargetCases(); }

// The user's Save As on an unchanged tracked document leaves it unchanged, whatever comes of it.
TEST_F(TextPlugSaveAsPromptTest, SaveAsOnAnUnchangedDocumentLeavesItUnchanged) { RunUnchangedSaveAsCases(); }

namespace {

// The log file's lines (without their line ends).
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Whether a whole line of the log matches the pattern (level and message included).
bool LogHasLine(const std::string& log, const std::string& pattern)
{
    const std::regex line(pattern);
    for (const std::string& l : Lines(log))
        if (std::regex_match(l, line))
            return true;
    return false;
}

const char kLogLinePrefix[] = R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} ERROR \[\d+:\d+\] .+ - )";

}  // namespace

// A hardware fault inside the click on one of the add-in's own buttons (the control Word hands over
// is broken: reading its methods faults) becomes an exception that the click's guard logs; Word keeps running, and the
// next click reaches the Java application.
TEST_F(TextPlugTest, AFaultInsideAClickOnTheAddinsButtonIsLoggedAndWordKeepsRunning)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\nlogger.file=addin.log\r\nlogger.level=ERROR\r\n"));
    const std::wstring doc = folder / L"Clicked.doc";
    savetest::MakeDocument(doc, true);
    ASSERT_TRUE(java.Ok(MenuReply(doc)));
    // The stand-in's reports are marked once the faulting click is over; the next click's reading
    // of the active document waits for that mark.
    const std::string faultedName = "LumivaleTextPlugTestFaulted" + std::to_string(::GetCurrentProcessId());
    const std::string markedName = "LumivaleTextPlugTestMarked" + std::to_string(::GetCurrentProcessId());
    const lumivale::UniqueHandle faulted(::CreateEventA(nullptr, FALSE, FALSE, faultedName.c_str()));
    const lumivale::UniqueHandle marked(::CreateEventA(nullptr, TRUE, FALSE, markedName.c_str()));
    ASSERT_TRUE(faulted && marked);
    size_t mark = 0;
    // Word quits once the click after the fault has reached the Java application.
    const ScriptEvent invoked;
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\n" + kMenuBuilt +
                          "click Lumivale.1 faulting\necho after the fault\nsignal " + faultedName + "\nhold Application ActiveDocument " +
                              markedName + "\nclick Lumivale.1\nwait-event " + invoked.name + " 20000\nquit\n",
                          [&](HANDLE) {
                              const bool signalled = ::WaitForSingleObject(faulted.get(), 20000) == WAIT_OBJECT_0;
                              if (signalled && java.Sync())
                                  mark = java.Mark();
                              ::SetEvent(marked.get());
                              ASSERT_TRUE(signalled) << "the script never came past the faulting click";
                              ASSERT_GE(java.WaitFor("ELEM 1 Event MenuInvoke", 10000, mark), 0);
                              invoked.Set();
                          }))
        << journal;
    ASSERT_NE(0u, mark);
    const std::string log = data.Read(L"addin.log");
    EXPECT_TRUE(LogHasLine(log, std::string(kLogLinePrefix) +
                                    R"(caught std::exception at .*VantorAddinUI\.cpp, line \d+ - Win32 exception 0xc0000005 at address 0x[0-9a-f]{8,16})"))
        << log;
    const size_t after = journal.find("after the fault");
    ASSERT_NE(std::string::npos, after) << journal;
    EXPECT_NE(std::string::npos, journal.find("host ended", after)) << journal;
    EXPECT_NE(std::string::npos, journal.find("held until " + markedName, after)) << journal;
    ASSERT_TRUE(java.Sync());
    // The faulting click asked nothing of the Java application; the click after it, once.
    size_t before = 0, afterwards = 0;
    for (int at = java.WaitFor("ELEM 1 Event MenuInvoke", 0); at >= 0; at = java.WaitFor("ELEM 1 Event MenuInvoke", 0, at + 1))
        if (java.Element(at, "ID") == "track.untrack.file")
            ++(static_cast<size_t>(at) < mark ? before : afterwards);
    EXPECT_EQ(0u, before) << "the faulting click";
    EXPECT_EQ(1u, afterwards) << "the click after the fault";
}

// Closing the last document while the Normal template has unsaved changes: Word tells of the
// change of document (the fake Word only when told to), the add-in takes its menu out of the
// template before it saves it (the template must not keep the add-in's controls), then asks the
// Java application for the menu again.
TEST_F(TextPlugTest, ClosingTheLastDocumentSavesAChangedNormalTemplateWithoutTheMenu)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    const std::wstring doc = folder / L"Last.doc";
    savetest::MakeDocument(doc, true);
    ASSERT_TRUE(java.Ok(MenuReply(doc)));
    // Word quits once the Java application was asked for the menu again.
    const ScriptEvent askedAgain;
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\n" + kMenuBuilt + "template-changed\n"
                          "echo closing\nclose\nfire DocumentChange\nwait-event " + askedAgain.name + " 20000\nquit\n",
                          [&](HANDLE) {
                              const int atOpen = java.WaitFor("ELEM 1 Event MenuShow", 20000);
                              ASSERT_GE(atOpen, 0);
                              ASSERT_GE(java.WaitFor("ELEM 1 Event MenuShow", 20000, static_cast<size_t>(atOpen + 1)), 0);
                              askedAgain.Set();
                          }))
        << journal;
    const size_t closing = journal.find("closing");
    ASSERT_NE(std::string::npos, closing) << journal;
    const size_t menuGone = journal.find("call Control(Lumiva&le).Delete", closing);
    const size_t saved = journal.find("call Template(Normal.dot).Save", closing);
    ASSERT_NE(std::string::npos, menuGone) << journal;
    ASSERT_NE(std::string::npos, saved) << journal;
    EXPECT_LT(menuGone, saved) << journal;
    EXPECT_EQ(std::string::npos, journal.find("Lumiva&le", saved)) << "nothing of the menu is made before the save: " << journal;
    // The menu is asked for again, for no document: after the request of the open, which names
    // the document, exactly one more, which names none.
    ASSERT_TRUE(java.Sync());
    const int atOpen = java.WaitFor("ELEM 1 Event MenuShow", 0);
    ASSERT_GE(atOpen, 0);
    EXPECT_EQ("Last.doc", java.Element(atOpen, "File1"));
    const int again = java.WaitFor("ELEM 1 Event MenuShow", 0, atOpen + 1);
    ASSERT_GE(again, 0) << "the menu was not asked for again";
    EXPECT_EQ("<none>", java.Element(again, "Root"));
    EXPECT_EQ("<none>", java.Element(again, "File1"));
    EXPECT_LT(java.WaitFor("ELEM 1 Event MenuShow", 0, again + 1), 0) << "asked for once";
}

// The Save As prompt of SetFileProperties, given up: a cancel of Word's Save As dialog, or a dialog
// that fails five times in a row (each failure shown to the user), puts the document's metadata and
// its unchanged state back; a dialog that fails twice and then saves keeps the received metadata in
// the copy.
TEST_F(TextPlugTest, APromptedSaveAsThatIsGivenUpPutsTheDocumentBack)
{
    const struct {
        const char* what;
        const char* answers;
        bool saved;
        int failures;
    } cases[] = {
        {"cancelled", "answer-save-as cancel\n", false, 0},
        {"five failures", "answer-save-as error \"Bad name\"\nanswer-save-as error \"Bad name\"\nanswer-save-as error \"Bad name\"\n"
                          "answer-save-as error \"Bad name\"\nanswer-save-as error \"Bad name\"\n",
         false, 5},
        {"two failures, then a name", "answer-save-as error \"Bad name\"\nanswer-save-as error \"Bad name\"\nanswer-save-as COPY\n", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\nlogger.file=addin.log\r\nlogger.level=ERROR\r\n"));
        ::DeleteFileW(data.File(L"addin.log").c_str());
        const std::wstring doc = folder / L"Kept.doc";
        const std::wstring copy = folder / L"Kept copy.doc";
        ::DeleteFileW(doc.c_str());
        ::DeleteFileW(copy.c_str());
        savetest::MakeDocument(doc, true);
        const std::wstring version = savetest::VersionId(savetest::ReadProperties(doc));
        std::string answers = c.answers;
        const size_t name = answers.find("COPY");
        if (name != std::string::npos)
            answers.replace(name, 4, "\"" + Narrow(copy) + "\"");
        const std::string request = "\\r\\nPath:" + Escaped(doc) + "\\r\\nEND\\r\\n";
        const size_t mark = java.Mark();
        std::string modified, properties;
        // Word quits once the Java application has both answers.
        const ScriptEvent answered;
        ASSERT_EQ(0u, RunWord(answers + "open \"" + Narrow(doc) + "\"\nwait-event " + answered.name + " 30000\nquit\n", [&](HANDLE) {
            const int accepted = java.WaitFor("ACCEPT ", 10000, mark);
            ASSERT_GE(accepted, 0);
            const std::string conn = java.Record(accepted).substr(7);
            ASSERT_GE(java.WaitFor("ELEM " + conn + " Event FileOpened", 10000, mark), 0);
            ASSERT_TRUE(java.Ok(fakeoffice::SetPropertiesRequest(Narrow(doc))));
            ASSERT_GE(java.WaitFor("MSG " + conn + " RPY Set", 5000, mark), 0);
            ASSERT_TRUE(java.Ok("send last REQ [Modified]\\r\\nCommand:IsFileModified" + request));
            const int changed = java.WaitFor("ELEM " + conn + " IsFileModified", 5000, mark);
            if (changed >= 0)
                modified = java.Record(changed).substr(5 + conn.size() + 1);
            ASSERT_TRUE(java.Ok("send last REQ [Props]\\r\\nCommand:GetFileProperties" + request));
            const int answer = java.WaitFor("ELEM " + conn + " Lumivale\\x20VersionId", 5000, java.WaitFor("MSG " + conn + " RPY Props", 5000, mark));
            if (answer >= 0)
                properties = java.Record(answer).substr(5 + conn.size() + 1);
            answered.Set();
        })) << journal;
        EXPECT_EQ(static_cast<size_t>(c.failures), Count(journal, "Save As dialog failed: Bad name")) << journal;
        const std::string log = data.Read(L"addin.log");
        EXPECT_EQ(c.failures == 5, LogHasLine(log, std::string(kLogLinePrefix) + "Word's Save As dialog failed 5 times; taken as cancelled")) << log;
        if (c.saved) {
            ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(copy.c_str())) << journal;
            EXPECT_EQ(L"v-z", savetest::Value(savetest::ReadProperties(copy), L"Lumivale VersionId.Z"));
        } else {
            EXPECT_EQ("IsFileModified False", modified) << "the document's unchanged state is back";
            EXPECT_EQ(std::string::npos, properties.find(".Z ")) << properties;
            EXPECT_EQ(" " + Narrow(version), properties.substr(properties.rfind(' '))) << "its metadata is back: " << properties;
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(copy.c_str()));
        }
    }
}

// A click that reaches the intercepted controls' sink for a command the add-in does not handle is
// logged as such; Word's own command still runs.
TEST_F(TextPlugTest, AnInterceptedClickForAnUnknownCommandIsLogged)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\nlogger.file=addin.log\r\nlogger.level=ERROR\r\n"));
    // The click's handling, its log line included, runs within the click.
    ASSERT_EQ(0u, RunWord("new\nclick 224 passing 3\nquit\n")) << journal;
    EXPECT_NE(std::string::npos, journal.find("built-in command 224 ran")) << journal;
    const std::string log = data.Read(L"addin.log");
    EXPECT_TRUE(LogHasLine(log, std::string(kLogLinePrefix) + R"(caught std::exception at .*, line \d+ - unhandled command)")) << log;
}

// Only connection modes 0 and 1 start the add-in, and only removal modes 0 and 1 stop it: a
// disconnection in mode 3 leaves it running (its sinks answer, one registration), a connection in
// mode 2 after the user unloaded it starts nothing, and each answers Word with S_OK.
TEST_F(TextPlugTest, ConnectionAndRemovalModesTwoAndThreeChangeNothing)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    // The modes are tried once the start's connector has registered. The last wait is a time: a
    // start that should not have been would register in it.
    const ScriptEvent registered;
    ASSERT_EQ(0u, RunWord("new\nwait-event " + registered.name + " 20000\ndisconnect 3\nclick 224\ndisconnect 2\necho still running\n"
                          "click 224\ndisconnect\nconnect 2\nconnect 3\necho not started\nclick 224\nfire DocumentChange\nwait 500\nquit\n",
                          [&](HANDLE) {
                              ASSERT_GE(java.WaitFor("ELEM 1 Event EditorRegister", 10000), 0);
                              registered.Set();
                          }))
        << journal;
    for (const char* call : {"OnDisconnection(mode 3) -> 0x00000000", "OnDisconnection(mode 2) -> 0x00000000",
                             "OnDisconnection(mode 1) -> 0x00000000", "OnConnection(mode 2) -> 0x00000000",
                             "OnConnection(mode 3) -> 0x00000000"})
        EXPECT_NE(std::string::npos, journal.find(call)) << call << "\n" << journal;
    const size_t running = journal.find("still running");
    ASSERT_NE(std::string::npos, running) << journal;
    const size_t clickedRunning = journal.find("event Control(224", running);
    ASSERT_NE(std::string::npos, clickedRunning) << journal;
    const std::string clickLine = journal.substr(clickedRunning, journal.find('\n', clickedRunning) - clickedRunning);
    EXPECT_EQ(std::string::npos, clickLine.find("[no sink]")) << "the add-in still intercepts: " << clickLine;
    const size_t notStarted = journal.find("not started");
    ASSERT_NE(std::string::npos, notStarted) << journal;
    EXPECT_NE(std::string::npos, journal.find("Click(Control(224 Built-in 224), &False) [no sink]", notStarted)) << journal;
    EXPECT_NE(std::string::npos, journal.find("DocumentChange() [no sink]", notStarted)) << journal;
    EXPECT_EQ(std::string::npos, journal.find("OnDisconnection(mode 0)")) << "unloaded: Word's end does not call it";
    ASSERT_TRUE(java.Sync());
    EXPECT_EQ(1u, java.Records("ELEM 1 Event EditorRegister").size() + java.Records("ELEM 2 Event EditorRegister").size())
        << "one start only";
}

// A refused start writes nothing: the rollback of the failed start leaves ai.config as the user
// had it, the hidden comparison result dialog stays hidden.
TEST_F(TextPlugTest, ARefusedStartLeavesAiConfigAsItWas)
{
    const std::string config = "user.id=tester\r\nshowcompareenddialog.flag=false\r\n";
    ASSERT_TRUE(data.Write(L"ai.config", config));
    // The wait is a time: nothing may write ai.config in it.
    EXPECT_EQ(2u, RunWord("version 12.0\nnew\nwait 300\nquit\n")) << journal;
    EXPECT_NE(std::string::npos, journal.find("TextPlug.Vantor OnConnection(mode 1) -> 0x80004005")) << journal;
    EXPECT_EQ(config, data.Read(L"ai.config"));
}

// The file hooks see the path Word opened the document with, Word's FullName is the spelling of its
// last Save As: one file either way. A document saved under another spelling of its name stays
// open to the Java application until Word closes it.
TEST_F(TextPlugTest, ADocumentSavedUnderAnotherSpellingStaysOpen)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    const std::wstring doc = folder / L"Minutes.doc";
    const std::wstring upper = folder / L"MINUTES.DOC";
    ASSERT_TRUE(::CopyFileW((Env(L"DOCFILE_FIXTURES") + L"\\lo-doc-untracked-3.doc").c_str(), doc.c_str(), FALSE));
    {
        lumivale::DocfileProperties file(doc, false);
        lumivale::FileStore store(file);
        store.StartTracking();
        store.Store(file);
    }
    int answered = -1;
    // Word quits once the Java application has its answer after the save.
    const ScriptEvent pinged;
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\nedit\nsave-as \"" + Narrow(upper) + "\"\nwait-event " + pinged.name + " 30000\nquit\n",
                          [&](HANDLE) {
                              const int versioned = java.WaitFor("ELEM 1 Event FileVersioned", 10000);
                              ASSERT_GE(versioned, 0);
                              ASSERT_TRUE(java.Ok("send last REQ [Ping]\\r\\nCommand:AYT\\r\\nEND\\r\\n"));
                              answered = java.WaitFor("MSG 1 RPY Ping", 5000, versioned);
                              pinged.Set();
                          }))
        << journal;
    ASSERT_GE(answered, 0) << journal;
    ASSERT_TRUE(java.Sync());
    const std::vector<std::string> closed = java.Records("ELEM 1 Event FileClosed");
    ASSERT_EQ(1u, closed.size()) << "closed once, when Word closed it";
    EXPECT_GT(java.WaitFor("ELEM 1 Event FileClosed", 1000), answered) << "still open after the save";
}

// The user unloads the add-in while the Java application does not answer the close: the connector
// thread outlives the shut-down's wait. Until it has ended the module stays locked, so Word's freeing
// of unused libraries keeps it; once it has ended the module may go, and Word ends cleanly.
TEST_F(TextPlugTest, AConnectorThatOutlivesTheCloseKeepsTheModuleLoaded)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    ASSERT_TRUE(java.Ok("closereply off"));
    const std::string tag = std::to_string(::GetCurrentProcessId());
    const std::string registeredName = "LumivaleTextPlugRegistered" + tag, askedName = "LumivaleTextPlugAsked" + tag,
                      endedName = "LumivaleTextPlugConnectorEnded" + tag;
    const lumivale::UniqueHandle registered(::CreateEventA(nullptr, TRUE, FALSE, registeredName.c_str()));
    const lumivale::UniqueHandle asked(::CreateEventA(nullptr, TRUE, FALSE, askedName.c_str()));
    const lumivale::UniqueHandle ended(::CreateEventA(nullptr, TRUE, FALSE, endedName.c_str()));
    ASSERT_TRUE(registered && asked && ended);
    ASSERT_EQ(0u, RunWord("new\nwait-event " + registeredName + " 15000\ndisconnect\nfree-libraries\nsignal " + askedName +
                              "\nwait-event " + endedName + " 30000\nfree-libraries\nquit\n",
                          [&](HANDLE) {
                              ASSERT_GE(java.WaitFor("ELEM 1 Event EditorRegister", 10000), 0);
                              ::SetEvent(registered.get());
                              ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(asked.get(), 15000)) << "the script never asked";
                              // The answer to the close, late: the connector thread ends on it.
                              ASSERT_TRUE(java.Ok("send last RPY [Disconnect]\\r\\nEND\\r\\n"));
                              ASSERT_GE(java.WaitFor("GONE 1", 15000), 0);
                              ::SetEvent(ended.get());
                          }))
        << journal;
    const size_t released = journal.find("released TextPlug.Vantor");
    ASSERT_NE(std::string::npos, released) << journal;
    const size_t waited = journal.find("waited for " + endedName, released);
    ASSERT_NE(std::string::npos, waited) << journal;
    const std::string whileRunning = journal.substr(released, waited - released);
    EXPECT_NE(std::string::npos, whileRunning.find("DllCanUnloadNow TextPlug.Vantor -> 0x00000001")) << whileRunning;
    EXPECT_NE(std::string::npos, whileRunning.find("TextPlug.Vantor loaded")) << whileRunning;
    const std::string afterwards = journal.substr(waited);
    EXPECT_NE(std::string::npos, afterwards.find("DllCanUnloadNow TextPlug.Vantor -> 0x00000000")) << afterwards;
    // The module itself stays mapped here whatever it answers (the file hooks pin the module that
    // installed them); the answer is what a host goes by. The host ended cleanly: exit code 0 above.
    EXPECT_NE(std::string::npos, afterwards.find("host ended")) << afterwards;
}
