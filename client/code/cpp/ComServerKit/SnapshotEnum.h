// The one enumerator of the kit: IEnumXxx over a snapshot taken when it was made; clones share the
// snapshot.
//
//   struct PointCopy {   // how one item goes out, and how a handed-out copy is taken back
//       static HRESULT Out(const ComPtr<IConnectionPoint>& item, IConnectionPoint** out);
//       static void TakeBack(IConnectionPoint** out);
//   };
//   using PointsEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, ComPtr<IConnectionPoint>, PointCopy>;
//   return PointsEnum::Make(std::make_shared<const std::vector<ComPtr<IConnectionPoint>>>(points), out);
//
// Next hands out copies the caller owns; when one cannot be made, the ones already handed out by
// that call are taken back and the failure returned.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <utility>
#include <vector>

#include "BoundaryGuard.h"
#include "ComObject.h"

namespace lumivale {

template <class IEnum, class Out, class Item, class Copy>
class SnapshotEnum : public IEnum {
public:
    using Interfaces = InterfaceTable<Implements<IEnum>>;
    using Items = std::shared_ptr<const std::vector<Item>>;

    explicit SnapshotEnum(Items items, size_t position = 0) : m_items(std::move(items)), m_position(position) {}

    // A new enumerator in *out; throws std::bad_alloc like new.
    static HRESULT Make(Items items, IEnum** out, size_t position = 0)
    {
        *out = MakeComObject<SnapshotEnum>(std::move(items), position).Detach();
        return S_OK;
    }

    STDMETHODIMP Next(ULONG count, Out* out, ULONG* fetched) override
    {
        if (!out || (count != 1 && !fetched))
            return E_POINTER;
        ULONG done = 0;
        for (; done < count && m_position < m_items->size(); ++done) {
            const HRESULT hr = Copy::Out((*m_items)[m_position], &out[done]);
            if (FAILED(hr)) {
                // The failed call hands out nothing and moves nothing.
                m_position -= done;
                while (done > 0)
                    Copy::TakeBack(&out[--done]);
                if (fetched)
                    *fetched = 0;
                return hr;
            }
            ++m_position;
        }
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
        return BOUNDARY_GUARD(E_OUTOFMEMORY, [&] { return Make(m_items, out, m_position); });
    }

private:
    Items m_items;
    size_t m_position;
};

// Items handed out as COM references of their own; taken back by releasing them.
template <class I>
struct ComReferenceCopy {
    static HRESULT Out(const ComPtr<I>& item, I** out)
    {
        *out = ComPtr<I>(item).Detach();
        return S_OK;
    }
    static void TakeBack(I** out) { ComPtr<I>::Attach(std::exchange(*out, nullptr)); }
};

}  // namespace lumivale
