// CConnect: the word-processor add-in object, created by Word from "TextPlug.Vantor" and driven
// through IDTExtensibility2.
#pragma once

#include "AddinDesigner.h"
#include "ComObject.h"
#include "DispatchImpl.h"

class CConnect : public lumivale::ExtensibilityImpl<S_OK>, public lumivale::ProvideClassInfoImpl<CConnect> {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IDTExtensibility2>,
                                                lumivale::Implements<IDispatch, IDTExtensibility2>,
                                                lumivale::Implements<IProvideClassInfo>>;

    STDMETHODIMP OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance, SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(long removeMode, SAFEARRAY** custom) override;
};
__CRT_UUID_DECL(CConnect, 0x19e7898d, 0x4bcf, 0x448c, 0xab, 0x07, 0x8e, 0xd9, 0x49, 0xf9, 0x9b, 0xb3)
