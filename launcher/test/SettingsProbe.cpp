// SettingsProbe.exe [-diagnostics] key...: builds the launcher's settings of its own executable
// and writes "applicationDirectory=<dir>", "diagnostics=<0|1>" and then "<key>=<value>" per key
// to standard output in UTF-8 (size 1024 per key). -diagnostics switches diagnostics mode on
// after construction, as Shift or the console build does. Exit code 1 when the settings fail.
#include <windows.h>

#include <string>

#include "CodePage.h"
#include "LauncherException.h"
#include "LauncherSettings.h"

namespace {

void Write(const std::wstring& line)
{
    const std::string bytes = launcher::ToCodePage(CP_UTF8, line + L"\n");
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        launcher::LauncherSettings settings;
        Write(L"diagnostics=" + std::to_wstring(settings.Diagnostics() ? 1 : 0));
        int first = 1;
        if (argc > 1 && std::wstring(argv[1]) == L"-diagnostics") {
            settings.SetDiagnostics(true);
            first = 2;
        }
        Write(L"applicationDirectory=" + settings.ApplicationDirectory());
        for (int i = first; i < argc; ++i)
            Write(std::wstring(argv[i]) + L"=" + settings.Lookup(argv[i], 1024));
        return 0;
    } catch (const launcher::LauncherException& e) {
        Write(L"error=" + e.Message());
        return 1;
    }
}
