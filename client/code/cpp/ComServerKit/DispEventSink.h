// Dispatch event sinks: a COM object that a host's connection point calls through IDispatch::Invoke,
// driven by a table of DISPIDs to handler methods.
//
//   class CConnect {
//       void OnDocOpen(IUnknown* document);
//       void OnDocBeforeSave(IUnknown* document, VARIANT_BOOL* saveAsUI, VARIANT_BOOL* cancel);
//       static const SinkEntry<CConnect> kWordEvents[];
//       ComObjectPtr<DispEventSink<CConnect>> m_wordEvents;
//   };
//   const SinkEntry<CConnect> CConnect::kWordEvents[] = {
//       OnEvent<&CConnect::OnDocOpen>(4),
//       OnEvent<&CConnect::OnDocBeforeSave>(8),
//   };
//   m_wordEvents = MakeDispEventSink(iidApplicationEvents2, *this, kWordEvents);
//   m_wordEvents->Advise(application);      // keeps the cookie the source handed out
//   ...
//   m_wordEvents->Unadvise(application);    // passes that cookie back
//   m_wordEvents->Disconnect();             // the owner stops: later events reach nobody
//
// An owner that goes while a host may still hold its sink (an unadvise it refused) calls
// Disconnect: the sink stays a valid object that ignores events until the host releases it.
//
// One sink may be advised on many sources (every button of a menu); each Advise keeps the cookie of
// its source, keyed by the source's identity, and Unadvise of a source passes that source's cookie.
// Advising a source that already holds this sink does nothing more and answers S_FALSE.
//
// Handlers return void and take these parameter types; arguments arrive in reverse order in
// DISPPARAMS and are converted per parameter (by-reference arguments are read through):
//   IUnknown*     VT_UNKNOWN or VT_DISPATCH (an object)      IDispatch*  VT_DISPATCH
//   VARIANT_BOOL  VT_BOOL                                    long        VT_I4
//   VARIANT_BOOL* VT_BOOL by reference (the handler's write reaches the caller); a by-value
//                 VT_BOOL is handed over as a pointer to a copy
//   BSTR          VT_BSTR
// A DISPID without an entry, and any event after Disconnect, is answered S_OK and does nothing; a
// wrong argument count gives DISP_E_BADPARAMCOUNT, a wrong type DISP_E_TYPEMISMATCH with the
// argument's position. Handlers are host boundaries: they guard themselves (BOUNDARY_GUARD); the
// sink's Invoke has a guard too.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ComObject.h"
#include "ComPtr.h"

namespace lumivale {

// The part of a sink that does not depend on the handler: the COM object, its connections and
// cookies, the argument checks.
class DispEventSinkBase : public IDispatch {
public:
    using Interfaces = InterfaceTable<Implements<IDispatch>>;

    // The connection point of the source for the event interface, advised with this sink.
    HRESULT Advise(IUnknown* source);
    // CONNECT_E_NOCONNECTION when this sink is not advised on the source. The connection is
    // forgotten only once the host let it go (or knows no such connection): after a refusal the
    // host may still call the sink, and the next Unadvise tries again.
    HRESULT Unadvise(IUnknown* source);
    // Every connection, in the order they were made; the first failure is returned, all are tried,
    // and those the host refused stay.
    HRESULT UnadviseAll();
    bool IsAdvised(IUnknown* source) const;
    // The cookie the source handed out, 0 when not advised.
    DWORD CookieFor(IUnknown* source) const;
    size_t ConnectionCount() const { return m_connections.size(); }
    const IID& EventInterface() const { return m_eventIid; }

    void* FindExtraInterface(REFIID iid) { return ::IsEqualIID(iid, m_eventIid) ? static_cast<IDispatch*>(this) : nullptr; }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argError) override;

protected:
    explicit DispEventSinkBase(REFIID eventIid) : m_eventIid(eventIid) {}
    virtual ~DispEventSinkBase() = default;
    // Calls the handler of id, if any; params are checked to be positional.
    virtual HRESULT Dispatch(DISPID id, DISPPARAMS& params, UINT* argError) = 0;

private:
    struct Connection {
        ComPtr<IUnknown> source;  // identity
        ComPtr<IConnectionPoint> point;
        DWORD cookie;
    };
    std::vector<Connection>::iterator Find(IUnknown* source);
    std::vector<Connection>::const_iterator Find(IUnknown* source) const;

    IID m_eventIid;
    std::vector<Connection> m_connections;
};

namespace sinkargs {

// A VT_VARIANT passed by reference stands for the variant it points to.
const VARIANT& Unwrap(const VARIANT& arg);

template <class T>
struct Arg;

template <>
struct Arg<IUnknown*> {
    IUnknown* value = nullptr;
    HRESULT Load(const VARIANT& arg);
    IUnknown* Get() { return value; }
};
template <>
struct Arg<IDispatch*> {
    IDispatch* value = nullptr;
    HRESULT Load(const VARIANT& arg);
    IDispatch* Get() { return value; }
};
template <>
struct Arg<VARIANT_BOOL> {
    VARIANT_BOOL value = VARIANT_FALSE;
    HRESULT Load(const VARIANT& arg);
    VARIANT_BOOL Get() { return value; }
};
template <>
struct Arg<VARIANT_BOOL*> {
    VARIANT_BOOL copy = VARIANT_FALSE;
    VARIANT_BOOL* value = nullptr;
    HRESULT Load(const VARIANT& arg);
    VARIANT_BOOL* Get() { return value; }
};
template <>
struct Arg<long> {
    long value = 0;
    HRESULT Load(const VARIANT& arg);
    long Get() { return value; }
};
template <>
struct Arg<BSTR> {
    BSTR value = nullptr;
    HRESULT Load(const VARIANT& arg);
    BSTR Get() { return value; }
};

template <class M>
struct MethodTraits;
template <class H, class... A>
struct MethodTraits<void (H::*)(A...)> {
    using Handler = H;
    using Args = std::tuple<Arg<std::decay_t<A>>...>;
    static constexpr size_t Count = sizeof...(A);
};

// Loads each argument (the first parameter is the last element of rgvarg) and calls the method.
template <auto Method, class H, size_t... I>
HRESULT Call(H& handler, DISPPARAMS& params, UINT* argError, std::index_sequence<I...>)
{
    using Traits = MethodTraits<decltype(Method)>;
    if (params.cArgs != Traits::Count)
        return DISP_E_BADPARAMCOUNT;
    typename Traits::Args args;
    HRESULT hr = S_OK;
    auto load = [&](auto& arg, UINT position) {
        if (FAILED(hr))
            return;
        hr = arg.Load(params.rgvarg[position]);
        if (FAILED(hr) && argError)
            *argError = position;
    };
    (void)load;
    (load(std::get<I>(args), params.cArgs - 1 - static_cast<UINT>(I)), ...);
    if (FAILED(hr))
        return hr;
    (handler.*Method)(std::get<I>(args).Get()...);
    return S_OK;
}

}  // namespace sinkargs

template <class H>
struct SinkEntry {
    DISPID id;
    HRESULT (*invoke)(H& handler, DISPPARAMS& params, UINT* argError);
};

// The table entry that calls Method for DISPID id.
template <auto Method>
constexpr SinkEntry<typename sinkargs::MethodTraits<decltype(Method)>::Handler> OnEvent(DISPID id)
{
    using Traits = sinkargs::MethodTraits<decltype(Method)>;
    using H = typename Traits::Handler;
    return {id, [](H& handler, DISPPARAMS& params, UINT* argError) {
                return sinkargs::Call<Method>(handler, params, argError, std::make_index_sequence<Traits::Count>());
            }};
}

template <class H>
class DispEventSink : public DispEventSinkBase {
public:
    DispEventSink(REFIID eventIid, H& handler, const SinkEntry<H>* entries, size_t count)
        : DispEventSinkBase(eventIid), m_handler(&handler), m_entries(entries), m_count(count)
    {
    }

    // The owner stops: events that still arrive reach no handler.
    void Disconnect() { m_handler = nullptr; }

protected:
    HRESULT Dispatch(DISPID id, DISPPARAMS& params, UINT* argError) override
    {
        if (!m_handler)
            return S_OK;
        for (size_t i = 0; i < m_count; ++i)
            if (m_entries[i].id == id)
                return m_entries[i].invoke(*m_handler, params, argError);
        return S_OK;
    }

private:
    H* m_handler;
    const SinkEntry<H>* m_entries;
    size_t m_count;
};

template <class H, size_t N>
ComObjectPtr<DispEventSink<H>> MakeDispEventSink(REFIID eventIid, H& handler, const SinkEntry<H> (&entries)[N])
{
    return MakeComObject<DispEventSink<H>>(eventIid, handler, entries, N);
}

}  // namespace lumivale
