// lumivale.exe: the windowed launcher of the Java application.
#include <windows.h>

#include "Launcher.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    return launcher::RunLauncher(commandLine ? commandLine : L"", launcher::LauncherBuild::Windowed);
}
