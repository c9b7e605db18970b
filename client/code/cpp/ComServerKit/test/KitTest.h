// The kit's test classes: the interfaces of KitTest.idl and a small server class built with the kit.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>

#include <stdexcept>
#include <string>

#include "ComModule.h"
#include "ComObject.h"
#include "ConnectionPoint.h"
#include "DispatchImpl.h"

struct IKitCalc : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Subtract(long a, long b, long* difference) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
};
__CRT_UUID_DECL(IKitCalc, 0x936115a6, 0x824c, 0x4c9c, 0xb8, 0x02, 0xd4, 0x58, 0xdc, 0xca, 0x74, 0x2a)

struct _IKitEvents : public IDispatch {};
__CRT_UUID_DECL(_IKitEvents, 0x53c92235, 0x40bf, 0x44e3, 0x8c, 0xb8, 0xf7, 0x86, 0xbb, 0x07, 0xcb, 0x65)

// CKitCalc serves the coclass KitCalc of KitTest.idl.
namespace kittest {
class CKitCalc;
}
__CRT_UUID_DECL(kittest::CKitCalc, 0x57c793f5, 0x3657, 0x40b2, 0x8f, 0x72, 0x73, 0x8a, 0x5e, 0x91, 0x52, 0x00)

namespace kittest {

const GUID kLibraryId = {0x29f4eb30, 0x702e, 0x47f3, {0xb4, 0x64, 0x24, 0x70, 0x5e, 0xb5, 0x9c, 0x06}};
// A class that is in the object map but whose constructor fails.
const CLSID kBrokenClassId = {0xfbf30cad, 0x61f9, 0x4fdd, {0xb1, 0x15, 0xfb, 0x3c, 0x65, 0xee, 0x68, 0x98}};
// The first cookie of the test connection point: anything but the 256 some hosts use.
const DWORD kFirstCookie = 0x1000;

// Live instances of CKitCalc, to see objects go away.
inline LONG& LiveCalcs()
{
    static LONG count = 0;
    return count;
}

class CKitCalc : public lumivale::DispatchImpl<IKitCalc>,
                 public lumivale::ProvideClassInfo2Impl<CKitCalc, _IKitEvents>,
                 public lumivale::SupportErrorInfoImpl<IKitCalc>,
                 public lumivale::ConnectionPointContainerImpl {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IKitCalc>, lumivale::Implements<IDispatch, IKitCalc>,
                                                lumivale::Implements<IProvideClassInfo, IProvideClassInfo2>,
                                                lumivale::Implements<IProvideClassInfo2>, lumivale::Implements<ISupportErrorInfo>,
                                                lumivale::Implements<IConnectionPointContainer>>;

    CKitCalc()
    {
        AddConnectionPoint(m_events);
        ++LiveCalcs();
    }
    virtual ~CKitCalc() { --LiveCalcs(); }

    STDMETHODIMP Subtract(long a, long b, long* difference) override
    {
        if (!difference)
            return E_POINTER;
        *difference = a - b;
        return S_OK;
    }
    STDMETHODIMP get_Name(BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = ::SysAllocString(L"calc");
        return S_OK;
    }

private:
    lumivale::ConnectionPoint m_events{*this, __uuidof(_IKitEvents), kFirstCookie};
};

class CKitBroken : public IUnknown {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IUnknown>>;
    CKitBroken() { throw std::runtime_error("cannot be made"); }
};

// The test program is the module: its type library and scripts are its resources.
inline void InitTestModule()
{
    static const lumivale::ClassRegistration registration = {L"Kit Calc Object", L"LumivaleKitTest.Calc.1",
                                                             L"LumivaleKitTest.Calc", L"Apartment"};
    static const lumivale::ObjectMapEntry entries[] = {
        {&__uuidof(CKitCalc), &lumivale::CreateComInstance<CKitCalc>, &registration},
        {&kBrokenClassId, &lumivale::CreateComInstance<CKitBroken>, nullptr},
    };
    lumivale::ComModule& module = lumivale::ComModule::Instance();
    if (module.Handle())
        return;
    module.Init(::GetModuleHandleW(nullptr));
    module.SetObjectMap(entries, 2);
    module.SetReplacement(L"APPID", L"{29F4EB30-702E-47F3-B464-24705EB59C06}");
}

// Apartment for a test: CoInitialize in the constructor, CoUninitialize at the end.
class Apartment {
public:
    Apartment() { ::CoInitialize(nullptr); }
    ~Apartment() { ::CoUninitialize(); }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
};

}  // namespace kittest
