// IDTExtensibility2, the interface through which an Office host loads, starts and stops a COM
// add-in (declared here; the Office headers are not on this machine). AddinDesigner.idl describes
// the same interface for type library resource 2 of each add-in DLL, from which the add-in object
// serves IDispatch (ExtensibilityImpl below).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "DispatchImpl.h"

namespace lumivale {

// Resource index of the add-in interface's type library in an add-in DLL.
const int kAddinDesignerTypeLib = 2;

// OnConnection's connect mode.
enum AddinConnectMode : long {
    ConnectAfterStartup = 0,  // the user loaded the add-in while the host was running
    ConnectStartup = 1,       // the host loads the add-in at its own start-up
    ConnectExternal = 2,
    ConnectCommandLine = 3,
};

// OnDisconnection's remove mode.
enum AddinDisconnectMode : long {
    DisconnectHostShutdown = 0,
    DisconnectUserClosed = 1,
};

}  // namespace lumivale

struct IDTExtensibility2 : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance,
                                                   SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDisconnection(long removeMode, SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY** custom) = 0;
};
__CRT_UUID_DECL(IDTExtensibility2, 0xb65ad801, 0xabaf, 0x11d0, 0xbb, 0x8b, 0x00, 0xa0, 0xc9, 0x0f, 0x27, 0x44)

namespace lumivale {

// The IDTExtensibility2 side that the document add-in objects share: IDispatch from the add-in
// interface's type information and the three notifications they do not act on. Each object
// implements OnConnection and OnDisconnection itself.
template <HRESULT StartupCompleteResult>
class ExtensibilityImpl : public DispatchImpl<IDTExtensibility2, kAddinDesignerTypeLib> {
public:
    STDMETHODIMP OnAddInsUpdate(SAFEARRAY**) override { return E_NOTIMPL; }
    STDMETHODIMP OnStartupComplete(SAFEARRAY**) override { return StartupCompleteResult; }
    STDMETHODIMP OnBeginShutdown(SAFEARRAY**) override { return E_NOTIMPL; }
};

}  // namespace lumivale
