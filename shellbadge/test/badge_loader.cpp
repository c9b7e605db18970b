// Loads the module named on the command line: exit code 0 when it stays loaded, 1 when the
// system refuses it. Copied under host names (explorer.exe, notepad.exe...) by the filter test.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    return ::LoadLibraryW(argv[1]) ? 0 : 1;
}
