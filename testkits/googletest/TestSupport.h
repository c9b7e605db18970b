// Small helpers shared by the Windows test programs: temporary folders, whole-file I/O and
// environment overrides (Wine sets USERPROFILE from Unix, so tests set it on the Windows side).
#pragma once

#include <windows.h>
#include <sddl.h>

#include <cstdlib>
#include <string>

namespace testsupport {

inline std::wstring TempPath()
{
    wchar_t buf[MAX_PATH];
    const DWORD n = ::GetTempPathW(MAX_PATH, buf);
    return std::wstring(buf, n);
}

// A fresh folder under %TEMP%, removed with its contents at scope end.
class TempFolder {
public:
    explicit TempFolder(const wchar_t* tag = L"lumivale")
    {
        static LONG counter = 0;
        m_path = TempPath() + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::InterlockedIncrement(&counter)) + L"-" + std::to_wstring(::GetTickCount());
        ::CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(m_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

    static void RemoveTree(const std::wstring& dir)
    {
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring full = dir + L"\\" + name;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(full);
                } else {
                    ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                    ::DeleteFileW(full.c_str());
                }
            } while (::FindNextFileW(h, &fd));
            ::FindClose(h);
        }
        ::RemoveDirectoryW(dir.c_str());
    }

private:
    std::wstring m_path;
};

inline bool MakeFolders(const std::wstring& path)
{
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == L'\\')
            ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    return (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    const BOOL ok = bytes.empty() || ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    ::CloseHandle(h);
    return ok && done == bytes.size();
}

inline std::string ReadBytes(const std::wstring& path)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
        bytes.append(buf, n);
    ::CloseHandle(h);
    return bytes;
}

// Polls `condition` every 10 ms until it holds (true) or `ms` pass (false).
template <class F>
bool Eventually(F condition, DWORD ms = 5000)
{
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > ms)
            return false;
        ::Sleep(10);
    }
    return true;
}

inline bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Sets (or with null, removes) an environment variable in the C run time's copy and the process
// block for the scope, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value) : m_name(name)
    {
        if (const wchar_t* old = _wgetenv(name)) {
            m_had = true;
            m_old = old;
        }
        Set(value);
    }
    ~ScopedEnv() { Set(m_had ? m_old.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const wchar_t* value)
    {
        _wputenv((m_name + L"=" + (value ? value : L"")).c_str());
        ::SetEnvironmentVariableW(m_name.c_str(), value);
    }
    std::wstring m_name;
    std::wstring m_old;
    bool m_had = false;
};

// Removes a registry key with its subkeys (RegDeleteTree is younger than the systems served).
inline bool DeleteKeyTree(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        wchar_t name[256];
        DWORD length = 256;
        while (::RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
               DeleteKeyTree(key, name))
            length = 256;
        ::RegCloseKey(key);
    }
    return ::RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
}

// A registry key into which nobody may write a value or create a subkey (a deny entry for
// everyone), so that a registration step that writes there fails; removed with its subkeys at
// scope end. Its parent keys are created as needed and left to the test.
class LockedKey {
public:
    LockedKey(HKEY root, std::wstring path) : m_root(root), m_path(std::move(path))
    {
        HKEY key = nullptr;
        PSECURITY_DESCRIPTOR deny = nullptr;
        m_locked = ::RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
                       ERROR_SUCCESS &&
                   ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x6;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                          &deny, nullptr) &&
                   ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, deny) == ERROR_SUCCESS;
        ::LocalFree(deny);
        if (key)
            ::RegCloseKey(key);
    }
    ~LockedKey() { DeleteKeyTree(m_root, m_path); }
    LockedKey(const LockedKey&) = delete;
    LockedKey& operator=(const LockedKey&) = delete;
    bool Locked() const { return m_locked; }

private:
    HKEY m_root;
    std::wstring m_path;
    bool m_locked = false;
};

// A profile folder with the data folder "Application Data\Lumivale\data" inside, pointed at by
// USERPROFILE for the scope (child processes started meanwhile inherit it).
class DataFolder {
public:
    DataFolder() : m_env(L"USERPROFILE", m_profile.Path().c_str())
    {
        m_data = m_profile.Path() + L"\\Application Data\\Lumivale\\data";
        MakeFolders(m_data);
    }
    const std::wstring& Path() const { return m_data; }
    std::wstring File(const wchar_t* name) const { return m_data + L"\\" + name; }
    bool Write(const wchar_t* name, const std::string& text) const { return WriteBytes(File(name), text); }
    std::string Read(const wchar_t* name) const { return ReadBytes(File(name)); }

private:
    TempFolder m_profile;
    ScopedEnv m_env;
    std::wstring m_data;
};

// The full path of the running program.
inline std::wstring OwnProgramPath()
{
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, n);
}

// Whether the running program's file name is `name` (a copy of a test program run under a host's
// name, e.g. "explorer.exe"), without regard to case.
inline bool RunsUnderProgramName(const std::wstring& name)
{
    const std::wstring path = OwnProgramPath();
    return path.size() >= name.size() && _wcsicmp(path.c_str() + path.size() - name.size(), name.c_str()) == 0;
}

// The full path of a program built beside the running test program.
inline std::wstring SiblingProgram(const wchar_t* name)
{
    const std::wstring path = OwnProgramPath();
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// A path from the environment (CTest gives them with "/"), with Windows separators.
inline std::wstring EnvPath(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    std::wstring path = value ? value : L"";
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// Runs a command line to its end (or the time-out) and returns its exit code; ~0u when it could
// not start, WAIT_TIMEOUT when it did not end in time (it is then killed).
inline DWORD RunProcess(const std::wstring& commandLine, DWORD timeoutMs = 60000)
{
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = commandLine;
    if (!::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return ~0u;
    DWORD code = WAIT_TIMEOUT;
    if (::WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(pi.hProcess, &code);
    else
        ::TerminateProcess(pi.hProcess, WAIT_TIMEOUT);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

}  // namespace testsupport
