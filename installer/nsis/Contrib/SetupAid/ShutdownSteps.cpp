/*
 * Closes the Java application, and stops and restarts Explorer, by posting WM_QUIT to a window and
 * then polling the process list until the image is gone. Both paths share waitForImageToEnd, which
 * relies on isImageRunning and on PSAPI functions looked up once per process. bounceExplorer runs
 * in a fixed order: read the logon id, stop Explorer, create the session keys, start Explorer.
 * Leaving early with "1" or "2" skips all the later steps.
 */
#include "ShutdownSteps.h"

#include <cstdio>
#include <cstring>

#include "SetupAidTexts.h"
#include "SystemLibrary.h"
#include "UniqueResource.h"

namespace setupaid {

namespace {

constexpr INT_PTR kRestartNow = 1;

// The first sub-key of the session information key: this logon's id.
bool readLogonId(char (&logonId)[1025])
{
    lumivale::UniqueRegKey sessionInfo;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kSessionInfoKey, 0, KEY_READ, sessionInfo.put()) != ERROR_SUCCESS)
        return false;
    DWORD length = sizeof logonId;
    if (::RegEnumKeyExA(sessionInfo.get(), 0, logonId, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    return logonId[0] != '\0';
}

// PSAPI.DLL's process list, found at run time in the system folder: an imported PSAPI.DLL would be
// searched for in the installer's folder first (it is no known system DLL everywhere).
struct ProcessStatus {
    using EnumProcessesFunction = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
    using GetModuleFileNameExFunction = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
    EnumProcessesFunction enumProcesses = nullptr;
    GetModuleFileNameExFunction getModuleFileNameEx = nullptr;

    ProcessStatus()
    {
        // Kept for the process once loaded.
        const HMODULE psapi = lumivale::LoadSystemLibrary(L"psapi.dll").release();
        if (psapi == nullptr)
            return;
        enumProcesses = reinterpret_cast<EnumProcessesFunction>(reinterpret_cast<void*>(::GetProcAddress(psapi, "EnumProcesses")));
        getModuleFileNameEx =
            reinterpret_cast<GetModuleFileNameExFunction>(reinterpret_cast<void*>(::GetProcAddress(psapi, "GetModuleFileNameExA")));
    }
};

// Built on the first call and kept; a library that failed to load is not tried again, and the
// pointers stay null.
const ProcessStatus& processStatus()
{
    static const ProcessStatus functions;
    return functions;
}

}  // namespace

bool isImageRunning(const char* name)
{
    const ProcessStatus& psapi = processStatus();
    if (psapi.enumProcesses == nullptr || psapi.getModuleFileNameEx == nullptr)
        return false;
    // Static because 10240 ids of 4 bytes take 40 KB, much for a stack frame. Calls share the
    // buffer, so two threads must not run this at once.
    static DWORD ids[10240];
    DWORD bytes = 0;
    if (!psapi.enumProcesses(ids, sizeof ids, &bytes))
        return false;
    for (DWORD i = 0; i < bytes / sizeof ids[0]; ++i) {
        // A process that cannot be opened, for example for lack of rights, is passed over and so
        // counts as not running.
        lumivale::UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
        if (!process)
            continue;
        char path[520];
        const DWORD n = psapi.getModuleFileNameEx(process.get(), nullptr, path, sizeof path);
        // A full buffer may mean a cut path; requiring n below the size also leaves room for the
        // terminator at path[n].
        if (n == 0 || n >= sizeof path)
            continue;
        path[n] = '\0';
        ::CharLowerBuffA(path, n);
        if (std::strstr(path, name) != nullptr)
            return true;
    }
    return false;
}

bool waitForImageToEnd(const char* image, const WaitLimits& limits)
{
    // Sleeping first gives the program time to act on WM_QUIT. With zero rounds nothing is checked
    // and the result is false.
    for (int i = 0; i < limits.rounds; ++i) {
        ::Sleep(limits.stepMs);
        if (!isImageRunning(image))
            return true;
    }
    return false;
}

bool createSessionInfoKeys(const char* subKey, const WaitLimits& limits)
{
    for (int attempt = 0; attempt < limits.rounds; ++attempt) {
        if (attempt > 0)
            ::Sleep(limits.stepMs);
        lumivale::UniqueRegKey key;
        // Succeeds as well when the key already exists, so a second run in the same logon still
        // counts as made.
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, subKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr) == ERROR_SUCCESS)
            return true;
    }
    return false;
}

bool windowsFolder(char (&folder)[MAX_PATH])
{
    const UINT n = ::GetWindowsDirectoryA(folder, sizeof folder);
    // For a buffer that is too small the call returns the size it needs, which is not below sizeof
    // folder.
    return n > 0 && n < sizeof folder;
}

bool explorerPath(char (&path)[MAX_PATH + 16])
{
    char windows[MAX_PATH];
    if (!windowsFolder(windows))
        return false;
    // A drive's root already ends in a backslash, "C:\WINDOWS" does not. windowsFolder succeeds
    // only with at least one character, so the index is valid.
    const bool endsInSlash = windows[std::strlen(windows) - 1] == '\\';
    const int written = std::snprintf(path, sizeof path, "%s%sexplorer.exe", windows, endsInSlash ? "" : "\\");
    return written > 0 && static_cast<std::size_t>(written) < sizeof path;
}

bool startProgram(const char* path, const char* folder)
{
    char commandLine[MAX_PATH + 32];
    const int n = std::snprintf(commandLine, sizeof commandLine, "\"%s\"", path);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof commandLine)
        return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started{};
    // The application name is given whole: nothing is looked up along the search path.
    if (!::CreateProcessA(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &started))
        return false;
    lumivale::UniqueHandle process(started.hProcess);
    lumivale::UniqueHandle thread(started.hThread);
    return true;
}

ShutdownOutcome shutdownLumivale(const WaitLimits& limits)
{
    HWND window = ::FindWindowA(kJavaWindowClass, kJavaWindowTitle);
    if (window == nullptr)
        return ShutdownOutcome::NoWindow;
    ::PostMessageA(window, WM_QUIT, 0, 0);
    return waitForImageToEnd(kJavaImage, limits) ? ShutdownOutcome::Ended : ShutdownOutcome::StillRunning;
}

const char* bounceExplorer(HWND parent, const ExplorerRestart& restart)
{
    char logonId[1025] = "";
    // Read before Explorer is touched: without an id the function leaves with Explorer still
    // running.
    if (!readLogonId(logonId))
        return "1";
    char logonKey[2048];
    std::snprintf(logonKey, sizeof logonKey, "%s\\%s", kSessionInfoKey, logonId);

    if (HWND desktop = ::FindWindowA(kDesktopWindowClass, nullptr)) {
        ::PostMessageA(desktop, WM_QUIT, 0, 0);
        DialogBlock block{};
        std::snprintf(block.title, sizeof block.title, "%s", kBounceTitle);
        std::snprintf(block.message, sizeof block.message, "%s", kBounceMessage);
        std::snprintf(block.button1, sizeof block.button1, "%s", kBounceWait);
        std::snprintf(block.button2, sizeof block.button2, "%s", kBounceRestart);
        block.parent = parent;
        // Each failed wait asks again, and any answer but 1 starts another full wait. Choosing the
        // restart leaves before the keys are made.
        while (!waitForImageToEnd(restart.shellImage, restart.wait)) {
            if (restart.ask(block) == kRestartNow)
                return "2";
        }
    }

    char startupKey[2100];
    std::snprintf(startupKey, sizeof startupKey, "%s\\StartupHasBeenRun", logonKey);
    // The parent key comes first, and && skips its sub-key when the parent fails.
    const bool marked = createSessionInfoKeys(logonKey, restart.wait) &&
                        createSessionInfoKeys(startupKey, restart.wait);
    // Explorer starts in the Windows folder, not in the installer's current folder (often the
    // download folder), which it would otherwise keep open and hand to the programs it starts.
    char windows[MAX_PATH];
    // Not tied to `marked`: Explorer is started even after a failed key, or the user would be left
    // without a desktop.
    if (restart.shellProgram != nullptr && windowsFolder(windows))
        startProgram(restart.shellProgram, windows);
    return marked ? "0" : "1";
}

}  // namespace setupaid
