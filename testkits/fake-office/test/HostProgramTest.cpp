// The fake Office host program as the add-ins' tests use it: copied under a host's executable
// name, it loads the test kit's minimal add-in by ProgID from the host's add-in key, plays a script
// and shuts down in the host's order; its journal says what happened.
#include <gtest/gtest.h>

#include <windows.h>

#include "HostRun.h"
#include <shlwapi.h>

#include <cstring>
#include <functional>

#include <string>
#include <vector>

#include "DocfileProperties.h"
#include "TestSupport.h"

using testsupport::TempFolder;

namespace {

const wchar_t kProbe[] = L"FakeOfficeProbe.Connect";

// _wgetenv gives null for an unset variable; that becomes an empty string, since a std::wstring
// must not be built from null.
std::wstring Env(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

// For L"Word" this gives Software\Microsoft\Office\Word\Addins; each add-in has a subkey there
// named after its ProgID.
std::wstring AddinKey(const wchar_t* host) { return std::wstring(L"Software\\Microsoft\\Office\\") + host + L"\\Addins"; }

// Creates the add-in's key, or opens it if it exists, and sets its LoadBehavior. The tests use 3
// for an add-in the host should load and 2 for one it should skip. The ASSERT returns from this
// helper only, so the calling test goes on after a failure.
void SetLoadBehavior(const wchar_t* host, const wchar_t* progId, DWORD behavior)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, (AddinKey(host) + L"\\" + progId).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                               nullptr, &key, nullptr));
    ::RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&behavior), sizeof behavior);
    ::RegCloseKey(key);
}

// What is left of a finished host process: its exit code and its journal, cut into lines.
struct HostRun {
    // The tests expect 0 after a clean run, 1 after a script error, 2 when an add-in could not be
    // loaded and 3 after a crash.
    DWORD exitCode;
    std::vector<std::string> lines;
    // Index of the first line at or after `from` that contains text; -1 when none.
    int Find(const std::string& text, int from = 0) const
    {
        // The search includes `from` itself. A negative `from` turns into a huge size_t, so the
        // loop does not run and the result is -1.
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
    // Joins the journal for failure messages, as the host ran in another process and its output is
    // the evidence of what went wrong.
    std::string All() const
    {
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
};

// Registers the probe add-in once per suite and runs the host as a separate process for each
// RunHost call. A test writes a script, gets the exit code and journal back, and checks the
// journal's text. DocumentHostTest inherits the suite set-up and tear-down, so registration is
// done and undone again around that suite.
class HostProgramTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The probe registers its class and its Word add-in key; the other hosts' keys are written here.
        probe = ::LoadLibraryW(Env(L"FAKE_OFFICE_PROBE").c_str());
        // A failed ASSERT ends the set-up with `probe` still null; the tear-down tests for that
        // before using it.
        ASSERT_NE(nullptr, probe);
        auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(probe, "DllRegisterServer"));
        ASSERT_NE(nullptr, registerServer);
        ASSERT_EQ(S_OK, registerServer());
        for (const wchar_t* host : {L"Excel", L"PowerPoint", L"Outlook"})
            SetLoadBehavior(host, kProbe, 3);
    }
    static void TearDownTestSuite()
    {
        // SHDeleteKeyW removes a key together with its subkeys, so each host's whole Addins key
        // goes, including what single tests added below it.
        for (const wchar_t* host : {L"Word", L"Excel", L"PowerPoint", L"Outlook"})
            ::SHDeleteKeyW(HKEY_CURRENT_USER, AddinKey(host).c_str());
        if (probe) {
            // The probe must still be loaded while it unregisters itself, so FreeLibrary comes
            // after this call.
            auto unregisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(probe, "DllUnregisterServer"));
            if (unregisterServer)
                unregisterServer();
            ::FreeLibrary(probe);
        }
    }

    // Copies the host program under the host's name and runs it with the script; the journal is
    // its standard output.
    HostRun RunHost(const wchar_t* exe, const std::string& script, const std::wstring& extraArgs = L"")
    {
        const std::wstring scriptFile = folder / L"script.txt";
        testsupport::WriteBytes(scriptFile, script);
        const std::wstring output = folder / L"journal.txt";
        // Starts with an exit code that none of the tests expect, so a value that was not filled
        // in cannot pass for a result.
        HostRun run = {~0u, {}};
        // A non-empty extraArgs replaces the /script argument and is not added to it: the pipe
        // test passes "/pipe name", and its script file is written but not handed to the host.
        run.exitCode = fakeoffice::RunHostProgram(Env(L"FAKE_OFFICE_HOST"), folder / exe,
                                                  extraArgs.empty() ? L"/script \"" + scriptFile + L"\"" : extraArgs, output,
                                                  [&](HANDLE process) {
                                                      child = process;
                                                      // Most tests leave onStarted empty, and calling an
                                                      // empty std::function throws.
                                                      if (onStarted)
                                                          onStarted();
                                                  });
        std::string text = testsupport::ReadBytes(output);
        size_t start = 0;
        // Cuts the journal at each '\n'. The text "a\r\nb" gives "a" and "b": a last line without
        // a line end is kept, and a line end at the very end adds no empty line.
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            // The '\r' of a CRLF would otherwise stay at the end of the line and in the failure
            // messages.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            run.lines.push_back(line);
            start = end + 1;
        }
        return run;
    }

    // Converts character by character, which is right for ASCII text only; here it serves paths
    // that go into the narrow script.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    static HMODULE probe;
    TempFolder folder{L"fakehost"};
    HANDLE child = nullptr;
    // Set by a test before RunHost to act while the host process exists, for instance as a pipe
    // client.
    std::function<void()> onStarted;
};
HMODULE HostProgramTest::probe = nullptr;

// The executable name is wide because it becomes a path; the extension is narrow because it goes
// into the script text.
struct DocumentHost {
    const wchar_t* exe;
    const char* extension;
};

class DocumentHostTest : public HostProgramTest, public testing::WithParamInterface<DocumentHost> {};

// The host's order: load by ProgID, OnConnection in start-up mode, OnAddInsUpdate, then
// OnStartupComplete; the script; at quit the documents close, then OnBeginShutdown and
// OnDisconnection in shut-down mode.
TEST_P(DocumentHostTest, LoadsTheAddinRunsTheScriptAndShutsDownInOrder)
{
    const std::string path = Narrow(folder / L"Report") + GetParam().extension;
    // The first save creates the file, and the reopened copy is edited and saved again. The answer
    // for Save As must be in place before control 748 is clicked, so that only the add-in's
    // cancelling keeps the copy from being written. The `expect` line turns a missing cancel into
    // a script error, and so into a non-zero exit code.
    const HostRun run = RunHost(GetParam().exe, "new\n"
                                            "edit\n"
                                            "save-as \"" + path + "\"\n"
                                            "close\n"
                                            "open \"" + path + "\"\n"
                                            "edit\n"
                                            "save\n"
                                            "click Probe.Button\n"
                                            "answer-save-as \"" + path + ".copy\"\n"
                                            "click 748\n"
                                            "expect \"built-in command cancelled\"\n"
                                            "quit\n");
    EXPECT_EQ(0u, run.exitCode) << run.All();
    // Each entry is part of a journal line, in the order expected. 0x80004001 is E_NOTIMPL: the
    // probe does not implement those two callbacks, and the host carries on regardless.
    const char* const order[] = {
        "load FakeOfficeProbe.Connect -> 0x00000000",
        "FakeOfficeProbe.Connect OnConnection(mode 1) -> 0x00000000",
        "FakeOfficeProbe.Connect OnAddInsUpdate -> 0x80004001",
        "refused call on Application",
        "FakeOfficeProbe.Connect OnStartupComplete -> 0x00000000",
        "saved " ,
        "opened ",
        "put Control(Probe.Button).Caption = \"Probe clicked\"",
        "built-in command cancelled by an add-in",
        "closed ",
        "FakeOfficeProbe.Connect OnBeginShutdown -> 0x80004001",
        "call Control(Probe.Button).Delete(False)",
        "FakeOfficeProbe.Connect OnDisconnection(mode 0) -> 0x00000000",
        "host ended",
    };
    int at = 0;
    for (const char* line : order) {
        const int found = run.Find(line, at);
        EXPECT_GE(found, 0) << "missing in order: " << line << "\n" << run.All();
        // The next search starts at the line just found, not after it. A missing entry leaves the
        // position alone, so the later entries are still checked.
        if (found >= 0)
            at = found;
    }
    EXPECT_LT(run.Find(".copy"), 0) << "the add-in cancelled Save As";
    const std::wstring file(path.begin(), path.end());
    // Read only after the host process has ended, so the stamp comes from the file on disk and not
    // from the host's memory.
    lumivale::DocfileProperties saved(file, true);
    const auto stamp = saved.GetProperty(L"Probe Saved By");
    ASSERT_TRUE(stamp) << "the add-in's before-save write reached the file";
    EXPECT_EQ(L"Fake User", *stamp);
}

// Tests are named by index, because gtest allows only letters, digits and underscores in a
// parameter name and "WINWORD.EXE" has a dot.
INSTANTIATE_TEST_SUITE_P(Hosts, DocumentHostTest,
                         testing::Values(DocumentHost{L"WINWORD.EXE", ".doc"}, DocumentHost{L"EXCEL.EXE", ".xls"},
                                         DocumentHost{L"POWERPNT.EXE", ".ppt"}),
                         [](const testing::TestParamInfo<DocumentHost>& info) { return std::to_string(info.index); });

TEST_F(HostProgramTest, AnAddinThatCrashesTheHostMakesItExitNonZero)
{
    // The click makes the add-in crash inside the host. The journal must still hold the crash
    // line, which shows that it was written before the process ended.
    const HostRun run = RunHost(L"WINWORD.EXE", "new\nclick Probe.Crash\nquit\n");
    EXPECT_EQ(3u, run.exitCode) << run.All();
    EXPECT_GE(run.Find("host crashed"), 0) << run.All();
}

TEST_F(HostProgramTest, AddinsThatCannotLoadAreReportedAndSkipped)
{
    // No class is registered under this ProgID, so its load fails with 0x800401F3, the COM error
    // for an invalid class string.
    SetLoadBehavior(L"Word", L"NoSuch.Addin", 3);
    SetLoadBehavior(L"Word", L"Dormant.Addin", 2);
    const HostRun run = RunHost(L"WINWORD.EXE", "version 10.0\nnew\nquit\n");
    ::RegDeleteKeyW(HKEY_CURRENT_USER, (AddinKey(L"Word") + L"\\NoSuch.Addin").c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, (AddinKey(L"Word") + L"\\Dormant.Addin").c_str());
    // The script itself ran to its end; the code tells a failed load apart from a script error,
    // which gives 1.
    EXPECT_EQ(2u, run.exitCode) << run.All();
    EXPECT_GE(run.Find("load NoSuch.Addin -> 0x800401F3"), 0) << run.All();
    EXPECT_GE(run.Find("skipped Dormant.Addin (LoadBehavior 2)"), 0) << run.All();
    EXPECT_GE(run.Find("host WINWORD.EXE version 10.0"), 0) << run.All();
    EXPECT_GE(run.Find("FakeOfficeProbe.Connect OnDisconnection(mode 0) -> 0x00000000"), 0) << "the others still run";
}

TEST_F(HostProgramTest, ScriptErrorsStopTheHostWithExitCodeOne)
{
    // The first `new` makes the first workbook, so a second one would show up in the journal as
    // "new Book2".
    const HostRun run = RunHost(L"EXCEL.EXE", "new\nexpect \"no such line\"\nnew\n");
    EXPECT_EQ(1u, run.exitCode) << run.All();
    EXPECT_GE(run.Find("script error: expect"), 0);
    EXPECT_LT(run.Find("new Book2"), 0) << "nothing runs after the error";
    EXPECT_GE(run.Find("OnDisconnection(mode 0)"), 0) << "the host still shuts down";
}

// wait-for goes on as soon as the journal has the line, and a line that never comes within the time
// is a script error like a failed expect.
TEST_F(HostProgramTest, WaitForGoesOnOnceTheJournalHasTheLine)
{
    // "ready" is already in the journal when the first wait starts, so that wait succeeds at once.
    // The number after the text is the time limit.
    const HostRun run = RunHost(L"WINWORD.EXE", "new\necho ready\nwait-for ready 100\necho went on\nwait-for \"no such line\" 300\nnew\n");
    EXPECT_EQ(1u, run.exitCode) << run.All();
    EXPECT_GE(run.Find("went on"), 0) << run.All();
    EXPECT_GE(run.Find("script error: wait-for \"no such line\""), 0) << run.All();
    EXPECT_LT(run.Find("new Document2"), 0) << "nothing runs after the error: " << run.All();
}

// wait-for with a count waits for that many lines with the text: a repeated line's later occurrence.
TEST_F(HostProgramTest, WaitForWithACountWaitsForThatManyLines)
{
    // The count covers the whole journal, not just the lines after the wait began. After the
    // second echo there are two "ready" lines, which satisfies a count of 2; the count of 3 runs
    // out of time.
    const HostRun run = RunHost(L"WINWORD.EXE", "echo ready\nwait-for ready 100 1\necho once\necho ready\nwait-for ready 100 2\n"
                                                "echo twice\nwait-for ready 300 3\nnew\n");
    EXPECT_EQ(1u, run.exitCode) << run.All();
    EXPECT_GE(run.Find("once"), 0) << run.All();
    EXPECT_GE(run.Find("twice"), 0) << run.All();
    EXPECT_GE(run.Find("script error: wait-for \"ready\" 3 times"), 0) << "a third line never came: " << run.All();
    EXPECT_LT(run.Find("new Document1"), 0) << "nothing runs after the error: " << run.All();
}

TEST_F(HostProgramTest, OutlookSendsAndReceivesMail)
{
    // The first line puts a mail into the Inbox, which must raise ItemAdd. Of the two sends the
    // probe cancels the first and lets the second through, so both outcomes show in one run.
    const HostRun run = RunHost(L"OUTLOOK.EXE", "mail Inbox \"Quarterly figures\"\n"
                                            "send \"veto this\"\n"
                                            "send \"hello\"\n"
                                            "quit\n");
    EXPECT_EQ(0u, run.exitCode) << run.All();
    EXPECT_GE(run.Find("FakeOfficeProbe.Connect OnConnection(mode 1) -> 0x00000000"), 0) << run.All();
    EXPECT_GE(run.Find("event Items(Inbox).ItemAdd(MailItem(Quarterly figures))"), 0) << run.All();
    EXPECT_GE(run.Find("send of veto this cancelled by an add-in"), 0) << run.All();
    EXPECT_GE(run.Find("sent hello"), 0) << run.All();
}

// The control pipe: a test drives the host line by line and gets an answer per line.
TEST_F(HostProgramTest, TheControlPipeAnswersEachLine)
{
    // The process id in the name keeps test processes that run at the same time off each other's
    // pipes.
    const std::wstring pipe = L"fakeoffice-" + std::to_wstring(::GetCurrentProcessId());
    std::vector<std::string> answers;
    onStarted = [&] {
        HANDLE client = INVALID_HANDLE_VALUE;
        // The pipe may not exist yet when the process has just started, so opening it is retried
        // up to 200 times with 50 ms between tries, about 10 seconds of waiting.
        for (int i = 0; i < 200 && client == INVALID_HANDLE_VALUE; ++i) {
            client = ::CreateFileW((L"\\\\.\\pipe\\" + pipe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (client == INVALID_HANDLE_VALUE)
                ::Sleep(50);
        }
        // Returns from the lambda only; `answers` then stays empty and the comparison after the
        // run fails too.
        ASSERT_NE(INVALID_HANDLE_VALUE, client);
        for (const char* line : {"new\n", "click NoSuchTag\n"}) {
            DWORD done = 0;
            ::WriteFile(client, line, static_cast<DWORD>(strlen(line)), &done, nullptr);
            // At most 63 of the 64 bytes are read, and `done` gives the length of the answer,
            // "ok\n" or "error\n".
            char reply[64] = {};
            ::ReadFile(client, reply, sizeof reply - 1, &done, nullptr);
            answers.push_back(std::string(reply, done));
        }
        ::CloseHandle(client);
    };
    const HostRun run = RunHost(L"POWERPNT.EXE", "", L"/pipe " + pipe);
    EXPECT_EQ((std::vector<std::string>{"ok\n", "error\n"}), answers) << run.All();
    EXPECT_EQ(1u, run.exitCode) << "the unknown control was a script error";
    EXPECT_GE(run.Find("new Presentation1"), 0) << run.All();
}

}  // namespace
