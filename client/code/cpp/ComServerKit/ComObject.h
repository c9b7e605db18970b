// COM objects from plain C++ classes: reference counting, QueryInterface from a table, module
// locks, and the aggregatable form.
//
//   class CFoo : public IFoo, public IProvideClassInfo {
//   public:
//       // QueryInterface answers these; IUnknown is the first entry's interface.
//       using Interfaces = InterfaceTable<Implements<IFoo>, Implements<IDispatch, IFoo>,
//                                         Implements<IProvideClassInfo>>;
//       STDMETHODIMP Bar() override;   // IUnknown's three methods are left to ComObject<CFoo>
//   };
//
//   ObjectMapEntry entry = {&__uuidof(CFoo), &CreateComInstance<CFoo>, &registration};
//   ComObjectPtr<CFoo> foo = MakeComObject<CFoo>();   // for objects made inside the module
//
// A class may answer further interfaces known only at run time by defining
// `void* FindExtraInterface(REFIID)` (the table is asked first).
//
// Every ComObject<T> and AggregatedComObject<T> holds a module lock while it lives, so the DLL
// stays loaded while any of its objects exists, aggregated or not.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <new>
#include <utility>

#include "ComModule.h"
#include "ComPtr.h"

namespace lumivale {

// QueryInterface(__uuidof(I)) answers the object's I as reached through its base Via.
template <class I, class Via = I>
struct Implements {};

template <class... Entries>
struct InterfaceTable;

template <>
struct InterfaceTable<> {
    template <class T>
    static void* Find(T*, REFIID) { return nullptr; }
};

template <class I, class Via, class... Rest>
struct InterfaceTable<Implements<I, Via>, Rest...> {
    template <class T>
    static void* Find(T* self, REFIID iid)
    {
        if (::IsEqualIID(iid, __uuidof(I)))
            return static_cast<I*>(static_cast<Via*>(self));
        return InterfaceTable<Rest...>::Find(self, iid);
    }
    // The object's identity: the IUnknown of its first entry.
    template <class T>
    static IUnknown* Identity(T* self) { return static_cast<Via*>(self); }
};

namespace detail {

template <class T>
auto FindExtra(T* self, REFIID iid, int) -> decltype(self->FindExtraInterface(iid)) { return self->FindExtraInterface(iid); }
template <class T>
void* FindExtra(T*, REFIID, long) { return nullptr; }

// The interface pointer for iid without a reference taken; null when the object has none.
template <class T>
void* FindInterface(T* self, REFIID iid)
{
    if (::IsEqualIID(iid, IID_IUnknown))
        return T::Interfaces::Identity(self);
    if (void* found = T::Interfaces::Find(self, iid))
        return found;
    return FindExtra(self, iid, 0);
}

// Hands out an interface found by QueryInterface with a reference taken.
inline HRESULT Answer(void* found, void** out)
{
    *out = found;
    if (!found)
        return E_NOINTERFACE;
    static_cast<IUnknown*>(found)->AddRef();
    return S_OK;
}

// Release of an object that owns its count: deleted at the last reference.
template <class Object>
ULONG ReleaseReference(Object* self, volatile LONG& refs)
{
    const LONG left = ::InterlockedDecrement(&refs);
    if (left == 0)
        delete self;
    return static_cast<ULONG>(left);
}

}  // namespace detail

// QueryInterface of an object from its class's table (T::Interfaces): every object of the kit
// answers this way, whoever keeps its count.
template <class T>
HRESULT QueryInterfaceFromTable(T* self, REFIID iid, void** out)
{
    return out ? detail::Answer(detail::FindInterface<T>(self, iid), out) : E_POINTER;
}

// The stand-alone object: its own reference count, deleted at the last Release.
template <class T>
class ComObject final : public T {
public:
    template <class... A>
    explicit ComObject(A&&... args) : T(std::forward<A>(args)...)
    {
        ComModule::Instance().Lock();
    }
    ~ComObject() { ComModule::Instance().Unlock(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return QueryInterfaceFromTable<T>(this, iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override { return detail::ReleaseReference(this, m_refs); }

    IUnknown* GetUnknown() { return T::Interfaces::Identity(static_cast<T*>(this)); }

private:
    volatile LONG m_refs = 0;
};

// The aggregated form: the outer object controls the lifetime and answers QueryInterface for the
// object's interfaces; this object's own IUnknown (handed to the outer object) keeps the count.
template <class T>
class AggregatedComObject final : public IUnknown {
public:
    explicit AggregatedComObject(IUnknown* outer) : m_inner(outer) { ComModule::Instance().Lock(); }
    ~AggregatedComObject() { ComModule::Instance().Unlock(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        return detail::Answer(::IsEqualIID(iid, IID_IUnknown) ? static_cast<IUnknown*>(this)
                                                               : detail::FindInterface<T>(&m_inner, iid),
                              out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override { return detail::ReleaseReference(this, m_refs); }

private:
    // The object itself, whose IUnknown methods all go to the outer object.
    class Contained final : public T {
    public:
        explicit Contained(IUnknown* outer) : m_outer(outer) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return m_outer->QueryInterface(iid, out); }
        STDMETHODIMP_(ULONG) AddRef() override { return m_outer->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_outer->Release(); }

    private:
        IUnknown* m_outer;
    };

    volatile LONG m_refs = 0;
    Contained m_inner;
};

template <class T>
using ComObjectPtr = ComPtr<ComObject<T>>;

// A new object for use inside the module; throws std::bad_alloc like new.
template <class T, class... A>
ComObjectPtr<T> MakeComObject(A&&... args)
{
    return ComObjectPtr<T>(new ComObject<T>(std::forward<A>(args)...));
}

// The creator of an object-map entry: the plain object, or with an outer unknown the aggregated
// form (which COM hands out only as IUnknown). Exceptions of T's constructor other than
// std::bad_alloc reach the caller's boundary guard.
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer && !::IsEqualIID(iid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    IUnknown* object = nullptr;
    try {
        if (outer)
            object = new AggregatedComObject<T>(outer);
        else
            object = (new ComObject<T>())->GetUnknown();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return QueryNewObject(object, iid, out);
}

// The creator of a class that refuses aggregation.
template <class T>
HRESULT CreateComInstanceNoAggregation(IUnknown* outer, REFIID iid, void** out)
{
    if (out)
        *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return CreateComInstance<T>(nullptr, iid, out);
}

// The module's IClassFactory, made per DllGetClassObject request as a ComObject, so it
// holds a module lock while it lives. Aggregation is offered when the creator supports it
// (CreateComInstance does). A module that serves a class outside its object map names its factory
// by deriving from this one.
class ClassFactory : public IClassFactory {
public:
    using Interfaces = InterfaceTable<Implements<IClassFactory>>;

    explicit ClassFactory(CreateInstanceFunction create) : m_create(create) {}
    virtual ~ClassFactory() = default;
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    CreateInstanceFunction m_create;
};

}  // namespace lumivale
