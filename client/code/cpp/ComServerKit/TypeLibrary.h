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
#include <utility>

#include "ComPtr.h"

namespace lumivale {

// The attributes a type library hands out (GetLibAttr), given back to that library at scope end;
// the owners' shape of UniqueResource.h. put() gives back what was held and hands out the slot.
class UniqueTLibAttr {
public:
    explicit UniqueTLibAttr(ComPtr<ITypeLib> library) noexcept : m_library(std::move(library)) {}
    UniqueTLibAttr(const UniqueTLibAttr&) = delete;
    UniqueTLibAttr& operator=(const UniqueTLibAttr&) = delete;
    ~UniqueTLibAttr() { reset(); }

    const TLIBATTR* get() const noexcept { return m_attributes; }
    const TLIBATTR* operator->() const noexcept { return m_attributes; }
    void reset() noexcept
    {
        if (m_attributes)
            m_library->ReleaseTLibAttr(std::exchange(m_attributes, nullptr));
    }
    TLIBATTR** put() noexcept
    {
        reset();
        return &m_attributes;
    }

private:
    ComPtr<ITypeLib> m_library;
    TLIBATTR* m_attributes = nullptr;
};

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
