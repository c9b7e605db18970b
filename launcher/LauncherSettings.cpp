#include "LauncherSettings.h"

#include <windows.h>

#include <vector>

#include "LauncherException.h"
#include "LauncherRules.h"

namespace launcher {

std::wstring ExecutablePath()
{
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A cut path would name settings files that are not ours.
    if (length == 0 || length >= MAX_PATH)
        throw LauncherException(kNoRunningModule);
    return std::wstring(path, length);
}

LauncherSettings::LauncherSettings() : LauncherSettings(ExecutablePath()) {}

LauncherSettings::LauncherSettings(const std::wstring& executablePath)
    : m_applicationDirectory(DriveAndFolder(executablePath)),
      m_iniPath(ReplaceExtension(executablePath, kIniExtension)),
      m_overridePath(ReplaceExtension(executablePath, kOverrideExtension))
{
    if (LookupFlag(kAppDirUp))
        m_applicationDirectory = DriveAndFolder(m_applicationDirectory);
    m_diagnostics = LookupFlag(kDiagnostics);
}

std::wstring LauncherSettings::Lookup(const wchar_t* key, size_t size) const
{
    auto read = [this](SettingsFile file, const wchar_t* section, const wchar_t* name, size_t bufferSize) {
        std::vector<wchar_t> buffer(bufferSize + 1, L'\0');
        const DWORD length = ::GetPrivateProfileStringW(
            section, name, L"", buffer.data(), static_cast<DWORD>(bufferSize),
            (file == SettingsFile::Override ? m_overridePath : m_iniPath).c_str());
        return std::wstring(buffer.data(), length);
    };
    return LookupInOrder(read, key, size, m_diagnostics, m_applicationDirectory);
}

bool LauncherSettings::LookupFlag(const SettingKey& key) const { return IsTrueFlag(Lookup(key)); }

}  // namespace launcher
