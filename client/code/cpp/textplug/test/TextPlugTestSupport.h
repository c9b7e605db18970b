// What the tests that run TextPlug.dll in the fake Word share: the add-in registered as a COM
// server for the whole test program, and Word's add-in key asking for it at start-up.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace textplugtest {

inline std::wstring Env(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

// Loads TextPlug.dll (TEXTPLUG_DLL) and registers it; null (with a test failure) when it cannot.
inline HMODULE RegisterTextPlug()
{
    const HMODULE module = ::LoadLibraryW(Env(L"TEXTPLUG_DLL").c_str());
    EXPECT_NE(nullptr, module);
    if (!module)
        return nullptr;
    auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(module, "DllRegisterServer"));
    EXPECT_NE(nullptr, registerServer);
    EXPECT_EQ(S_OK, registerServer ? registerServer() : E_FAIL);
    return module;
}

inline void UnregisterTextPlug(HMODULE module)
{
    if (!module)
        return;
    auto unregisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(module, "DllUnregisterServer"));
    if (unregisterServer)
        unregisterServer();
    ::FreeLibrary(module);
}

// LoadBehavior 3 under Word's key of the add-in. A refused start sets 2, as Word does, so each
// test asks again.
inline void LoadTextPlugAtStartup()
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\Word\\Addins\\TextPlug.Vantor", 0,
                                               nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const DWORD loadAtStartup = 3;
    ::RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&loadAtStartup), sizeof loadAtStartup);
    ::RegCloseKey(key);
}

}  // namespace textplugtest
