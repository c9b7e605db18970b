#include "CSlidePlug.h"

// The add-in loads inert: it answers the host and holds nothing until its start-up exists.
STDMETHODIMP CCSlidePlug::OnConnection(IDispatch*, long, IDispatch*, SAFEARRAY**) { return S_OK; }

STDMETHODIMP CCSlidePlug::OnDisconnection(long, SAFEARRAY**) { return S_OK; }
