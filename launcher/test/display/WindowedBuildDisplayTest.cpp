// The windowed build on an X server: Shift held at the start gives diagnostics mode.
#include <gtest/gtest.h>

#include <string>

#include "LauncherTestSupport.h"

using namespace launchertest;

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
