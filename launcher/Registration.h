// Registration of the launcher as the COM local server of the class id in its settings.
#pragma once

#include <windows.h>

#include <string>

namespace launcher {

class LauncherSettings;

// "/regserver" registers, "/unregserver" unregisters (matched without regard to case); true
// when one of them was done. Every other argument is ignored.
bool handleRegistration(const std::wstring& commandLine, const LauncherSettings& settings);

// Writes (or removes) HKEY_CLASSES_ROOT\CLSID\<local.server.guid> with LocalServer32 naming this
// executable. Throws LauncherException on a missing or malformed class id or a registry failure.
void registerLocalServer(const LauncherSettings& settings, bool doRegister);

// Deletes parent\name with its whole subtree; stops and throws LauncherException naming the key
// when a delete fails. deleteKey is the registry's own outside tests.
using DeleteKeyFunction = LONG(WINAPI*)(HKEY parent, LPCWSTR name);
void deleteKeyTree(HKEY parent, const std::wstring& name, DeleteKeyFunction deleteKey = &::RegDeleteKeyW);

}  // namespace launcher
