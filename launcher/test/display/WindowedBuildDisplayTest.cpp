// The windowed build as the user meets it on an X server: a failure in a real message box,
// read and answered from here, and Shift held at the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher.h"
#include "LauncherConstants.h"
#include "LauncherTestSupport.h"

using namespace launcher;
using namespace launchertest;

namespace {

struct FoundWindow {
    DWORD pid;
    HWND window;
};

BOOL CALLBACK FindVisibleWindowOf(HWND window, LPARAM param)
{
    FoundWindow* found = reinterpret_cast<FoundWindow*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == found->pid && ::IsWindowVisible(window)) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectTexts(HWND child, LPARAM param)
{
    wchar_t text[2048];
    const int length = ::GetWindowTextW(child, text, 2048);
    if (length > 0)
        reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(std::wstring(text, length));
    return TRUE;
}

// The process's first visible top-level window, waited for up to 20 seconds.
HWND WaitForWindowOf(DWORD pid)
{
    for (int i = 0; i < 200; ++i) {
        FoundWindow found{pid, nullptr};
        ::EnumWindows(&FindVisibleWindowOf, reinterpret_cast<LPARAM>(&found));
        if (found.window)
            return found.window;
        ::Sleep(100);
    }
    return nullptr;
}

}  // namespace

TEST(WindowedBuildOnADisplay, WindowedBuildShowsAFailureInABoxWithTheTitleAndEndsWhenItIsClosed)
{
    LauncherInstall install(L"lumivale.exe");
    ASSERT_TRUE(install.Copied());
    ASSERT_TRUE(install.Ini(L"[LAUNCHER]\napplication.title=Lumivale Test Title\nstartup.class=com/lumivale/Main\n"));
    LauncherInstall::Started started = install.Start(L"-startsilent");
    ASSERT_TRUE(started.process);

    const HWND box = WaitForWindowOf(started.pid);
    ASSERT_NE(nullptr, box) << "no message box appeared";
    wchar_t title[256] = {};
    ::GetWindowTextW(box, title, 256);
    EXPECT_STREQ(L"Lumivale Test Title", title);
    std::vector<std::wstring> texts;
    ::EnumChildWindows(box, &CollectTexts, reinterpret_cast<LPARAM>(&texts));
    bool shown = false;
    for (const std::wstring& text : texts)
        shown = shown || text.find(ErrorReport(kNoJvmDllPath).substr(0, 60)) != std::wstring::npos;
    EXPECT_TRUE(shown) << "the box does not carry the report";
    // The box is modal: the program waits for it.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(started.process.get(), 0));

    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    const LauncherRun run = install.Finish(started, 20000);
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ("", run.trace);
}

namespace {

void SendShift(bool down)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_SHIFT;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ::SendInput(1, &input, sizeof input);
}

}  // namespace

TEST(WindowedBuildOnADisplay, ShiftHeldAtStartGivesTheConsoleWithItsTracesInsteadOfBoxes)
{
    LauncherInstall install(L"lumivale.exe");
    ASSERT_TRUE(install.Copied());
    ASSERT_TRUE(install.AddJvm(L"bin\\jvm.dll"));
    // [DIAGNOSTICS] takes part in the lookups once Shift has switched diagnostics mode on.
    ASSERT_TRUE(install.Ini(L"[LAUNCHER]\njvm.dll.path=%1\\jvm.dll\nstartup.class=com/lumivale/Main\n"
                            L"[DIAGNOSTICS]\njvm.arg.1=-verbose:class\n"));
    SendShift(true);
    ASSERT_TRUE(::GetAsyncKeyState(VK_SHIFT) & 0x8000) << "the X server did not take the key";
    const LauncherRun run = install.Run();
    SendShift(false);

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(0u, run.out.find("Lumivale Application Launcher\n-----------------------------\n")) << run.out;
    EXPECT_NE(std::string::npos, run.trace.find("option -verbose:class\n")) << run.trace;
}
