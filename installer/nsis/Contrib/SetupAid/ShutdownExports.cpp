// Closing the running Java application and restarting Explorer.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>

#include "Dialogs.h"
#include "NsisPlugin.h"
#include "SetupAidTexts.h"
#include "UniqueResource.h"

using namespace setupaid;

namespace {

constexpr int kWaitRounds = 30;
constexpr DWORD kWaitStepMs = 1000;
constexpr INT_PTR kRestartNow = 1;

// True when a running process's image is named `name` (lower case). The file name is compared,
// not any part of the path, so neither "mylumivale.exe" nor a folder named like the image counts.
bool isImageRunning(const char* name)
{
    static DWORD ids[10240];
    DWORD bytes = 0;
    if (!::EnumProcesses(ids, sizeof ids, &bytes))
        return false;
    for (DWORD i = 0; i < bytes / sizeof ids[0]; ++i) {
        lumivale::UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
        if (!process)
            continue;
        char path[520];
        const DWORD n = ::GetModuleFileNameExA(process.get(), nullptr, path, sizeof path);
        if (n == 0 || n >= sizeof path)
            continue;
        ::CharLowerBuffA(path, n);
        const char* slash = std::strrchr(path, '\\');
        if (std::strcmp(slash ? slash + 1 : path, name) == 0)
            return true;
    }
    return false;
}

// Waits up to 30 seconds for `image` to end; true when it did.
bool waitForImageToEnd(const char* image)
{
    for (int i = 0; i < kWaitRounds; ++i) {
        ::Sleep(kWaitStepMs);
        if (!isImageRunning(image))
            return true;
    }
    return false;
}

// Creates the volatile key under HKEY_CURRENT_USER, retrying for up to 30 seconds.
bool createSessionInfoKeys(const char* subKey)
{
    for (int attempt = 0; attempt < kWaitRounds; ++attempt) {
        if (attempt > 0)
            ::Sleep(kWaitStepMs);
        lumivale::UniqueRegKey key;
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, subKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr) == ERROR_SUCCESS)
            return true;
    }
    return false;
}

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

}  // namespace

// Asks the Java application to quit and waits up to 30 seconds for it to end. Reports nothing.
SETUPAID_EXPORT(ShutdownLumivale)
{
    HWND window = ::FindWindowA(kJavaWindowClass, kJavaWindowTitle);
    if (window == nullptr)
        return;
    ::PostMessageA(window, WM_QUIT, 0, 0);
    waitForImageToEnd(kJavaImage);
}

// Stops Explorer, marks this logon's session as started and starts Explorer again. $R0: "0" when
// both session keys were made, "1" otherwise, "2" when the user chose to restart the computer.
SETUPAID_EXPORT(BounceExplorer)
{
    keepCall(stringSize, variables, stack);
    char logonId[1025] = "";
    if (!readLogonId(logonId)) {
        setResult("1");
        return;
    }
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
        while (!waitForImageToEnd(kExplorerImage)) {
            if (showMessageDialog(block) == kRestartNow) {
                setResult("2");
                return;
            }
        }
    }

    char startupKey[2100];
    std::snprintf(startupKey, sizeof startupKey, "%s\\StartupHasBeenRun", logonKey);
    const bool marked = createSessionInfoKeys(logonKey) && createSessionInfoKeys(startupKey);
    ::WinExec("Explorer.exe", SW_SHOW);
    setResult(marked ? "0" : "1");
}
