// The generic fake automation object on which the fake Office object models are built. It behaves
// towards its callers as the Office objects do through IDispatch:
// - names are found without regard to case; each member has one DISPID for the object's life;
// - properties are read with DISPATCH_PROPERTYGET, written with DISPATCH_PROPERTYPUT or, where the
//   member takes only an object reference, DISPATCH_PROPERTYPUTREF; methods need DISPATCH_METHOD
//   (a call with the wrong kind is DISP_E_MEMBERNOTFOUND, as a type-library Invoke answers);
// - arguments arrive last-first; each is coerced to its parameter's type (DISP_E_TYPEMISMATCH with
//   the argument's position otherwise), an omitted optional one is VT_ERROR/DISP_E_PARAMNOTFOUND,
//   too many or a missing required one is DISP_E_BADPARAMCOUNT / DISP_E_PARAMNOTFOUND, and
//   parameters may be named (their DISPIDs are their positions);
// - by-reference parameters must be passed by reference and are written back;
// - a member's failure with a description is DISP_E_EXCEPTION with an EXCEPINFO; scripted failures
//   (Fail) can hand the description over through the deferred fill-in;
// - every call from a thread other than the creator's is refused with RPC_E_WRONG_THREAD, as an
//   apartment-bound Office object is;
// - every call lands in the host's journal.
// Events: Events(iid) adds a connection point; Fire calls every connected sink through IDispatch with
// the arguments last-first, as the hosts do.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <comdef.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ComObject.h"
#include "ConnectionPoint.h"

namespace fakeoffice {

// The record of what a fake host did and what was called on its objects, one line per entry.
class Journal {
public:
    void Add(const std::wstring& line);
    std::vector<std::wstring> Lines() const;
    // Lines that contain the text.
    std::vector<std::wstring> Matching(const std::wstring& text) const;
    bool Contains(const std::wstring& text) const { return !Matching(text).empty(); }
    void Clear();
    // Each new line is also written to this stream (the host program's standard output).
    void EchoTo(FILE* stream) { m_echo = stream; }

private:
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_lines;
    FILE* m_echo = nullptr;
};

// A member's failure. With a description it reaches the caller as DISP_E_EXCEPTION.
struct Fault {
    HRESULT code;
    std::wstring description;
    UINT argument = 0;  // position in DISPPARAMS of the offending argument (type mismatches)
};

// The text of a value as the journal shows it: "text", 12, True, Nothing, <missing>, &byref.
std::wstring Describe(const VARIANT& value);

class FakeObject;

// One call as a member sees it: arguments first-first.
class Call {
public:
    Call(FakeObject& self, LCID lcid, std::vector<VARIANT*> args) : self(self), lcid(lcid), m_args(std::move(args)) {}
    FakeObject& self;
    LCID lcid;

    size_t Count() const { return m_args.size(); }
    // Given and not omitted.
    bool Has(size_t index) const;
    // The argument's value (a by-reference argument read through); VT_EMPTY when omitted.
    _variant_t Value(size_t index) const;
    std::wstring Text(size_t index, const std::wstring& otherwise = std::wstring()) const;
    long Long(size_t index, long otherwise = 0) const;
    bool Bool(size_t index, bool otherwise = false) const;
    // Writes through a by-reference argument.
    void Write(size_t index, const _variant_t& value);

private:
    std::vector<VARIANT*> m_args;
};

// Parameter kinds: VT_VARIANT takes anything; VT_BSTR, VT_I4, VT_BOOL, VT_R8, VT_DATE and VT_DISPATCH are
// coerced; with VT_BYREF the argument must come by reference with that type.
struct Param {
    const wchar_t* name;
    VARTYPE type;
    bool optional = false;
};
inline Param Required(const wchar_t* name, VARTYPE type) { return Param{name, type, false}; }
inline Param Optional(const wchar_t* name, VARTYPE type = VT_VARIANT) { return Param{name, type, true}; }

using Getter = std::function<_variant_t(Call&)>;
using Setter = std::function<void(Call&, const _variant_t& value)>;
using Body = std::function<_variant_t(Call&)>;

// How a property may be written.
enum class Write { None, Value, Reference, ValueOrReference };

class FakeObject : public IDispatch, public lumivale::ConnectionPointContainerImpl {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IDispatch>>;

    FakeObject(std::shared_ptr<Journal> journal, std::wstring name);
    virtual ~FakeObject();
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;

    // The object's name in the journal.
    const std::wstring& Name() const { return m_name; }
    void Rename(std::wstring name) { m_name = std::move(name); }
    Journal& Log() const { return *m_journal; }
    const std::shared_ptr<Journal>& SharedJournal() const { return m_journal; }
    DWORD Thread() const { return m_thread; }

    // Building the object model.
    // A stored property with an initial value; the value's type is kept on write (coerced).
    FakeObject& Value(const wchar_t* name, const _variant_t& initial, Write write = Write::Value);
    // A computed property; params make it indexed.
    FakeObject& Property(const wchar_t* name, Getter get, Setter set = nullptr, std::vector<Param> params = {},
                         Write write = Write::Value);
    FakeObject& Method(const wchar_t* name, std::vector<Param> params, Body body);
    // A collection's Item (indexed default property reached as method or property) and _NewEnum over
    // the same items.
    FakeObject& Collection(std::function<std::vector<_variant_t>()> items, std::function<_variant_t(Call&)> item);
    // QueryInterface answers this interface id with the object's IDispatch (a dual interface).
    FakeObject& AnswerAs(const IID& iid);
    // A connection point for an outgoing interface, handing out cookies from firstCookie upward.
    lumivale::ConnectionPoint& Events(const IID& iid, DWORD firstCookie);

    // The stored value of a Value property.
    _variant_t& Stored(const wchar_t* name);
    bool HasMember(const wchar_t* name) const;

    // Scripted failure of a member: the next `times` calls (every call for a negative count) fail
    // with code; a description makes them DISP_E_EXCEPTION, delivered through the deferred fill-in
    // when `deferred`. The member "Unadvise" is the Unadvise of this object's connection points:
    // the host refuses to let the sink go and keeps calling it.
    void Fail(const wchar_t* name, HRESULT code, const std::wstring& description, int times = -1, bool deferred = false);
    // The next call of the member first pumps the thread's messages, as a host busy with a long
    // operation does, until the named event is set (at most 30 s); then it runs (with `after`, it
    // runs first and the host is busy before it returns). A test plays the user or another program
    // meanwhile (presses a dialog of the caller, moves a file) and then sets the event.
    void Hold(const wchar_t* name, const std::wstring& eventName, bool after = false);
    // The next call of the member first runs the action: the user's step that the script places
    // inside the caller's work (closing a document while the host works for an add-in); journal
    // "<kind> <object>.<member>: <what> first". When the action leaves this object disconnected,
    // the call fails as every later call on it does.
    void BeforeNextCall(const wchar_t* name, std::function<void()> action, const std::wstring& what);

    // Calls every sink of the interface's point through IDispatch::Invoke (arguments given
    // first-first); returns the number of sinks called. The journal gets the event and the
    // by-reference arguments as the sinks left them.
    int Fire(const IID& iid, DISPID id, const wchar_t* event, std::vector<VARIANT> args);
    size_t ConnectionCount(const IID& iid);

    // Drops members and sinks: breaks the reference cycles of an object model at the host's end.
    void Dispose();
    // The object is gone from the host (a closed document, a deleted control): every later call
    // fails with RPC_E_DISCONNECTED, as a call on a released Office object does.
    void Disconnect() { m_disconnected = true; }
    bool Disconnected() const { return m_disconnected; }

    void* FindExtraInterface(REFIID iid);

    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argError) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

private:
    struct Member;
    struct Failure;
    Member* Find(const wchar_t* name);
    const Member* Find(const wchar_t* name) const;
    Member* Find(DISPID id);
    Member& Add(const wchar_t* name);
    bool OnOwnThread() const { return ::GetCurrentThreadId() == m_thread; }
    HRESULT Refuse(const wchar_t* what);
    // The code of a scripted failure of the member that is due now (its count taken), or S_OK.
    HRESULT ScriptedFailure(const wchar_t* member);
    friend class ScriptedPoint;
    HRESULT Dispatch(Member& member, LCID lcid, WORD flags, DISPPARAMS& params, VARIANT* result, UINT* argError);
    void Journalize(const Member& member, WORD flags, LCID lcid, const std::vector<VARIANT*>& args, const VARIANT* value,
                    const std::wstring& outcome);

    std::shared_ptr<Journal> m_journal;
    std::wstring m_name;
    DWORD m_thread;
    bool m_disconnected = false;
    std::vector<std::unique_ptr<Member>> m_members;
    std::vector<std::unique_ptr<Failure>> m_failures;
    std::vector<IID> m_answers;
    std::vector<std::unique_ptr<lumivale::ConnectionPoint>> m_points;
};

using FakePtr = lumivale::ComObjectPtr<FakeObject>;

// A new fake object; derived model classes use lumivale::MakeComObject<T> themselves.
FakePtr MakeFake(std::shared_ptr<Journal> journal, std::wstring name);

// Time spent inside the fake objects' Invoke and GetIDsOfNames on this thread (nested calls, and
// the event handlers a call fires, count with the outer call), in QueryPerformanceCounter ticks:
// benchmarks tell the fake's own cost from their caller's with it.
int64_t FakeCallTicks();

// A variant holding the object's IDispatch (a reference taken); Nothing for null.
_variant_t AsVariant(IDispatch* object);
template <class T>
_variant_t AsVariant(const lumivale::ComPtr<T>& object)
{
    return AsVariant(static_cast<IDispatch*>(object.Get()));
}

// An IEnumVARIANT over a snapshot of items.
lumivale::ComPtr<IEnumVARIANT> MakeEnumerator(std::vector<_variant_t> items);

// The fake object behind a variant or pointer that a caller handed back (null when it is not one).
FakeObject* FakeOf(IUnknown* object);
FakeObject* FakeOf(const VARIANT& value);

// Raised by members: throws Fault.
[[noreturn]] void Raise(HRESULT code, const std::wstring& description = std::wstring());
// The hosts' answer to a bad argument ("Invalid procedure call or argument").
[[noreturn]] void InvalidArgument();

// Helpers of the fake models.
IID ParseIid(const wchar_t* text);
bool SameText(const std::wstring& a, const std::wstring& b);  // without regard to case
DATE Now();                                                   // local time, whole seconds
std::wstring FolderOf(const std::wstring& path);              // empty for a bare name
std::wstring FileOf(const std::wstring& path);

}  // namespace fakeoffice
