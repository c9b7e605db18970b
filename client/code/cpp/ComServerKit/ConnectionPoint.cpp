#include "ConnectionPoint.h"

#include <memory>

#include "BoundaryGuard.h"
#include "ComObject.h"

namespace lumivale {

namespace {

using SinkEntry = std::pair<DWORD, ComPtr<IUnknown>>;

void CopyOut(const SinkEntry& sink, CONNECTDATA* out)
{
    out->pUnk = sink.second.Get();
    out->pUnk->AddRef();
    out->dwCookie = sink.first;
}

void CopyOut(const ComPtr<IConnectionPoint>& point, IConnectionPoint** out)
{
    *out = point.Get();
    (*out)->AddRef();
}

// An enumerator over a snapshot taken when it was made; clones share the snapshot.
template <class IEnum, class Out, class Item>
class SnapshotEnum : public IEnum {
public:
    using Interfaces = InterfaceTable<Implements<IEnum>>;
    using Items = std::shared_ptr<const std::vector<Item>>;

    explicit SnapshotEnum(Items items, size_t position = 0) : m_items(std::move(items)), m_position(position) {}

    static HRESULT Make(Items items, size_t position, IEnum** out)
    {
        *out = MakeComObject<SnapshotEnum>(std::move(items), position).Detach();
        return S_OK;
    }

    STDMETHODIMP Next(ULONG count, Out* out, ULONG* fetched) override
    {
        if (!out || (count != 1 && !fetched))
            return E_POINTER;
        ULONG done = 0;
        for (; done < count && m_position < m_items->size(); ++done)
            CopyOut((*m_items)[m_position++], &out[done]);
        if (fetched)
            *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        const size_t left = m_items->size() - m_position;
        m_position += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnum** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return BOUNDARY_GUARD(E_OUTOFMEMORY, [&] { return Make(m_items, m_position, out); });
    }

private:
    Items m_items;
    size_t m_position;
};

using ConnectionsEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, SinkEntry>;
using PointsEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, ComPtr<IConnectionPoint>>;

}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID iid, DWORD firstCookie)
    : m_container(container), m_iid(iid), m_nextCookie(firstCookie ? firstCookie : 1)
{
}

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IConnectionPoint)) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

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
    *out = &m_container;
    m_container.AddRef();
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
        ComPtr<IUnknown> events;
        if (FAILED(sink->QueryInterface(m_iid, events.PutVoid())))
            return CONNECT_E_CANNOTCONNECT;
        m_sinks.emplace_back(m_nextCookie, events);
        *cookie = m_nextCookie;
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
        return ConnectionsEnum::Make(std::make_shared<const std::vector<SinkEntry>>(m_sinks), 0, out);
    });
}

STDMETHODIMP ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&] {
        auto points = std::make_shared<std::vector<ComPtr<IConnectionPoint>>>();
        for (ConnectionPoint* point : m_points)
            points->emplace_back(point);
        return PointsEnum::Make(std::move(points), 0, out);
    });
}

STDMETHODIMP ConnectionPointContainerImpl::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (ConnectionPoint* point : m_points) {
        if (::IsEqualIID(iid, point->Iid())) {
            *out = point;
            point->AddRef();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace lumivale
