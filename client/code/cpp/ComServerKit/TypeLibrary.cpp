/*
 * All work here starts from a module path and a resource index, which become a loader path that is
 * opened without registering anything. Type information, identity, registration and removal all
 * load through LoadModuleTypeLib, so a failed load is logged there once and its HRESULT passed on.
 * Nothing is cached: each call loads afresh and drops its library reference on return unless the
 * caller asked for the library itself.
 */
#include "TypeLibrary.h"

#include "Exceptions.h"
#include "Logger.h"
#include "UniqueResource.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

std::wstring TypeLibResourcePath(const std::wstring& modulePath, int index)
{
    return index == 1 ? modulePath : modulePath + L"\\" + std::to_wstring(index);
}

HRESULT LoadModuleTypeLib(const std::wstring& modulePath, int index, ComPtr<ITypeLib>& out)
{
    const std::wstring path = TypeLibResourcePath(modulePath, index);
    // REGKIND_NONE keeps a plain load from writing to the registry; only RegisterModuleTypeLib may
    // do that.
    const HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, out.Put());
    if (FAILED(hr))
        logger->Error(L"Could not load the type library %1 (0x%2!08X!)", path, hr);
    return hr;
}

HRESULT LoadModuleTypeInfo(const std::wstring& modulePath, int index, REFGUID guid, ComPtr<ITypeInfo>& out)
{
    ComPtr<ITypeLib> library;
    RETURN_IF_FAILED(LoadModuleTypeLib(modulePath, index, library));
    return library->GetTypeInfoOfGuid(guid, out.Put());
}

// A copy of the attributes (id, version, locale, system) of a type library resource.
static HRESULT ModuleTypeLibAttributes(const std::wstring& modulePath, int index, TLIBATTR& out)
{
    ComPtr<ITypeLib> library;
    RETURN_IF_FAILED(LoadModuleTypeLib(modulePath, index, library));
    UniqueTLibAttr attributes(library);
    RETURN_IF_FAILED(library->GetLibAttr(attributes.put()));
    // Copied by value, because the library takes its own structure back when attributes leaves
    // scope.
    out = *attributes.get();
    return S_OK;
}

HRESULT ModuleTypeLibId(const std::wstring& modulePath, int index, GUID& out)
{
    TLIBATTR attributes;
    const HRESULT hr = ModuleTypeLibAttributes(modulePath, index, attributes);
    if (SUCCEEDED(hr))
        out = attributes.guid;
    return hr;
}

HRESULT RegisterModuleTypeLib(const std::wstring& modulePath, int index)
{
    ComPtr<ITypeLib> library;
    RETURN_IF_FAILED(LoadModuleTypeLib(modulePath, index, library));
    std::wstring path = TypeLibResourcePath(modulePath, index);
    // "C:\Kit\A.dll" gives "C:\Kit\". Without a separator find_last_of returns npos, adding 1
    // wraps to 0, and the empty folder is passed on as null.
    std::wstring folder = modulePath.substr(0, modulePath.find_last_of(L"\\/") + 1);
    const HRESULT hr = ::RegisterTypeLib(library.Get(), &path[0], folder.empty() ? nullptr : &folder[0]);
    if (FAILED(hr))
        logger->Error(L"Could not register the type library %1 (0x%2!08X!)", path, hr);
    return hr;
}

HRESULT UnregisterModuleTypeLib(const std::wstring& modulePath, int index)
{
    TLIBATTR a;
    // The registration is found by the attributes in the file, so the module must still be
    // readable when its registration is removed.
    RETURN_IF_FAILED(ModuleTypeLibAttributes(modulePath, index, a));
    const HRESULT hr = ::UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
    if (FAILED(hr))
        logger->Error(L"Could not remove the registration of the type library %1 (0x%2!08X!)", modulePath, hr);
    return hr;
}

bool IsModuleTypeLibRegistered(const std::wstring& modulePath, int index)
{
    TLIBATTR a;
    if (FAILED(ModuleTypeLibAttributes(modulePath, index, a)))
        return true;  // let the removal report what is wrong
    UniqueBstr path;
    return SUCCEEDED(::QueryPathOfRegTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, path.put()));
}

}  // namespace lumivale
