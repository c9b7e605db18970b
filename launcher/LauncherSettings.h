// The launcher's settings: two profile files beside the executable (name.ini and
// name.override.ini), looked up key by key. Built once at start; lives for the whole run.
#pragma once

#include <string>

#include "LauncherConstants.h"

namespace launcher {

class LauncherSettings {
public:
    // Settings of the running executable; throws LauncherException when its path is unknown.
    LauncherSettings();
    // Settings beside the given executable path.
    explicit LauncherSettings(const std::wstring& executablePath);

    // The key's value: the first non-empty one of the override file's [LAUNCHER], the .ini
    // file's [DIAGNOSTICS] (diagnostics mode only) and [LAUNCHER]; "%1" stands for the
    // application directory. At most size - 1 characters; "" when set nowhere.
    std::wstring Lookup(const wchar_t* key, size_t size) const;
    std::wstring Lookup(const SettingKey& key) const { return Lookup(key.name, key.size); }
    bool LookupFlag(const SettingKey& key) const;

    bool Diagnostics() const { return m_diagnostics; }
    void SetDiagnostics(bool on) { m_diagnostics = on; }
    const std::wstring& ApplicationDirectory() const { return m_applicationDirectory; }
    const std::wstring& IniPath() const { return m_iniPath; }
    const std::wstring& OverridePath() const { return m_overridePath; }

private:
    bool m_diagnostics = false;
    std::wstring m_applicationDirectory;
    std::wstring m_iniPath;
    std::wstring m_overridePath;
};

// The running executable's full path; throws LauncherException when it cannot be read whole.
std::wstring ExecutablePath();

// A value with "%1" formatted by the system's message formatter from a string, with `directory`
// as its one insert ("%%" gives "%", "%n" a line break); inserts numbered 2 and higher come back
// as written. A result longer than size - 1 characters is cut to them, as any value is; "" when
// the formatter refuses the value (a formatted form beyond kMaxFormattedValue characters).
std::wstring FormatApplicationDirectory(const std::wstring& value, const std::wstring& directory, size_t size);

}  // namespace launcher
