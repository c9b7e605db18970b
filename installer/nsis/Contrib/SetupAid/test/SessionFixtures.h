// What the Explorer restart and shutdown tests share: the session information keys of
// HKEY_CURRENT_USER, a desktop window that notes its WM_QUIT, the stand-in programs and the
// processes the tests start.
#pragma once

#include <windows.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace setupaid_test {

constexpr char kSessionInfo[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SessionInfo";

inline std::string BesideTest(const char* name)
{
    char path[MAX_PATH];
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path);
    return folder.substr(0, folder.rfind('\\') + 1) + name;
}

inline void AddLogonKey(const char* id)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kSessionInfo) + "\\" + id).c_str(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

inline bool KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// Volatile: a lasting key cannot be made below it.
inline bool IsVolatile(const std::string& path)
{
    HKEY child = nullptr;
    const LONG made = ::RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\lasting").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &child, nullptr);
    if (made == ERROR_SUCCESS) {
        ::RegCloseKey(child);
        ::SHDeleteKeyA(HKEY_CURRENT_USER, (path + "\\lasting").c_str());
    }
    return made != ERROR_SUCCESS;
}

// A desktop window on a thread of its own that notes when it is told to quit.
struct DesktopStandIn {
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    volatile LONG quitReceived = 0;
    HWND window = nullptr;
    DWORD threadId = 0;
    std::thread thread{[this] {
        threadId = ::GetCurrentThreadId();
        WNDCLASSA wc{};
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "Progman";
        ::RegisterClassA(&wc);
        window = ::CreateWindowA("Progman", "Program Manager", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                                 nullptr);
        ::SetEvent(ready);
        MSG msg;
        while (::GetMessageA(&msg, nullptr, 0, 0) > 0)
            ::DispatchMessageA(&msg);
        quitReceived = 1;
        ::DestroyWindow(window);
        ::UnregisterClassA("Progman", wc.hInstance);
    }};
    DesktopStandIn() { ::WaitForSingleObject(ready, 5000); }
    ~DesktopStandIn()
    {
        if (!quitReceived)
            ::PostThreadMessageA(threadId, WM_QUIT, 0, 0);
        thread.join();
        ::CloseHandle(ready);
    }
};

// A process the test starts; ended by its handle at scope end if it still runs.
struct RunningStandIn {
    PROCESS_INFORMATION pi{};
    // `currentFolder`: the process's current folder (null: this one's).
    explicit RunningStandIn(const std::string& commandLine, const char* currentFolder = nullptr)
    {
        STARTUPINFOA si{sizeof si};
        std::string line = commandLine;
        EXPECT_TRUE(::CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, currentFolder, &si, &pi))
            << commandLine;
    }
    ~RunningStandIn()
    {
        End();
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
    bool Ended() const { return ::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }
    void End()
    {
        if (pi.hProcess && !Ended()) {
            ::TerminateProcess(pi.hProcess, 1);
            ::WaitForSingleObject(pi.hProcess, 5000);
        }
    }
};

// Processes this test program started (directly or through the plug-in) whose file is `name`.
inline std::vector<DWORD> ChildrenNamed(const char* name)
{
    std::vector<DWORD> ids;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == ::GetCurrentProcessId() && ::lstrcmpiW(entry.szExeFile, wideName.c_str()) == 0)
            ids.push_back(entry.th32ProcessID);
    ::CloseHandle(snapshot);
    return ids;
}

}  // namespace setupaid_test
