// CCSlidePlug: the presentation add-in object, created by PowerPoint from "SlidePlug.CSlidePlug"
// and driven through IDTExtensibility2. Its own dual interface ICSlidePlug has no methods.
#pragma once

#include "AddinDesigner.h"
#include "ComObject.h"
#include "DispatchImpl.h"

struct ICSlidePlug : public IDispatch {};
__CRT_UUID_DECL(ICSlidePlug, 0x936375f4, 0x1cb2, 0x45ab, 0x8f, 0xa4, 0x1b, 0x5c, 0x47, 0xfe, 0xf0, 0x31)

class CCSlidePlug;
__CRT_UUID_DECL(CCSlidePlug, 0xff558238, 0x5afc, 0x422b, 0xbc, 0x7c, 0x51, 0x88, 0x86, 0x78, 0xb9, 0x47)

class CCSlidePlug : public lumivale::DispatchImpl<ICSlidePlug>,
                    public lumivale::ExtensibilityImpl<E_NOTIMPL>,
                    public lumivale::ProvideClassInfoImpl<CCSlidePlug>,
                    public lumivale::SupportErrorInfoImpl<ICSlidePlug> {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<ICSlidePlug>, lumivale::Implements<IDispatch, ICSlidePlug>,
                                                lumivale::Implements<IDTExtensibility2>,
                                                lumivale::Implements<IProvideClassInfo>,
                                                lumivale::Implements<ISupportErrorInfo>>;

    virtual ~CCSlidePlug() = default;

    STDMETHODIMP OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance, SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(long removeMode, SAFEARRAY** custom) override;
};
