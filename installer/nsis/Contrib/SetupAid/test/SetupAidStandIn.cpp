// Stand-in for the programs the plug-in closes and starts, chosen by the name it is copied as:
//   lumivale.exe [linger-ms]: the Java application's main window (class "SWT_Window0", title
//     "Lumivale Main Window"); when its message loop ends (WM_QUIT) it lingers linger-ms, then exits.
//   explorer.exe: appends "started" and its own full path, then a line "folder" and its current
//     folder, to the file named by SETUPAID_MARKER and exits.
//   any name, --sleep ms: a process that only runs for ms milliseconds.
//   any name, --call-dialog <plug-in>: the installer calling the plug-in's DoDialog (title "Planted
//     library check", message "Rich text", buttons "OK" and "Cancel"); once the call returned it
//     appends a line for each of riched32, comctl32 and psapi to the file named by SETUPAID_MARKER:
//     the name, a blank and the full path of that library loaded in it ("none" when none is); then
//     it exits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PluginHarness.h"

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--sleep") == 0) {
        ::Sleep(static_cast<DWORD>(std::atol(argv[2])));
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--call-dialog") == 0) {
        setupaid_test::InstallerState state;
        state.Arguments({"Planted library check", "Rich text", "OK", "Cancel"});
        const std::string plugin = argv[2];
        setupaid_test::CallPlugin(std::wstring(plugin.begin(), plugin.end()), "DoDialog", state);
        const char* marker = std::getenv("SETUPAID_MARKER");
        FILE* f = marker != nullptr ? std::fopen(marker, "a") : nullptr;
        if (f == nullptr)
            return 2;
        for (const char* name : {"riched32", "comctl32", "psapi"}) {
            char loaded[MAX_PATH] = "none";
            if (HMODULE module = ::GetModuleHandleA((std::string(name) + ".dll").c_str()))
                ::GetModuleFileNameA(module, loaded, sizeof loaded);
            std::fprintf(f, "%s %s\n", name, loaded);
        }
        std::fclose(f);
        return 0;
    }
    char path[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    char started[MAX_PATH + 16];
    std::snprintf(started, sizeof started, "started %s\n", path);
    ::CharLowerA(path);
    const char* name = std::strrchr(path, '\\') ? std::strrchr(path, '\\') + 1 : path;

    if (std::strcmp(name, "explorer.exe") == 0) {
        const char* marker = std::getenv("SETUPAID_MARKER");
        if (marker != nullptr) {
            if (FILE* f = std::fopen(marker, "a")) {
                std::fputs(started, f);
                char folder[MAX_PATH] = "";
                ::GetCurrentDirectoryA(sizeof folder, folder);
                std::fprintf(f, "folder %s\n", folder);
                std::fclose(f);
            }
        }
        return 0;
    }

    WNDCLASSA wc{};
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = "SWT_Window0";
    ::RegisterClassA(&wc);
    HWND window = ::CreateWindowA("SWT_Window0", "Lumivale Main Window", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (window == nullptr)
        return 2;
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0)
        ::DispatchMessageA(&msg);
    ::DestroyWindow(window);
    ::Sleep(argc > 1 ? std::atoi(argv[1]) : 0);
    return 0;
}
