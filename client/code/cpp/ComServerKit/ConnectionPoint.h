// Connection points of an object that sources events: IConnectionPoint for one outgoing interface
// and the IConnectionPointContainer that finds and enumerates them.
//
//   class CFoo : public ConnectionPointContainerImpl, ... {
//   public:
//       CFoo() { AddConnectionPoint(m_events); }
//   private:
//       ConnectionPoint m_events{*this, __uuidof(_IFooEvents)};
//   };
//
// A ConnectionPoint lives inside its container's object: its reference count is the container's,
// and its QueryInterface answers IUnknown and IConnectionPoint with its own identity. Advise keeps
// the sink's outgoing-interface pointer under a cookie counted up from the first cookie (never 0);
// the sinks are released when the point is destroyed. Calls come on the object's apartment thread.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <utility>
#include <vector>

#include "ComObject.h"
#include "ComPtr.h"

namespace lumivale {

class ConnectionPoint final : public IConnectionPoint {
public:
    using Interfaces = InterfaceTable<Implements<IConnectionPoint>>;

    ConnectionPoint(IConnectionPointContainer& container, REFIID iid, DWORD firstCookie = 1);
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetConnectionInterface(IID* out) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    // CONNECT_E_CANNOTCONNECT when the sink does not answer the outgoing interface.
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    // CONNECT_E_NOCONNECTION for a cookie this point did not hand out (or already took back).
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

    const IID& Iid() const { return m_iid; }

private:
    IConnectionPointContainer& m_container;
    IID m_iid;
    DWORD m_nextCookie;
    std::vector<std::pair<DWORD, ComPtr<IUnknown>>> m_sinks;
};

class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    // CONNECT_E_NOCONNECTION when no point serves the interface.
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

protected:
    void AddConnectionPoint(ConnectionPoint& point) { m_points.push_back(&point); }

private:
    std::vector<ConnectionPoint*> m_points;
};

}  // namespace lumivale
