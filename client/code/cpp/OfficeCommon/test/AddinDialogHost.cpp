// Loads the dialogs' test module named on the command line and runs its tests. This program carries
// no dialog resources of its own. The module logs from the moment it is loaded, so the data folder
// whose ai.config sends WARN lines to a log file is made first; the tests find the log through
// ADDIN_DIALOG_LOG.
#include <windows.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: addin_dialog_tests <test module> [gtest arguments]\n");
        return 2;
    }
    const testsupport::TempFolder profile(L"addindialogs");
    const std::wstring data = profile.Path() + L"\\Application Data\\Lumivale\\data";
    if (!testsupport::MakeFolders(data) ||
        !testsupport::WriteBytes(data + L"\\ai.config", "logger.file=dialogs.log\r\nlogger.level=WARN\r\n")) {
        std::printf("cannot make the data folder\n");
        return 2;
    }
    const testsupport::ScopedEnv userProfile(L"USERPROFILE", profile.Path().c_str());
    const testsupport::ScopedEnv log(L"ADDIN_DIALOG_LOG", (data + L"\\dialogs.log").c_str());

    const HMODULE module = ::LoadLibraryA(argv[1]);
    if (!module) {
        std::printf("cannot load %s (error %lu)\n", argv[1], ::GetLastError());
        return 2;
    }
    using RunTests = int (*)(int, char**);
    const auto run = reinterpret_cast<RunTests>(::GetProcAddress(module, "RunAddinDialogTests"));
    if (!run) {
        std::printf("%s has no RunAddinDialogTests\n", argv[1]);
        return 2;
    }
    argv[1] = argv[0];
    return run(argc - 1, argv + 1);
}
