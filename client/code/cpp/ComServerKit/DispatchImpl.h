// IDispatch of a dual interface served from type information, IProvideClassInfo(2) and
// ISupportErrorInfo, as bases of a ComObject.h class.
//
//   class CFoo : public DispatchImpl<IFoo>,                       // IFoo's info from resource 1
//                public DispatchImpl<IDTExtensibility2, kAddinDesignerTypeLib>,
//                public ProvideClassInfo2Impl<CFoo, _IFooEvents>,
//                public SupportErrorInfoImpl<IFoo> { ... };
//
// Type information is read from the module's own "TYPELIB" resources (TypeLibrary.h) the first
// time an object needs it and kept by that object. Each DispatchImpl base is a separate IDispatch;
// Invoke calls the methods of the interface through its vtable (DispInvoke), so those methods are
// where the boundary guards belong.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>

#include "ComModule.h"
#include "ComPtr.h"
#include "TypeLibrary.h"
#include "Exceptions.h"

namespace lumivale {

template <class I, int TypeLibIndex = 1>
class DispatchImpl : public I {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }

    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        const HRESULT hr = LoadTypeInfo();
        if (SUCCEEDED(hr))
            *out = ComPtr<ITypeInfo>(m_typeInfo).Detach();
        return hr;
    }

    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!::IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        const HRESULT hr = LoadTypeInfo();
        return FAILED(hr) ? hr : ::DispGetIDsOfNames(m_typeInfo.Get(), names, count, ids);
    }

    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argError) override
    {
        if (!::IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        RETURN_IF_FAILED(LoadTypeInfo());
        return ::DispInvoke(static_cast<I*>(this), m_typeInfo.Get(), id, flags, params, result, exception, argError);
    }

private:
    HRESULT LoadTypeInfo()
    {
        if (m_typeInfo)
            return S_OK;
        return LoadModuleTypeInfo(ComModule::Instance().Path(), TypeLibIndex, __uuidof(I), m_typeInfo);
    }

    ComPtr<ITypeInfo> m_typeInfo;
};

// IProvideClassInfo: the coclass CoClass (its CLSID is __uuidof(CoClass)) from type library
// resource 1.
template <class CoClass, class Base = IProvideClassInfo>
class ProvideClassInfoImpl : public Base {
public:
    STDMETHODIMP GetClassInfo(ITypeInfo** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<ITypeInfo> info;
        const HRESULT hr = LoadModuleTypeInfo(ComModule::Instance().Path(), 1, __uuidof(CoClass), info);
        if (SUCCEEDED(hr))
            *out = info.Detach();
        return hr;
    }
};

// IProvideClassInfo2 (which answers IProvideClassInfo too): GetGUID reports Source as the default
// outgoing dispinterface.
template <class CoClass, class Source>
class ProvideClassInfo2Impl : public ProvideClassInfoImpl<CoClass, IProvideClassInfo2> {
public:
    STDMETHODIMP GetGUID(DWORD kind, GUID* out) override
    {
        if (!out)
            return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *out = GUID_NULL;
            return E_INVALIDARG;
        }
        *out = __uuidof(Source);
        return S_OK;
    }
};

// ISupportErrorInfo: S_OK for the listed interfaces, S_FALSE for any other.
template <class... Interfaces>
class SupportErrorInfoImpl : public ISupportErrorInfo {
public:
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override
    {
        const bool listed = (false || ... || ::IsEqualIID(iid, __uuidof(Interfaces)));
        return listed ? S_OK : S_FALSE;
    }
};

}  // namespace lumivale
