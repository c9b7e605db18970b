// CCapture: the spreadsheet add-in object, created by Excel from "SheetPlug.Capture" and driven
// through IDTExtensibility2. It also sources _ICaptureEvents, through which it fires nothing.
#pragma once

#include "AddinDesigner.h"
#include "ComObject.h"
#include "ConnectionPoint.h"
#include "DispatchImpl.h"

// The outgoing interface named by SheetPlug.idl.
struct _ICaptureEvents : public IDispatch {};
__CRT_UUID_DECL(_ICaptureEvents, 0xdc27e07e, 0xc736, 0x475f, 0x8e, 0xff, 0x08, 0x5c, 0x7f, 0x65, 0x28, 0x35)

class CCapture;
__CRT_UUID_DECL(CCapture, 0x3a367e68, 0x97de, 0x4eac, 0x82, 0x8d, 0x89, 0xae, 0x9e, 0x5c, 0xd9, 0xd0)

class CCapture : public lumivale::ExtensibilityImpl<E_NOTIMPL>,
                 public lumivale::ProvideClassInfo2Impl<CCapture, _ICaptureEvents>,
                 public lumivale::ConnectionPointContainerImpl,
                 public lumivale::SupportErrorInfoImpl<> {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IDTExtensibility2>,
                                                lumivale::Implements<IDispatch, IDTExtensibility2>,
                                                lumivale::Implements<IProvideClassInfo, IProvideClassInfo2>,
                                                lumivale::Implements<IProvideClassInfo2>,
                                                lumivale::Implements<IConnectionPointContainer>,
                                                lumivale::Implements<ISupportErrorInfo>>;

    CCapture();
    virtual ~CCapture() = default;

    STDMETHODIMP OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance, SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(long removeMode, SAFEARRAY** custom) override;

private:
    lumivale::ConnectionPoint m_captureEvents{*this, __uuidof(_ICaptureEvents)};
};
