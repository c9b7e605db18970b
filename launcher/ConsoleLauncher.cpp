// ConsoleLauncher.exe: the console launcher of the Java application, always in diagnostics mode.
#include <string>

#include "Launcher.h"

int wmain(int argc, wchar_t** argv)
{
    std::wstring arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(i > 1 ? L" " : L"").append(argv[i]);
    return launcher::RunLauncher(arguments, launcher::LauncherBuild::Console);
}
