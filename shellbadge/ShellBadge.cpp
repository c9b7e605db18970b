// The overlay module: its load filter, class object and registration.
#include <windows.h>
#include <mbstring.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "BoundaryGuard.h"
#include "ComModule.h"
#include "TypeLibrary.h"
#include "UniqueResource.h"
#include "VantorOverlay.h"

using namespace lumivale;

namespace {

const UINT RegistryScriptId = 101;
const wchar_t* const ApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const wchar_t* const ApprovedText = L"VantorShellVerbs extension";
const char BuiltInHosts[] = "regsvr32.exe\nwinword.exe\nexcel.exe\npowerpnt.exe\nexplorer.exe\niexplore.exe";
// A host list is a few names; a bigger file is not one, and is never read whole into memory.
const LONGLONG MaxHostListBytes = 64 * 1024;

void LowerCase(unsigned char* text)
{
    for (; *text; ++text)
        *text = static_cast<unsigned char>(std::tolower(*text));
}

// The host list: the ".load" file beside the module when there is one, else the built-in list.
// Null when the file is there but cannot be used (unreadable, or over MaxHostListBytes).
std::unique_ptr<unsigned char[]> ReadHostList(HMODULE module)
{
    char modulePath[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(module, modulePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)  // a cut path has no NUL on older systems
        return nullptr;
    char filterPath[520];
    const int n = std::snprintf(filterPath, sizeof filterPath, "%s.load", modulePath);
    if (n < 0 || n >= static_cast<int>(sizeof filterPath))
        return nullptr;
    UniqueFile file(::CreateFileA(filterPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        std::unique_ptr<unsigned char[]> list(new (std::nothrow) unsigned char[sizeof BuiltInHosts]);
        if (list)
            std::memcpy(list.get(), BuiltInHosts, sizeof BuiltInHosts);
        return list;
    }
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > MaxHostListBytes)
        return nullptr;
    const DWORD bytes = static_cast<DWORD>(size.QuadPart);
    std::unique_ptr<unsigned char[]> list(new (std::nothrow) unsigned char[size_t(bytes) + 1]());
    DWORD got = 0;
    if (!list || !::ReadFile(file.get(), list.get(), bytes, &got, nullptr) || got != bytes)
        return nullptr;
    return list;
}

}  // namespace

// The load filter: the module stays only in hosts whose lower-cased path contains a listed name.
bool IsHostAllowed(HMODULE module)
{
    std::unique_ptr<unsigned char[]> list = ReadHostList(module);
    if (!list)
        return false;
    char host[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, host, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    unsigned char* hostPath = reinterpret_cast<unsigned char*>(host);
    LowerCase(hostPath);
    const unsigned char delimiters[] = "\r\n";
    for (unsigned char* token = _mbstok(list.get(), delimiters); token; token = _mbstok(nullptr, delimiters)) {
        LowerCase(token);
        if (_mbsstr(hostPath, token))
            return true;
    }
    return false;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    return BOUNDARY_GUARD(false, [&] { return ComModule::Instance().Init(instance) && IsHostAllowed(instance); })
               ? TRUE
               : FALSE;
}

STDAPI DllCanUnloadNow() { return ComModule::Instance().DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (clsid != CLSID_VantorOverlay)
            return ComModule::Instance().DllGetClassObject(clsid, iid, out);
        ComObject<OverlayClassFactory>* factory = new (std::nothrow) ComObject<OverlayClassFactory>;
        if (!factory)
            return E_OUTOFMEMORY;
        return QueryNewObject(factory, iid, out);
    });
}

namespace {

bool IsNtFamily() { return (::GetVersion() & 0x80000000) == 0; }

void SetScriptReplacements()
{
    ComModule& module = ComModule::Instance();
    module.SetReplacement(L"APPID", OverlayAppIdText);
    module.SetReplacement(L"CLSID", OverlayClassIdText);
}

}  // namespace

namespace {

// Removes whatever of the registration is there; a part that is missing is no failure.
HRESULT Unregister()
{
    if (IsNtFamily()) {
        UniqueRegKey approved;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ApprovedKey, 0, KEY_SET_VALUE, approved.put()) == ERROR_SUCCESS)
            ::RegDeleteValueW(approved.get(), OverlayClassIdText);
    }
    SetScriptReplacements();
    ComModule& module = ComModule::Instance();
    HRESULT hr = module.UpdateRegistryFromResource(RegistryScriptId, false);
    const HRESULT typeLib = IsModuleTypeLibRegistered(module.Path()) ? UnregisterModuleTypeLib(module.Path()) : S_OK;
    if (SUCCEEDED(hr))
        hr = typeLib;
    return hr == TYPE_E_REGISTRYACCESS || hr == E_ACCESSDENIED ? S_OK : hr;
}

}  // namespace

STDAPI DllRegisterServer()
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        if (IsNtFamily()) {
            // Explorer on NT loads only approved extensions; without write access nothing is registered.
            UniqueRegKey approved;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ApprovedKey, 0, KEY_SET_VALUE, approved.put()) != ERROR_SUCCESS)
                return E_ACCESSDENIED;
            const DWORD bytes = static_cast<DWORD>((std::wcslen(ApprovedText) + 1) * sizeof(wchar_t));
            if (::RegSetValueExW(approved.get(), OverlayClassIdText, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(ApprovedText), bytes) != ERROR_SUCCESS)
                return E_ACCESSDENIED;
        }
        SetScriptReplacements();
        ComModule& module = ComModule::Instance();
        HRESULT hr = module.UpdateRegistryFromResource(RegistryScriptId, true);
        if (SUCCEEDED(hr))
            hr = RegisterModuleTypeLib(module.Path());
        if (FAILED(hr))
            Unregister();  // no approved overlay that Explorer cannot create, no keys left behind
        return hr;
    });
}

STDAPI DllUnregisterServer() { return BOUNDARY_GUARD(E_FAIL, [&] { return Unregister(); }); }
