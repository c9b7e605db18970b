#include "Connect.h"

// The add-in loads inert: it answers the host and holds nothing until its start-up exists.
STDMETHODIMP CConnect::OnConnection(IDispatch*, long, IDispatch*, SAFEARRAY**) { return S_OK; }

STDMETHODIMP CConnect::OnDisconnection(long, SAFEARRAY**) { return S_OK; }
