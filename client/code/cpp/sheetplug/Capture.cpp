#include "Capture.h"

CCapture::CCapture() { AddConnectionPoint(m_captureEvents); }

// The add-in loads inert: it answers the host and holds nothing until its start-up exists.
STDMETHODIMP CCapture::OnConnection(IDispatch*, long, IDispatch*, SAFEARRAY**) { return S_OK; }

STDMETHODIMP CCapture::OnDisconnection(long, SAFEARRAY**) { return S_OK; }
