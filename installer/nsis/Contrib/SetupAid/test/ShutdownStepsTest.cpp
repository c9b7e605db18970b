// The shutdown and Explorer restart steps on processes, programs and waits of the test's own: the
// same rounds as the exports, each a few milliseconds instead of a second.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <memory>
#include <string>
#include <vector>

#include "SessionFixtures.h"
#include "SetupAidTexts.h"
#include "ShutdownSteps.h"
#include "TestSupport.h"

using namespace setupaid;
using namespace setupaid_test;

namespace {

// Thirty rounds of 20 ms make a full wait 600 ms. The time checks below multiply these same two
// fields, so they follow a change made here.
constexpr WaitLimits kFast{30, 20};

// Cuts each wide character down to one char, so the result is right only for paths whose
// characters fit in one.
std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// Makes the folders in front of the last backslash first, because CopyFile creates none. An
// existing copy is overwritten. A failed copy is recorded but does not stop the test, and the path
// is returned all the same.
std::string CopyStandIn(const testsupport::TempFolder& folder, const std::string& relative)
{
    const std::string path = Narrow(folder.Path()) + "\\" + relative;
    const size_t slash = path.rfind('\\');
    testsupport::MakeFolders(std::wstring(path.begin(), path.begin() + slash));
    EXPECT_TRUE(::CopyFileA(BesideTest("lumivale.exe").c_str(), path.c_str(), FALSE)) << path;
    return path;
}

// Unsigned subtraction gives the right span even when the tick count wraps past zero in between.
DWORD Since(DWORD start)
{
    return ::GetTickCount() - start;
}

// The same program runs under a different path in each row, so only the path can decide the
// result. The rows show a search of the whole path without regard to case: a folder that carries
// the name counts, while a name one letter short does not.
TEST(SetupAidShutdownSteps, ARunningImageIsOneWhosePathContainsTheName)
{
    const struct {
        const char* what;
        const char* copyAs;
        bool counted;
    } rows[] = {
        {"the name itself", "a\\setupaidprobe.exe", true},
        {"a longer file name that ends in it", "b\\oldsetupaidprobe.exe", true},
        {"a folder named like it", "setupaidprobe.exe.d\\other.exe", true},
        {"the name in capitals", "c\\SETUPAIDPROBE.EXE", true},
        {"a name sharing only a part", "d\\setupaidprob.exe", false},
    };
    testsupport::TempFolder folder(L"setupaid-images");
    for (const auto& row : rows) {
        const std::string path = CopyStandIn(folder, row.copyAs);
        // The path is quoted in case the temporary folder contains spaces. Ten minutes of sleep
        // keep the process alive through the check, and End stops it long before that.
        RunningStandIn process("\"" + path + "\" --sleep 600000");
        EXPECT_EQ(isImageRunning("setupaidprobe.exe"), row.counted) << row.what;
        // A process left running would also be counted in the next row, above all in the last one,
        // which expects none.
        process.End();
        EXPECT_FALSE(isImageRunning("setupaidprobe.exe")) << row.what << ": counted after it ended";
    }
}

TEST(SetupAidShutdownSteps, ShutdownAsksTheJavaApplicationToQuitAndWaitsThirtyRoundsAtMost)
{
    const struct {
        const char* what;
        bool running;
        DWORD lingerMs;  // after it was told to quit
        ShutdownOutcome outcome;
    } rows[] = {
        {"no Java window: nothing to wait for", false, 0, ShutdownOutcome::NoWindow},
        {"it ends within the rounds", true, 100, ShutdownOutcome::Ended},
        {"it is still running after the last round", true, 600000, ShutdownOutcome::StillRunning},
    };
    for (const auto& row : rows) {
        // Stays null in the row without a window, so the checks that use it are reached only for
        // outcomes of rows that started the program.
        std::unique_ptr<RunningStandIn> app;
        if (row.running) {
            app.reset(new RunningStandIn("\"" + BesideTest("lumivale.exe") + "\" " + std::to_string(row.lingerMs)));
            // The window has to exist before the shutdown is asked for, otherwise a program still
            // starting up would be taken for NoWindow.
            ASSERT_TRUE(testsupport::Eventually([] { return ::FindWindowA(kJavaWindowClass, kJavaWindowTitle) != nullptr; }));
        }
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(shutdownLumivale(kFast), row.outcome) << row.what;
        const DWORD elapsed = Since(start);
        if (row.outcome == ShutdownOutcome::StillRunning) {
            // The 5 ms allow for the coarse steps of the tick count: 595 ms pass for the full 600.
            EXPECT_GE(elapsed + 5, kFast.rounds * kFast.stepMs) << row.what;
            EXPECT_FALSE(app->Ended()) << row.what;
        }
        if (row.outcome == ShutdownOutcome::Ended) {
            EXPECT_TRUE(app->Ended()) << row.what;
        }
        if (row.outcome == ShutdownOutcome::NoWindow) {
            // Less than a single step shows that not even one round was waited.
            EXPECT_LT(elapsed, kFast.stepMs) << row.what;
        }
    }
}

// The question while the shell still runs: answers given in order, the shell ended after the
// chosen one.
struct Question {
    // Once these run out, Ask answers 1.
    std::vector<INT_PTR> answers;
    size_t endShellAfter = 0;  // 0: never
    // Not owned: it points at the process of the current table row.
    RunningStandIn* shell = nullptr;
    size_t asked = 0;
    std::string title, button1, button2;
} g_question;

// Takes the place of the dialog and is handed to bounceExplorer through ExplorerRestart. It keeps
// copies of the texts for the checks after the call.
INT_PTR Ask(DialogBlock& block)
{
    Question& q = g_question;
    q.title = block.title;
    q.button1 = block.button1;
    q.button2 = block.button2;
    // The fallback 1 is the Restart Now answer, so an unexpected further question ends the waiting
    // instead of prolonging it, and the count of questions then fails the row.
    const INT_PTR answer = q.asked < q.answers.size() ? q.answers[q.asked] : 1;
    ++q.asked;
    // The count has already gone up, so endShellAfter counts from one: 1 ends the shell during the
    // first question, and 0 never matches.
    if (q.asked == q.endShellAfter && q.shell != nullptr)
        q.shell->End();
    return answer;
}

TEST(SetupAidShutdownSteps, BounceExplorerStopsWaitsAsksMarksAndStarts)
{
    const struct {
        const char* what;
        bool logonKey;
        bool desktop;
        bool shellRuns;
        std::vector<INT_PTR> answers;
        size_t endShellAfter;
        bool lockLogonKey;
        // In this table "0" goes with a started and marked shell, "2" with the user's Restart Now,
        // and "1" with a missing logon id or session keys that could not be made.
        const char* result;
        size_t questions;
        bool started;
        bool marked;
    } rows[] = {
        {"without a logon id: 1 at once, nothing stopped or started", false, true, true, {}, 0, false, "1", 0, false, false},
        {"without a desktop window: marked and started", true, false, true, {}, 0, false, "0", 0, true, true},
        {"the shell ends in the first round", true, true, false, {}, 0, false, "0", 0, true, true},
        {"Wait 30 Seconds, and it ends in the next round", true, true, true, {0}, 1, false, "0", 1, true, true},
        {"Wait twice, then Restart Now", true, true, true, {0, 0, 1}, 0, false, "2", 3, false, false},
        {"a question that cannot show (-1) is another round of waiting", true, true, true, {-1, 1}, 0, false, "2", 2,
         false, false},
        {"the session keys cannot be made: 1, and the shell is started all the same", true, false, true, {}, 0, true,
         "1", 0, true, false},
    };
    testsupport::TempFolder folder(L"setupaid-bounce");
    // The image waited for has a name of its own, so the real Explorer of the machine running the
    // test is not mistaken for it.
    const std::string shellImage = CopyStandIn(folder, "shell\\bouncingshell.exe");
    const std::string program = CopyStandIn(folder, "programs\\explorer.exe");
    // The path travels in an environment variable, which the started program inherits.
    const std::string marker = Narrow(folder.Path()) + "\\started.txt";
    ::SetEnvironmentVariableA("SETUPAID_MARKER", marker.c_str());
    const std::string logon = std::string(kSessionInfo) + "\\00000000000bd7a1";
    char windows[MAX_PATH];
    ASSERT_GT(::GetWindowsDirectoryA(windows, sizeof windows), 0u);
    // The stand-in reports its path and its current folder: the Windows folder.
    const std::string startedInWindows = "started " + program + "\r\nfolder " + windows + "\r\n";
    for (const auto& row : rows) {
        ::SHDeleteKeyA(HKEY_CURRENT_USER, kSessionInfo);
        ::DeleteFileA(marker.c_str());
        // Lives for one row only, so the key is released before the next row deletes the whole
        // tree.
        std::unique_ptr<testsupport::LockedKey> locked;
        if (row.lockLogonKey) {
            locked.reset(new testsupport::LockedKey(HKEY_CURRENT_USER, std::wstring(logon.begin(), logon.end())));
            ASSERT_TRUE(locked->Locked());
        } else if (row.logonKey) {
            AddLogonKey("00000000000bd7a1");
        }
        std::unique_ptr<DesktopStandIn> desktop(row.desktop ? new DesktopStandIn : nullptr);
        std::unique_ptr<RunningStandIn> shell(row.shellRuns ? new RunningStandIn("\"" + shellImage + "\" --sleep 600000")
                                                            : nullptr);
        // Set anew for each row, which resets the count and replaces the pointer to the previous
        // row's shell.
        g_question = Question{row.answers, row.endShellAfter, shell.get()};

        // The installer runs in a folder of its own (often Downloads), which the shell must not inherit.
        char previous[MAX_PATH];
        ::GetCurrentDirectoryA(sizeof previous, previous);
        // A program that inherited this folder would report it in the marker, and the comparison
        // with the Windows folder would fail.
        ASSERT_TRUE(::SetCurrentDirectoryW(folder.Path().c_str()));
        const DWORD start = ::GetTickCount();
        const ExplorerRestart restart{"bouncingshell.exe", program.c_str(), kFast, Ask};
        EXPECT_STREQ(bounceExplorer(nullptr, restart), row.result) << row.what;
        const DWORD elapsed = Since(start);
        ::SetCurrentDirectoryA(previous);

        EXPECT_EQ(g_question.asked, row.questions) << row.what;
        if (row.questions > 0) {
            EXPECT_EQ(g_question.title, kBounceTitle);
            EXPECT_EQ(g_question.button1, kBounceWait);
            EXPECT_EQ(g_question.button2, kBounceRestart);
            // Every question comes after a whole wait.
            EXPECT_GE(elapsed + 5, row.questions * kFast.rounds * kFast.stepMs) << row.what;
        }
        if (desktop && row.logonKey) {
            EXPECT_TRUE(testsupport::Eventually([&] { return desktop->quitReceived != 0; })) << row.what;
        }
        if (desktop && !row.logonKey) {
            // Without a logon id the function gives up before it touches the desktop.
            EXPECT_EQ(desktop->quitReceived, 0) << row.what;
        }
        // Either sign is enough: the program may still be running, or may have written its marker
        // and ended already.
        const bool started = !ChildrenNamed("explorer.exe").empty() ||
                             testsupport::FileExists(std::wstring(marker.begin(), marker.end()));
        EXPECT_EQ(started, row.started) << row.what;
        if (row.started) {
            // Polled until the text is complete, since the file may be absent or half written at
            // first.
            EXPECT_TRUE(testsupport::Eventually(
                [&] { return testsupport::ReadBytes(std::wstring(marker.begin(), marker.end())) == startedInWindows; }))
                << row.what << ": " << testsupport::ReadBytes(std::wstring(marker.begin(), marker.end()));
            // The program must be gone before the next row, whose check for children of this name
            // would count it.
            EXPECT_TRUE(testsupport::Eventually([] { return ChildrenNamed("explorer.exe").empty(); }));
        }
        EXPECT_EQ(KeyExists(logon + "\\StartupHasBeenRun"), row.marked) << row.what;
        if (row.marked) {
            // Volatile keys are not kept on disk, so the mark cannot outlive the loaded registry
            // hive.
            EXPECT_TRUE(IsVolatile(logon)) << row.what;
            EXPECT_TRUE(IsVolatile(logon + "\\StartupHasBeenRun")) << row.what;
        }
        if (row.lockLogonKey) {
            // Thirty attempts have 29 pauses between them, hence 580 ms and not 600.
            EXPECT_GE(elapsed + 5, (kFast.rounds - 1) * kFast.stepMs) << "every attempt at the key was made";
        }
    }
    ::SHDeleteKeyA(HKEY_CURRENT_USER, kSessionInfo);
}

TEST(SetupAidShutdownSteps, ExplorerIsTheOneInTheWindowsFolder)
{
    char windows[MAX_PATH];
    ASSERT_GT(::GetWindowsDirectoryA(windows, sizeof windows), 0u);
    // The 16 extra characters leave room for the backslash and file name behind a Windows folder
    // of full length.
    char path[MAX_PATH + 16];
    ASSERT_TRUE(explorerPath(path));
    EXPECT_EQ(std::string(path), std::string(windows) + "\\explorer.exe");
}

}  // namespace
