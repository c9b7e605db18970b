/*
 * Lets clients subscribe event sinks to an object and look up or list its connection points. A
 * client finds a point through the container, and Advise stores the sink under a cookie that
 * Unadvise later takes to remove it. Points borrow the container's reference count, so holding a
 * point keeps the whole object alive. Both enumerators work on a copy of the list taken when they
 * are made. The sink list has no lock of its own, so calls must stay on one thread.
 */
#include "ConnectionPoint.h"

#include <memory>

#include "BoundaryGuard.h"
#include "ComObject.h"
#include "SnapshotEnum.h"

namespace lumivale {

namespace {

using SinkEntry = std::pair<DWORD, ComPtr<IUnknown>>;

// Turns a stored sink into the CONNECTDATA given to the caller. The temporary ComPtr takes a
// reference and Detach passes it on, so the caller must release pUnk.
struct SinkCopy {
    static HRESULT Out(const SinkEntry& sink, CONNECTDATA* out)
    {
        out->pUnk = ComPtr<IUnknown>(sink.second).Detach();
        out->dwCookie = sink.first;
        return S_OK;
    }
    static void TakeBack(CONNECTDATA* out) { ComReferenceCopy<IUnknown>::TakeBack(&out->pUnk); }
};

using ConnectionsEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, SinkEntry, SinkCopy>;
using PointsEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, ComPtr<IConnectionPoint>,
                                ComReferenceCopy<IConnectionPoint>>;

}  // namespace

// A first cookie of 0 becomes 1, because 0 is what Advise reports on failure.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID iid, DWORD firstCookie)
    : m_container(container), m_iid(iid), m_nextCookie(firstCookie ? firstCookie : 1)
{
}

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out) { return QueryInterfaceFromTable(this, iid, out); }

// A count of its own would let the container be deleted while a client still held this point,
// which is a member of that object.
STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return m_container.AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return m_container.Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* out)
{
    if (!out)
        return E_POINTER;
    *out = m_iid;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out)
{
    if (!out)
        return E_POINTER;
    *out = ComPtr<IConnectionPointContainer>(&m_container).Detach();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&] {
        // Although typed as IUnknown, this holds the pointer the sink returned for m_iid, so
        // whoever fires events can cast it to the outgoing interface.
        ComPtr<IUnknown> events;
        if (FAILED(sink->QueryInterface(m_iid, events.PutVoid())))
            return CONNECT_E_CANNOTCONNECT;
        // Stored before the cookie is given out: if growing the list throws, the caller's cookie
        // is still 0 and the counter has not moved.
        m_sinks.emplace_back(m_nextCookie, events);
        *cookie = m_nextCookie;
        // After cookie 0xFFFFFFFF the counter wraps to 0, which is skipped, so the next cookie is
        // 1.
        if (++m_nextCookie == 0)
            m_nextCookie = 1;
        return S_OK;
    });
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie)
{
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
        if (it->first == cookie) {
            // Released after the entry is gone: the sink's Release may call back into this point.
            ComPtr<IUnknown> sink = std::move(it->second);
            m_sinks.erase(it);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&] {
        // The copy holds its own references, so a sink removed by Unadvise during the enumeration
        // stays alive until the enumerator lets go of it.
        return ConnectionsEnum::Make(std::make_shared<const std::vector<SinkEntry>>(m_sinks), out);
    });
}

STDMETHODIMP ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&] {
        auto points = std::make_shared<std::vector<ComPtr<IConnectionPoint>>>();
        // Each stored pointer adds a reference to the container through its point, so the
        // enumerator keeps the points valid.
        for (ConnectionPoint* point : m_points)
            points->emplace_back(point);
        return PointsEnum::Make(std::move(points), out);
    });
}

STDMETHODIMP ConnectionPointContainerImpl::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (ConnectionPoint* point : m_points) {
        // The match is on the exact outgoing interface id; a base interface of it is not found.
        if (::IsEqualIID(iid, point->Iid())) {
            *out = ComPtr<IConnectionPoint>(point).Detach();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace lumivale
