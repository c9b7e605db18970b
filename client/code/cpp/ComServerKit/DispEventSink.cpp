/*
 * Connects one COM object to the events of any number of sources and turns each incoming Invoke
 * into a checked call of Dispatch. Advise stores a source's identity, connection point and cookie
 * in m_connections; Unadvise and UnadviseAll hand that cookie back and drop the entry once the
 * host has let go. The host may call back into the sink during these calls, so the code avoids
 * holding iterators across them. The Load functions at the end convert single VARIANT arguments
 * and lend the handler pointers and strings that the caller still owns.
 */
#include "DispEventSink.h"

#include "BoundaryGuard.h"
#include "Exceptions.h"

namespace lumivale {

namespace {

// COM promises the same IUnknown pointer for an object whichever of its interfaces is asked, so
// two identities can be compared as plain pointers. A null object or a failed query gives an empty
// pointer.
ComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object)
        object->QueryInterface(IID_IUnknown, identity.PutVoid());
    return identity;
}

// The pointer an argument of type vt carries, by value or by reference; null when it is neither.
template <class T>
const T* Carried(const VARIANT& arg, VARTYPE vt, const T& byValue, T* const& byReference)
{
    // Both references are bound to union members before the type is known; the one that matches
    // arg.vt is the one used. A by-reference argument whose pointer is null yields null too, which
    // the callers report as a type mismatch.
    if (arg.vt == vt)
        return &byValue;
    if (arg.vt == (vt | VT_BYREF))
        return byReference;
    return nullptr;
}

}  // namespace

std::vector<DispEventSinkBase::Connection>::iterator DispEventSinkBase::Find(IUnknown* source)
{
    // An empty identity matches no entry, so a null source is simply not found.
    const ComPtr<IUnknown> identity = IdentityOf(source);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
        if (identity && it->source.Get() == identity.Get())
            return it;
    return m_connections.end();
}

std::vector<DispEventSinkBase::Connection>::const_iterator DispEventSinkBase::Find(IUnknown* source) const
{
    // The cast is sound because the other Find changes nothing; it lacks const just to hand out a
    // mutable iterator.
    return const_cast<DispEventSinkBase*>(this)->Find(source);
}

HRESULT DispEventSinkBase::Advise(IUnknown* source)
{
    if (!source)
        return E_POINTER;
    if (Find(source) != m_connections.end())
        return S_FALSE;
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&] {
        ComPtr<IConnectionPointContainer> container;
        RETURN_IF_FAILED(source->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
        ComPtr<IConnectionPoint> point;
        RETURN_IF_FAILED(container->FindConnectionPoint(m_eventIid, point.Put()));
        // Room is made before the host is asked, so running out of memory shows up while there is
        // no connection yet. Were push_back to allocate and throw after a successful Advise, the
        // cookie would be lost and the connection could not be ended.
        m_connections.reserve(m_connections.size() + 1);
        DWORD cookie = 0;
        RETURN_IF_FAILED(point->Advise(static_cast<IDispatch*>(this), &cookie));
        // The identity is stored rather than the pointer given, so a later call may name the same
        // source through another of its interfaces.
        m_connections.push_back(Connection{IdentityOf(source), point, cookie});
        return S_OK;
    });
}

HRESULT DispEventSinkBase::Unadvise(IUnknown* source)
{
    const auto found = Find(source);
    if (found == m_connections.end())
        return CONNECT_E_NOCONNECTION;
    // The point and cookie stay until the host has let the sink go: one that refused still holds
    // it and may call it, and a later Unadvise tries again. A host that knows no such connection
    // holds nothing.
    const Connection connection = *found;
    // The call works on a copy, which also holds references to the point and the source. A
    // callback that changes m_connections would invalidate the iterator found above.
    const HRESULT hr = connection.point->Unadvise(connection.cookie);
    if (SUCCEEDED(hr) || hr == CONNECT_E_NOCONNECTION) {
        const auto still = Find(source);  // the host's Unadvise may have called back into this sink
        if (still != m_connections.end())
            m_connections.erase(still);
    }
    // CONNECT_E_NOCONNECTION from the host reaches the caller as a failure although the entry has
    // been dropped.
    return hr;
}

HRESULT DispEventSinkBase::UnadviseAll()
{
    std::vector<Connection> connections;
    // The list is emptied before the host is called, so callbacks can add or remove connections
    // without disturbing the loop. During the loop IsAdvised answers false for the sources being
    // released.
    connections.swap(m_connections);
    HRESULT first = S_OK;
    std::vector<Connection> kept;
    for (const Connection& connection : connections) {
        const HRESULT hr = connection.point->Unadvise(connection.cookie);
        // With results S_OK, E_FAIL and CONNECT_E_NOCONNECTION the second connection is kept and
        // E_FAIL returned. An unknown connection is not kept, but it still counts as a failure for
        // the result.
        if (FAILED(hr) && hr != CONNECT_E_NOCONNECTION)
            kept.push_back(connection);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    // Those the host refused to let go stay, before any made meanwhile.
    kept.insert(kept.end(), m_connections.begin(), m_connections.end());
    m_connections.swap(kept);
    return first;
}

bool DispEventSinkBase::IsAdvised(IUnknown* source) const { return Find(source) != m_connections.end(); }

DWORD DispEventSinkBase::CookieFor(IUnknown* source) const
{
    const auto found = Find(source);
    return found == m_connections.end() ? 0 : found->cookie;
}

STDMETHODIMP DispEventSinkBase::GetTypeInfoCount(UINT* count)
{
    // A count of zero tells callers that there is no type information, in step with GetTypeInfo
    // and GetIDsOfNames, which answer E_NOTIMPL.
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP DispEventSinkBase::GetTypeInfo(UINT, LCID, ITypeInfo** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP DispEventSinkBase::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP DispEventSinkBase::Invoke(DISPID id, REFIID iid, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                       UINT* argError)
{
    if (!::IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    // The result is an out parameter and may hold garbage on entry, so it is initialised and not
    // cleared. Handlers return nothing, so it stays VT_EMPTY.
    if (result)
        ::VariantInit(result);
    // A null rgvarg is accepted when there are no arguments, since it is then not read.
    if (!params || (params->cArgs && !params->rgvarg))
        return E_POINTER;
    // Handler parameters are matched by position alone, so named arguments have no place to go.
    if (params->cNamedArgs)
        return DISP_E_NONAMEDARGS;
    // A handler may drop the last reference to this sink.
    const ComPtr<IDispatch> keepAlive(this);
    return BOUNDARY_GUARD(DISP_E_EXCEPTION, [&] { return Dispatch(id, *params, argError); });
}

namespace sinkargs {

const VARIANT& Unwrap(const VARIANT& arg)
{
    // Goes one level deep. A null pvarVal leaves the argument as it is, and its type then matches
    // none of the Load functions.
    if (arg.vt == (VT_VARIANT | VT_BYREF) && arg.pvarVal)
        return *arg.pvarVal;
    return arg;
}

HRESULT Arg<IUnknown*>::Load(const VARIANT& given)
{
    const VARIANT& arg = Unwrap(given);
    if (IUnknown* const* p = Carried<IUnknown*>(arg, VT_UNKNOWN, arg.punkVal, arg.ppunkVal)) {
        // The pointer is borrowed without AddRef and is good for the length of the call; a handler
        // that keeps the object takes its own reference. A null object loads as null with S_OK.
        value = *p;
        return S_OK;
    }
    if (IDispatch* const* p = Carried<IDispatch*>(arg, VT_DISPATCH, arg.pdispVal, arg.ppdispVal)) {
        value = *p;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Arg<IDispatch*>::Load(const VARIANT& given)
{
    // VT_UNKNOWN is refused here: turning it into IDispatch would need a QueryInterface, and with
    // it a reference to release.
    const VARIANT& arg = Unwrap(given);
    if (IDispatch* const* p = Carried<IDispatch*>(arg, VT_DISPATCH, arg.pdispVal, arg.ppdispVal)) {
        value = *p;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Arg<VARIANT_BOOL>::Load(const VARIANT& given)
{
    const VARIANT& arg = Unwrap(given);
    if (const VARIANT_BOOL* p = Carried<VARIANT_BOOL>(arg, VT_BOOL, arg.boolVal, arg.pboolVal)) {
        value = *p;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Arg<VARIANT_BOOL*>::Load(const VARIANT& given)
{
    const VARIANT& arg = Unwrap(given);
    if (arg.vt == (VT_BOOL | VT_BYREF) && arg.pboolVal) {
        value = arg.pboolVal;
        return S_OK;
    }
    if (arg.vt == VT_BOOL) {
        // Inside a referenced variant the write goes back to the caller; a plain by-value
        // argument gets a copy, so the caller's array is not changed.
        if (&arg != &given) {
            value = &const_cast<VARIANT&>(arg).boolVal;
        } else {
            copy = arg.boolVal;
            // The pointer leads into this Arg itself, so the Arg must stay where it is until the
            // handler has returned.
            value = &copy;
        }
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Arg<long>::Load(const VARIANT& given)
{
    const VARIANT& arg = Unwrap(given);
    // There is no coercion: a VT_I2 or VT_R8 argument is a type mismatch.
    if (arg.vt == VT_I4) {
        value = arg.lVal;
        return S_OK;
    }
    if (arg.vt == (VT_I4 | VT_BYREF) && arg.plVal) {
        value = *arg.plVal;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Arg<BSTR>::Load(const VARIANT& given)
{
    const VARIANT& arg = Unwrap(given);
    if (const BSTR* p = Carried<BSTR>(arg, VT_BSTR, arg.bstrVal, arg.pbstrVal)) {
        // The string still belongs to the caller. A null BSTR, which COM treats as an empty
        // string, is passed on as null.
        value = *p;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

}  // namespace sinkargs

}  // namespace lumivale
