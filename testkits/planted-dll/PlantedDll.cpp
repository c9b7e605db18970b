// Planted under a system library's name: when a program loads it, its DllMain appends
// "loaded <its own full path>" and a line feed to the file named by the environment variable
// PLANTED_DLL_MARKER. Only kernel32 calls, as a DllMain may make.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t marker[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"PLANTED_DLL_MARKER", marker, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return TRUE;
    char line[MAX_PATH + 16] = "loaded ";
    const DWORD length = ::GetModuleFileNameA(instance, line + 7, MAX_PATH);
    line[7 + length] = '\n';
    const HANDLE file = ::CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, line, 7 + length + 1, &written, nullptr);
        ::CloseHandle(file);
    }
    return TRUE;
}
