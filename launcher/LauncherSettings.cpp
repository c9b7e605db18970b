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

namespace {

// Formats a template whose only insert is %1 (see ApplicationDirectoryTemplate).
std::wstring FormatWithInsert(const std::wstring& messageTemplate, const std::wstring& directory, size_t size)
{
    if (size == 0)
        return std::wstring();
    const DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(directory.c_str())};
    // Room beyond the key's size, so that a longer result is cut rather than lost.
    std::vector<wchar_t> buffer(kMaxFormattedValue + 1, L'\0');
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                          messageTemplate.c_str(), 0, 0, buffer.data(), kMaxFormattedValue + 1,
                                          reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts)));
    if (length == 0 || length > kMaxFormattedValue)
        return std::wstring();
    return std::wstring(buffer.data(), length < size - 1 ? length : size - 1);
}

}  // namespace

std::wstring FormatApplicationDirectory(const std::wstring& value, const std::wstring& directory, size_t size)
{
    return FormatWithInsert(ApplicationDirectoryTemplate(value), directory, size);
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
    auto format = [this](const std::wstring& messageTemplate, size_t bufferSize) {
        return FormatWithInsert(messageTemplate, m_applicationDirectory, bufferSize);
    };
    return LookupInOrder(read, key, size, m_diagnostics, format);
}

bool LauncherSettings::LookupFlag(const SettingKey& key) const { return IsTrueFlag(Lookup(key)); }

}  // namespace launcher
