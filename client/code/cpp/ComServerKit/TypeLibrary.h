// Type libraries carried as "TYPELIB" resources of a module (built with widl from our own IDL):
// loading type information from them, and registering them with the system.
//
//   ComPtr<ITypeInfo> info;
//   HRESULT hr = LoadModuleTypeInfo(ComModule::Instance().Path(), 1, __uuidof(IFoo), info);
//
// Resource 1 is the module's own library (registered with the module); other indexes hold
// libraries that the module only reads, such as the add-in interface of AddinDesigner.h.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "ComPtr.h"

namespace lumivale {

// The path the type library loader understands: the module path for resource 1, "path\N" else.
std::wstring TypeLibResourcePath(const std::wstring& modulePath, int index);

HRESULT LoadModuleTypeLib(const std::wstring& modulePath, int index, ComPtr<ITypeLib>& out);
HRESULT LoadModuleTypeInfo(const std::wstring& modulePath, int index, REFGUID guid, ComPtr<ITypeInfo>& out);
HRESULT ModuleTypeLibId(const std::wstring& modulePath, int index, GUID& out);

// Registers the library (help folder: the module's folder), or removes its registration.
HRESULT RegisterModuleTypeLib(const std::wstring& modulePath, int index = 1);
HRESULT UnregisterModuleTypeLib(const std::wstring& modulePath, int index = 1);
// Whether the library is registered now (true when the module's library cannot be read, so that
// a removal reports the fault). Removing a registration that is not there is no failure for a
// module: Windows reports it as TYPE_E_REGISTRYACCESS, Wine as E_INVALIDARG, so look first.
bool IsModuleTypeLibRegistered(const std::wstring& modulePath, int index = 1);

}  // namespace lumivale
