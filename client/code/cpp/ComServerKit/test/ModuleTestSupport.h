// What the tests of our COM module DLLs share: registry reads as text, and exports called the way
// regsvr32 calls them (the DLL loaded for the one call).
#pragma once

#include <windows.h>
#include <shlwapi.h>

#include <string>

namespace moduletest {

// A registry value as text ("<none>" when absent, numbers in decimal).
inline std::wstring Value(HKEY root, const std::wstring& key, const wchar_t* name)
{
    BYTE data[2048] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    if (::SHGetValueW(root, key.c_str(), name, &type, data, &size) != ERROR_SUCCESS)
        return L"<none>";
    if (type == REG_DWORD)
        return std::to_wstring(*reinterpret_cast<DWORD*>(data));
    return reinterpret_cast<const wchar_t*>(data);
}

inline bool KeyExists(HKEY root, const std::wstring& key)
{
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(handle);
    return true;
}

// Loads the DLL for one call of an export without arguments, as regsvr32 does.
inline HRESULT CallExport(const std::wstring& path, const char* name)
{
    HMODULE module = ::LoadLibraryW(path.c_str());
    if (!module)
        return HRESULT_FROM_WIN32(::GetLastError());
    auto function = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(::GetProcAddress(module, name));
    const HRESULT hr = function ? function() : E_NOTIMPL;
    ::FreeLibrary(module);
    return hr;
}

// The full path under which the system loads the DLL (what registration writes).
inline std::wstring LoadedPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH] = {};
    HMODULE module = ::LoadLibraryW(path.c_str());
    ::GetModuleFileNameW(module, full, MAX_PATH);
    ::FreeLibrary(module);
    return full;
}

}  // namespace moduletest
