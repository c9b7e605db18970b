// TextPlug.dll loaded by the fake Word as Word loads it (by ProgID from its add-in key) against the
// stand-in Java application: the editor registers as "doc", a refused start leaves nothing
// running, and the disconnection closes the connector with the close handshake.
#include <gtest/gtest.h>

#include <windows.h>

#include "AddinHostTest.h"
#include "HostRun.h"
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AisStandInDriver.h"
#include "Exceptions.h"
#include "SaveDetectorTestSupport.h"
#include "TestSupport.h"

using standin::AisStandIn;

namespace {

std::wstring Env(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

const wchar_t kAddinKey[] = L"Software\\Microsoft\\Office\\Word\\Addins";

class TextPlugTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module = ::LoadLibraryW(Env(L"TEXTPLUG_DLL").c_str());
        ASSERT_NE(nullptr, module);
        auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(nullptr, registerServer);
        ASSERT_EQ(S_OK, registerServer());
    }
    static void TearDownTestSuite()
    {
        if (!module)
            return;
        auto unregisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(module, "DllUnregisterServer"));
        if (unregisterServer)
            unregisterServer();
        ::FreeLibrary(module);
    }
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

    // Runs the fake Word with the script; `whileRunning` runs once Word has started. Returns its
    // exit code, the journal in `journal`.
    template <class F>
    DWORD RunWord(const std::string& script, F whileRunning)
    {
        const std::wstring scriptFile = folder / L"script.txt";
        testsupport::WriteBytes(scriptFile, script);
        const std::wstring output = folder / L"journal.txt";
        const DWORD exitCode = fakeoffice::RunHostProgram(Env(L"FAKE_OFFICE_HOST"), folder / L"WINWORD.EXE",
                                                          L"/script \"" + scriptFile + L"\"", output,
                                                          [&](HANDLE) { whileRunning(); });
        journal = testsupport::ReadBytes(output);
        return exitCode;
    }
    DWORD RunWord(const std::string& script)
    {
        return RunWord(script, [] {});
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
    ASSERT_EQ(0u, RunWord("new\nwait 1500\nquit\n")) << journal;
    EXPECT_NE(std::string::npos, journal.find("TextPlug.Vantor OnConnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_NE(std::string::npos, journal.find("put Options.AllowFastSave = False")) << journal;
    EXPECT_NE(std::string::npos, journal.find("OnDisconnection(mode 0) -> 0x00000000")) << journal;
    const int registered = java.WaitFor("ELEM 1 Event EditorRegister", 5000);
    EXPECT_GE(registered, 0);
    EXPECT_GE(java.WaitFor("ELEM 1 EditorFor doc", 2000, registered), 0);
    // The close handshake: the connector's close request reached the Java application.
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000, registered), 0);
}

// Word versions other than 10 and 11 refuse the start: E_FAIL to Word, no connector made.
TEST_F(TextPlugTest, UnsupportedVersionsRefuseTheStartWithNothingLeftRunning)
{
    for (const char* version : {"9.0", "12.0"}) {
        SCOPED_TRACE(version);
        SetUp();
        EXPECT_EQ(2u, RunWord(std::string("version ") + version + "\nnew\nwait 500\nquit\n")) << journal;
        EXPECT_NE(std::string::npos, journal.find("TextPlug.Vantor OnConnection(mode 1) -> 0x80004005")) << journal;
        EXPECT_LT(java.WaitFor("MSG 1 REQ", 1000), 0) << "no connector may reach the Java application";
    }
}

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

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
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(report) + "\"\nwait 1500\ndisconnect\nfire DocumentChange\nclick 224\nwait 300\n"
                          "connect\nwait 2500\nquit\n"))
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
        // The add-in is loaded again by the user (mode 0) while Word answers the member with a failure.
        EXPECT_EQ(2u, RunWord(std::string("new\nwait 800\ndisconnect\nfail Application ") + c.member +
                              " 0x80004005\nconnect\nwait 800\nfire DocumentChange\nclick 748\nclick 2188\nwait 500\nquit\n"))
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
        ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\nwait 300\n" + c.edits + "save\nwait 300\nclose\nwait 500\nquit\n"))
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

namespace {

// Answers every message box with this caption that the fake Word shows (OK), while it lives.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(const wchar_t* caption) : m_caption(caption), m_thread([this] { Run(); }) {}
    ~MessageBoxAnswerer()
    {
        m_stop = true;
        m_thread.join();
    }
    int Answered() const { return m_answered; }

private:
    void Run()
    {
        while (!m_stop) {
            if (const HWND box = ::FindWindowW(L"#32770", m_caption)) {
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                ++m_answered;
                while (!m_stop && ::IsWindow(box))
                    ::Sleep(20);
            }
            ::Sleep(20);
        }
    }
    const wchar_t* m_caption;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

}  // namespace

// Send To as attachment: a tracked document with unsaved changes is refused with the message and
// the send cancelled; one without changes is sent by Word. Either way the document's Saved state is
// what it was.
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
        int answered = 0;
        {
            MessageBoxAnswerer answerer(L"Lumivale Document");
            ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\nwait 500\n" + c.edits +
                                  "click 2188\nwait 300\nquit\n"))
                << journal;
            answered = answerer.Answered();
        }
        const size_t clicked = journal.find("event Control(2188");
        ASSERT_NE(std::string::npos, clicked) << journal;
        if (c.refused) {
            // One box at most (under a desktop not yet up, Wine may return from it without showing it).
            EXPECT_LE(answered, 1);
            EXPECT_NE(std::string::npos, journal.find("), &True)", clicked)) << journal;
            EXPECT_EQ(std::string::npos, journal.find("built-in command 2188 ran")) << journal;
        } else {
            EXPECT_EQ(0, answered);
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
    ASSERT_EQ(0u, RunWord("open \"" + Narrow(doc) + "\"\nwait 1500\nclick 224\nwait 1500\nquit\n")) << journal;
    const size_t clicked = journal.find("click Control(224");
    ASSERT_NE(std::string::npos, clicked) << journal;
    EXPECT_NE(std::string::npos, journal.find("built-in command 224 ran", clicked)) << journal;
    const size_t deleted = journal.find("CommandBar(Lumivale Toolbar).Delete", clicked);
    EXPECT_NE(std::string::npos, deleted) << journal;
    EXPECT_NE(std::string::npos, journal.find("Add(\"Lumivale Toolbar\"", deleted)) << journal;
}

// SetFileProperties with the Save As prompt: the received metadata goes into the document, which
// Word saves under the name the user gives in its Save As dialog. The save the add-in's own dialog
// makes keeps the prompt's "PreventAdoption", so the Java application hears "FileVersioned" with
// "PreventAdoption" = "true" and the saved copy carries the received metadata (no new version).
TEST_F(TextPlugTest, ThePromptedSaveAsKeepsPreventAdoption)
{
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\r\n"));
    const std::wstring doc = folder / L"Draft.doc";
    const std::wstring copy = folder / L"Draft copy.doc";
    savetest::MakeDocument(doc, true);
    int versioned = -1;
    ASSERT_EQ(0u, RunWord("answer-save-as \"" + Narrow(copy) + "\"\nopen \"" + Narrow(doc) + "\"\nwait 6000\nquit\n", [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
        ASSERT_TRUE(java.Ok(fakeoffice::SetPropertiesWithSaveAsPrompt(Narrow(doc))));
        versioned = java.WaitFor("ELEM 1 Event FileVersioned", 10000);
    })) << journal;
    ASSERT_GE(versioned, 0) << journal;
    EXPECT_NE(std::string::npos, journal.find("Save As dialog answered " + Narrow(copy))) << journal;
    const std::vector<std::string> elements = java.MessageWith({"Event FileVersioned", "Path " + Escaped(copy)});
    ASSERT_FALSE(elements.empty()) << journal;
    EXPECT_NE(elements.end(), std::find(elements.begin(), elements.end(), "PreventAdoption true"))
        << "the prompt's mark was overwritten before the save";
    const lumivale::Properties saved = savetest::ReadProperties(copy);
    EXPECT_EQ(L"<absent>", savetest::Value(saved, L"SavePending")) << "the save detector consumed it";
    EXPECT_EQ(L"v-z", savetest::Value(saved, L"Lumivale VersionId.Z")) << "the received metadata, not a new version";
    EXPECT_EQ(L"4", savetest::Value(saved, L"Lumivale SequenceNumber.Z"));
}
