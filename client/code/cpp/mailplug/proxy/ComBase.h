/* The proxy/stub code that widl writes from MailPlug.idl includes the header of the IDL files it
   imports. The base interfaces it names come from the system headers, and the three IUnknown
   entries of a proxy vtable are rpcrt4's exports (imported through rpcrt4_proxy.def). */
#include <oaidl.h>

HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid, void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);
