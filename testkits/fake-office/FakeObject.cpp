/*
 * Models an Office-like automation object for tests: members are registered at run time with
 * closures or stored values, and clients reach them late-bound through GetIDsOfNames and Invoke. A
 * call passes the thread check, then the scripted failures, holds and actions, and then Dispatch,
 * which checks and converts the arguments, runs the member and writes a journal line. Member code
 * reports errors by throwing a Fault, which Invoke turns into an HRESULT or a filled EXCEPINFO.
 * Events travel the other way, from Fire to the sinks connected through FindConnectionPoint. An
 * object belongs to the thread that made it, and Dispose has to break the reference cycles that
 * closures can form.
 */
#include "FakeObject.h"

#include <cstdio>
#include <cwchar>
#include <map>

using lumivale::ComPtr;

namespace fakeoffice {

namespace {

// Private id through which FakeOf recognises our objects.
const IID kIID_FakeSelf = {0x6b1f0c52, 0x3d7e, 0x4f0a, {0x9c, 0x41, 0x5e, 0x27, 0x8a, 0x10, 0xd3, 0x66}};

std::wstring Hex(HRESULT code)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// Descriptions waiting for a caller's deferred fill-in, keyed by the EXCEPINFO's help context.
std::mutex g_deferredLock;
std::map<DWORD, std::wstring> g_deferred;
// Guarded by g_deferredLock like the map, and incremented before use, so the first key handed out
// is 0x7001.
DWORD g_nextDeferred = 0x7000;

// COM passes this callback nothing but the EXCEPINFO, so the help context has to carry the key of
// the waiting description. A second call on the same structure finds help context 0, which is
// never a key, and gets E_UNEXPECTED.
HRESULT __stdcall FillDeferred(EXCEPINFO* exception)
{
    std::lock_guard<std::mutex> hold(g_deferredLock);
    auto found = g_deferred.find(exception->dwHelpContext);
    if (found == g_deferred.end())
        return E_UNEXPECTED;
    exception->bstrDescription = ::SysAllocString(found->second.c_str());
    // The key was borrowed space: clearing it keeps the caller from taking it for a real help
    // topic, and clearing the function pointer marks the description as complete.
    exception->dwHelpContext = 0;
    exception->pfnDeferredFillIn = nullptr;
    g_deferred.erase(found);
    return S_OK;
}

// The strings allocated here pass to the caller, who frees them with the EXCEPINFO. A null pointer
// means that the caller wants no details. With deferred set, the description stays empty until the
// caller runs pfnDeferredFillIn.
void FillException(EXCEPINFO* exception, const std::wstring& source, HRESULT code, const std::wstring& description, bool deferred)
{
    if (!exception)
        return;
    *exception = EXCEPINFO();
    exception->scode = code;
    exception->bstrSource = ::SysAllocString(source.c_str());
    if (!deferred) {
        exception->bstrDescription = ::SysAllocString(description.c_str());
        return;
    }
    std::lock_guard<std::mutex> hold(g_deferredLock);
    exception->dwHelpContext = ++g_nextDeferred;
    g_deferred[exception->dwHelpContext] = description;
    exception->pfnDeferredFillIn = &FillDeferred;
}

// Walks its own copy of the items, so changes to the collection during a client's loop do not
// disturb it. A clone gets the items and the current position, and moves independently from there.
class Enumerator : public IEnumVARIANT {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IEnumVARIANT>>;
    explicit Enumerator(std::vector<_variant_t> items, size_t next = 0) : m_items(std::move(items)), m_next(next) {}

    STDMETHODIMP Next(ULONG count, VARIANT* out, ULONG* fetched) override
    {
        if (!out)
            return E_POINTER;
        ULONG done = 0;
        // Stops at whichever ends first, the request or the items. With three items and a count of
        // 2, the first call gives two and S_OK, the second gives one and S_FALSE.
        for (; done < count && m_next < m_items.size(); ++done, ++m_next) {
            ::VariantInit(&out[done]);
            ::VariantCopy(&out[done], &m_items[m_next]);
        }
        if (fetched)
            *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        // The position may go past the end: skipping 5 of 3 items leaves it at 5 and returns
        // S_FALSE. Next compares with "less than", so it then fetches nothing.
        m_next += count;
        return m_next <= m_items.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumVARIANT** out) override
    {
        if (!out)
            return E_POINTER;
        *out = lumivale::MakeComObject<Enumerator>(m_items, m_next).Detach();
        return S_OK;
    }

private:
    std::vector<_variant_t> m_items;
    size_t m_next;
};

// The order of the tests decides the word when flags are combined: a late-bound client that passes
// DISPATCH_METHOD together with DISPATCH_PROPERTYGET is journaled as "call", even if the member
// turns out to be a property.
const wchar_t* KindOf(WORD flags)
{
    if (flags & DISPATCH_PROPERTYPUTREF)
        return L"putref";
    if (flags & DISPATCH_PROPERTYPUT)
        return L"put";
    if (flags & DISPATCH_METHOD)
        return L"call";
    return L"get";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void Journal::Add(const std::wstring& line)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back(line);
    // Echoing under the lock keeps the output in the same order as m_lines, and flushing each line
    // means that it is not lost in a buffer if the process dies.
    if (m_echo) {
        std::fwprintf(m_echo, L"%ls\n", line.c_str());
        std::fflush(m_echo);
    }
}

std::vector<std::wstring> Journal::Lines() const
{
    // Returns a copy, so the caller can go through it while other threads add lines.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
}

std::vector<std::wstring> Journal::Matching(const std::wstring& text) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::wstring> found;
    for (const std::wstring& line : m_lines)
        if (line.find(text) != std::wstring::npos)
            found.push_back(line);
    return found;
}

void Journal::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
}

// Renders a value for the journal. A by-reference value gets "&" before its content, so a Cancel
// argument still at its initial value reads "&False"; strings are quoted, which tells the text "1"
// from the number 1.
std::wstring Describe(const VARIANT& value)
{
    if (value.vt & VT_BYREF) {
        VARIANT inner;
        ::VariantInit(&inner);
        // Handled before VariantCopyInd so that a null inner pointer can be shown as "&null", and
        // so that the inner variant is described by the same rules.
        if (value.vt == (VT_VARIANT | VT_BYREF))
            return L"&" + (value.pvarVal ? Describe(*value.pvarVal) : std::wstring(L"null"));
        if (FAILED(::VariantCopyInd(&inner, const_cast<VARIANT*>(&value))))
            return L"&?";
        const std::wstring text = L"&" + Describe(inner);
        ::VariantClear(&inner);
        return text;
    }
    switch (value.vt) {
    case VT_EMPTY:
        return L"Empty";
    case VT_NULL:
        return L"Null";
    case VT_BOOL:
        return value.boolVal ? L"True" : L"False";
    case VT_BSTR:
        // A null BSTR is by convention an empty string, so both are shown as "".
        return L"\"" + std::wstring(value.bstrVal ? value.bstrVal : L"") + L"\"";
    case VT_ERROR:
        return value.scode == DISP_E_PARAMNOTFOUND ? L"<missing>" : L"Error " + Hex(value.scode);
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        if (!value.punkVal)
            return L"Nothing";
        // Both variant types store their pointer in the same place, and IDispatch derives from
        // IUnknown, so punkVal serves for either. One of our objects is shown by its name, a
        // foreign one as "<object>".
        FakeObject* fake = FakeOf(value.punkVal);
        return fake ? fake->Name() : L"<object>";
    }
    default: {
        _variant_t text;
        // Numbers, dates and the like go through Automation's own text conversion. What has no
        // text form is shown by its type number: an array of variants (0x2000 + 12) becomes "<vt
        // 8204>".
        if (FAILED(::VariantChangeType(&text, const_cast<VARIANT*>(&value), 0, VT_BSTR)))
            return L"<vt " + std::to_wstring(value.vt) + L">";
        return std::wstring(text.bstrVal ? text.bstrVal : L"");
    }
    }
}

// ---------------------------------------------------------------------------------------------

bool Call::Has(size_t index) const
{
    if (index >= m_args.size() || !m_args[index])
        return false;
    const VARIANT* v = m_args[index];
    if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal)
        v = v->pvarVal;
    return !(v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND);
}

// Gives an independent copy with references followed, so a by-reference argument reads like a
// plain one. An omitted argument gives Empty.
_variant_t Call::Value(size_t index) const
{
    _variant_t value;
    if (Has(index))
        ::VariantCopyInd(&value, m_args[index]);
    return value;
}

// The fallback stands in for an omitted argument, not for an empty one: a passed Empty gives "". A
// value that cannot be converted makes ChangeType throw a _com_error, which Invoke returns as its
// HRESULT; Long and Bool work the same way.
std::wstring Call::Text(size_t index, const std::wstring& otherwise) const
{
    if (!Has(index))
        return otherwise;
    _variant_t value = Value(index);
    value.ChangeType(VT_BSTR);
    return value.bstrVal ? value.bstrVal : L"";
}

long Call::Long(size_t index, long otherwise) const
{
    if (!Has(index))
        return otherwise;
    _variant_t value = Value(index);
    value.ChangeType(VT_I4);
    return value.lVal;
}

bool Call::Bool(size_t index, bool otherwise) const
{
    if (!Has(index))
        return otherwise;
    _variant_t value = Value(index);
    value.ChangeType(VT_BOOL);
    return value.boolVal != VARIANT_FALSE;
}

// Stores a result in the caller's own variable, converted to the type that the reference points
// to. This works because Dispatch hands by-reference arguments on without copying them. A plain
// argument, or a referenced type with no case below, raises DISP_E_TYPEMISMATCH.
void Call::Write(size_t index, const _variant_t& value)
{
    if (index >= m_args.size() || !m_args[index] || !(m_args[index]->vt & VT_BYREF))
        Raise(DISP_E_TYPEMISMATCH);
    VARIANT& target = *m_args[index];
    // A reference to a variant can take a value of another type, so it is copied without
    // conversion.
    if (target.vt == (VT_VARIANT | VT_BYREF)) {
        if (FAILED(::VariantCopy(target.pvarVal, const_cast<_variant_t*>(&value))))
            Raise(E_OUTOFMEMORY);
        return;
    }
    _variant_t converted;
    if (FAILED(::VariantChangeType(&converted, const_cast<_variant_t*>(&value), 0, static_cast<VARTYPE>(target.vt & ~VT_BYREF))))
        Raise(DISP_E_TYPEMISMATCH);
    switch (target.vt & ~VT_BYREF) {
    case VT_BOOL:
        *target.pboolVal = converted.boolVal;
        break;
    case VT_I4:
        *target.plVal = converted.lVal;
        break;
    // The caller owns the old string and expects to own the new one: the old is freed here, and
    // Detach gives up the converted one so that it is not freed at the end of this method.
    case VT_BSTR:
        ::SysFreeString(*target.pbstrVal);
        *target.pbstrVal = converted.Detach().bstrVal;
        break;
    default:
        Raise(DISP_E_TYPEMISMATCH);
    }
}

// To be called from code that runs under Invoke, which catches the Fault. With a description the
// client sees DISP_E_EXCEPTION and a filled EXCEPINFO, without one it sees the bare code.
void Raise(HRESULT code, const std::wstring& description) { throw Fault{code, description}; }

void InvalidArgument() { Raise(E_INVALIDARG, L"Invalid procedure call or argument"); }

IID ParseIid(const wchar_t* text)
{
    IID iid = {};
    ::IIDFromString(const_cast<LPOLESTR>(text), &iid);
    return iid;
}

// Automation names ignore case, so member lookup and the matching of scripted failures do too.
bool SameText(const std::wstring& a, const std::wstring& b) { return ::_wcsicmp(a.c_str(), b.c_str()) == 0; }

DATE Now()
{
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    st.wMilliseconds = 0;
    DATE date = 0;
    ::SystemTimeToVariantTime(&st, &date);
    return date;
}

// The separator is not kept: "C:\docs\a.xls" gives "C:\docs". A bare file name gives an empty
// string.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FileOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------------------------

struct FakeObject::Member {
    std::wstring name;
    DISPID id;
    bool method;
    std::vector<Param> params;
    Getter get;
    Setter set;
    Body body;
    // With None, Dispatch refuses every put with DISP_E_MEMBERNOTFOUND, as if the member could not
    // be written at all.
    Write write = Write::None;
    // True if reads and writes go straight to `value`; otherwise a property uses `get` and `set`.
    bool stored = false;
    bool alsoMethod = false;  // a property also reached as a method (a collection's Item)
    _variant_t value;
};

// One entry of an object's script for coming calls of a member: a failure, a wait or an action.
// Entries are searched in the order they were added, and the first that matches and has uses left
// applies.
struct FakeObject::Failure {
    std::wstring member;
    HRESULT code;
    std::wstring description;
    // Uses left: a positive count goes down with each call, 0 means spent and skipped, and a
    // negative count never runs out.
    int times;
    bool deferred;
    std::wstring holdEvent;  // not a failure: the call waits for this event, pumping messages
    bool holdAfter = false;  // the wait comes after the call instead of before it
    std::function<void()> action = nullptr;  // not a failure: runs before the call
    std::wstring actionText = std::wstring();
};

namespace {

// Pumps the thread's messages until the event is set or the time is up. The host program's own
// thread messages (WM_APP and above, its script lines) stay queued for its main loop.
void PumpUntil(HANDLE event, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        // The two ranges leave out WM_APP to WM_APP + 0xFF (0x8000 to 0x80FF). Window messages
        // below and registered messages above are dispatched, so COM calls and timers still get
        // through while the host seems busy.
        while (::PeekMessageW(&msg, nullptr, 0, WM_APP - 1, PM_REMOVE) || ::PeekMessageW(&msg, nullptr, WM_APP + 0x100, 0xFFFF, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20, or 32 ms.
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return;
        // Only the event ends the wait here. New input also wakes the thread, but then the loop
        // dispatches it and waits again with the time that remains.
        if (::MsgWaitForMultipleObjects(1, &event, FALSE, timeoutMs - elapsed, QS_ALLINPUT) == WAIT_OBJECT_0)
            return;
    }
}

// The same for a named event that the test made; a missing event holds nothing.
void PumpUntil(const std::wstring& eventName)
{
    HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, eventName.c_str());
    if (!event)
        return;
    // The limit keeps a test that never sets its event from hanging the host: after 30 seconds the
    // held call goes on.
    PumpUntil(event, 30000);
    ::CloseHandle(event);
}

}  // namespace

// The creating thread becomes the object's own; calls that arrive on another are refused, as an
// apartment-bound object must not be called directly from outside its thread.
FakeObject::FakeObject(std::shared_ptr<Journal> journal, std::wstring name)
    : m_journal(std::move(journal)), m_name(std::move(name)), m_thread(::GetCurrentThreadId())
{
}

// Defined here, where Member and Failure are complete types, which the destructors of their
// unique_ptr holders need.
FakeObject::~FakeObject() = default;

FakePtr MakeFake(std::shared_ptr<Journal> journal, std::wstring name)
{
    return lumivale::MakeComObject<FakeObject>(std::move(journal), std::move(name));
}

FakeObject::Member* FakeObject::Find(const wchar_t* name)
{
    for (auto& member : m_members)
        if (SameText(member->name, name))
            return member.get();
    return nullptr;
}

const FakeObject::Member* FakeObject::Find(const wchar_t* name) const { return const_cast<FakeObject*>(this)->Find(name); }

FakeObject::Member* FakeObject::Find(DISPID id)
{
    for (auto& member : m_members)
        if (member->id == id)
            return member.get();
    return nullptr;
}

bool FakeObject::HasMember(const wchar_t* name) const { return Find(name) != nullptr; }

// Members are held by pointer, so the returned reference survives growth of the list. A redefined
// member keeps its id and whatever fields the new definition does not set.
FakeObject::Member& FakeObject::Add(const wchar_t* name)
{
    if (Member* existing = Find(name))
        return *existing;  // a model may redefine a member of a shared base
    m_members.push_back(std::make_unique<Member>());
    Member& member = *m_members.back();
    member.name = name;
    // Taken after the insertion, so ids start at 1 and cannot meet DISPID_VALUE (0) or
    // DISPID_NEWENUM (-4), which Collection assigns.
    member.id = static_cast<DISPID>(m_members.size());
    return member;
}

// The initial value also sets the type for later puts, which Dispatch converts to it. A property
// that starts as Empty takes the type of the first value put.
FakeObject& FakeObject::Value(const wchar_t* name, const _variant_t& initial, Write write)
{
    Member& member = Add(name);
    member.method = false;
    member.stored = true;
    member.value = initial;
    member.write = write;
    return *this;
}

FakeObject& FakeObject::Property(const wchar_t* name, Getter get, Setter set, std::vector<Param> params, Write write)
{
    Member& member = Add(name);
    member.method = false;
    member.stored = false;
    member.get = std::move(get);
    member.set = std::move(set);
    member.params = std::move(params);
    // Tests member.set, as the parameter has been moved from by now. A property without a setter
    // is read-only whatever `write` says, so Dispatch never calls an empty setter.
    member.write = member.set ? write : Write::None;
    return *this;
}

FakeObject& FakeObject::Method(const wchar_t* name, std::vector<Param> params, Body body)
{
    Member& member = Add(name);
    member.method = true;
    member.params = std::move(params);
    member.body = std::move(body);
    return *this;
}

FakeObject& FakeObject::Collection(std::function<std::vector<_variant_t>()> items, std::function<_variant_t(Call&)> item)
{
    Member& byIndex = Add(L"Item");
    // DISPID_VALUE makes Item the default member, so a client's "sheets(1)" reaches it without
    // naming it.
    byIndex.id = DISPID_VALUE;
    byIndex.method = false;
    byIndex.alsoMethod = true;
    byIndex.params = {Required(L"Index", VT_VARIANT)};
    byIndex.get = std::move(item);
    Member& all = Add(L"_NewEnum");
    all.id = DISPID_NEWENUM;
    all.method = false;
    // The items are gathered anew at each read, so each loop of a client starts from the
    // collection's content at that moment. Detach passes the enumerator's reference to the
    // variant.
    all.get = [items](Call&) {
        _variant_t value;
        value.vt = VT_UNKNOWN;
        value.punkVal = MakeEnumerator(items()).Detach();
        return value;
    };
    return *this;
}

// Makes QueryInterface for this id give the object's IDispatch. That suits a dispinterface, whose
// calls all go through IDispatch.
FakeObject& FakeObject::AnswerAs(const IID& iid)
{
    m_answers.push_back(iid);
    return *this;
}

lumivale::ConnectionPoint& FakeObject::Events(const IID& iid, DWORD firstCookie)
{
    // Held by pointer because the container registration and the caller both keep a reference to
    // the point, which must not move when another is added.
    m_points.push_back(std::make_unique<lumivale::ConnectionPoint>(*this, iid, firstCookie));
    AddConnectionPoint(*m_points.back());
    return *m_points.back();
}

// Gives a model direct access to the value, past the journal, the script and the type conversion
// of a put. The reference ends with the member, at Dispose.
_variant_t& FakeObject::Stored(const wchar_t* name)
{
    Member* member = Find(name);
    if (!member || !member->stored)
        throw std::logic_error("no stored property of that name");
    return member->value;
}

// Entries for one member queue up: a failure with `times` 2 followed by another gives the first
// code for two calls and the second code from the third. `deferred` matters only with a
// description, since without one no EXCEPINFO is filled.
void FakeObject::Fail(const wchar_t* name, HRESULT code, const std::wstring& description, int times, bool deferred)
{
    m_failures.push_back(std::unique_ptr<Failure>(new Failure{name, code, description, times, deferred}));
}

void FakeObject::Hold(const wchar_t* name, const std::wstring& eventName, bool after)
{
    m_failures.push_back(std::unique_ptr<Failure>(new Failure{name, S_OK, std::wstring(), 1, false, eventName, after}));
}

void FakeObject::BeforeNextCall(const wchar_t* name, std::function<void()> action, const std::wstring& what)
{
    m_failures.push_back(
        std::unique_ptr<Failure>(new Failure{name, S_OK, std::wstring(), 1, false, std::wstring(), false, std::move(action), what}));
}

void* FakeObject::FindExtraInterface(REFIID iid)
{
    // Has to be the IDispatch pointer, because FakeOf casts back from exactly that base.
    if (::IsEqualIID(iid, kIID_FakeSelf))
        return static_cast<IDispatch*>(this);
    // An object without events does not claim to be a connection point container, so clients see
    // it as one that raises none.
    if (::IsEqualIID(iid, IID_IConnectionPointContainer))
        return m_points.empty() ? nullptr : static_cast<IConnectionPointContainer*>(this);
    for (const IID& answer : m_answers)
        if (::IsEqualIID(iid, answer))
            return static_cast<IDispatch*>(this);
    return nullptr;
}

HRESULT FakeObject::Refuse(const wchar_t* what)
{
    // The journal has its own lock, so this line can be written from the wrong thread.
    m_journal->Add(L"refused call on " + m_name + L" (" + what + L") from thread " + std::to_wstring(::GetCurrentThreadId()));
    return RPC_E_WRONG_THREAD;
}

STDMETHODIMP FakeObject::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return OnOwnThread() ? S_OK : RPC_E_WRONG_THREAD;
}

STDMETHODIMP FakeObject::GetTypeInfo(UINT, LCID, ITypeInfo** out)
{
    if (out)
        *out = nullptr;
    return OnOwnThread() ? DISP_E_BADINDEX : RPC_E_WRONG_THREAD;
}

namespace {

// Both are per thread, so they need no lock. Depth makes nested calls count once: an outer call of
// 100 ticks that leads to an inner one of 30 adds 100, not 130.
thread_local int64_t g_callTicks = 0;
thread_local int g_callDepth = 0;

// Adds the time of the outermost fake call on this thread to g_callTicks.
class CallTimer {
public:
    CallTimer()
    {
        if (g_callDepth++ == 0)
            ::QueryPerformanceCounter(&m_start);
    }
    ~CallTimer()
    {
        if (--g_callDepth == 0) {
            LARGE_INTEGER now;
            ::QueryPerformanceCounter(&now);
            g_callTicks += now.QuadPart - m_start.QuadPart;
        }
    }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    LARGE_INTEGER m_start = {};
};

}  // namespace

// In QueryPerformanceCounter ticks, for the calling thread. A call still in progress is not
// included, while time spent in scripted holds is, since Invoke's timer spans them.
int64_t FakeCallTicks() { return g_callTicks; }

STDMETHODIMP FakeObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    const CallTimer timer;
    if (!OnOwnThread())
        return Refuse(L"GetIDsOfNames");
    if (!::IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    // Set first, so that every slot is defined even when the member is not found.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const Member* member = names[0] ? Find(names[0]) : nullptr;
    if (!member) {
        m_journal->Add(L"unknown name " + m_name + L"." + (names[0] ? names[0] : L"(null)"));
        return DISP_E_UNKNOWNNAME;
    }
    ids[0] = member->id;
    HRESULT hr = S_OK;
    // The names after the first are parameters, and their ids are positions in the parameter list;
    // Dispatch uses them directly as indexes. One unknown name fails the call, but the others are
    // still filled in.
    for (UINT i = 1; i < count; ++i) {
        for (size_t p = 0; p < member->params.size(); ++p)
            if (names[i] && ::_wcsicmp(member->params[p].name, names[i]) == 0)
                ids[i] = static_cast<DISPID>(p);
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// The connection point a caller gets: the object's own, except that a scripted failure of
// "Unadvise" refuses to let the sink go (the point keeps it and goes on calling it).
class ScriptedPoint : public IConnectionPoint {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IConnectionPoint>>;
    ScriptedPoint(FakeObject& owner, ComPtr<IConnectionPoint> inner)
        : m_owner(&owner), m_ownerRef(static_cast<IDispatch*>(&owner)), m_inner(std::move(inner))
    {
    }

    STDMETHODIMP GetConnectionInterface(IID* out) override { return m_inner->GetConnectionInterface(out); }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override { return m_inner->GetConnectionPointContainer(out); }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override { return m_inner->Advise(sink, cookie); }
    STDMETHODIMP Unadvise(DWORD cookie) override
    {
        if (!m_owner->OnOwnThread())
            return m_owner->Refuse(L"Unadvise");
        const HRESULT refused = m_owner->ScriptedFailure(L"Unadvise");
        if (FAILED(refused)) {
            m_owner->m_journal->Add(L"unadvise " + m_owner->m_name + L" cookie " + Hex(static_cast<HRESULT>(cookie)) +
                                    L" -> scripted failure " + Hex(refused));
            return refused;
        }
        return m_inner->Unadvise(cookie);
    }
    STDMETHODIMP EnumConnections(IEnumConnections** out) override { return m_inner->EnumConnections(out); }

private:
    FakeObject* m_owner;
    ComPtr<IDispatch> m_ownerRef;  // the point lives as long as its object
    ComPtr<IConnectionPoint> m_inner;
};

// Uses up one turn of the first matching entry and returns its code, S_OK if there is none. Holds
// are passed over without being spent, since they carry no failure.
HRESULT FakeObject::ScriptedFailure(const wchar_t* member)
{
    for (auto& failure : m_failures) {
        Failure& f = *failure;
        if (!SameText(f.member, member) || f.times == 0 || !f.holdEvent.empty())
            continue;
        if (f.times > 0)
            --f.times;
        return f.code;
    }
    return S_OK;
}

STDMETHODIMP FakeObject::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    if (!OnOwnThread()) {
        if (out)
            *out = nullptr;
        return Refuse(L"FindConnectionPoint");
    }
    if (!out)
        return E_POINTER;
    ComPtr<IConnectionPoint> inner;
    // The base gives the real point, and clients get a wrapper around it. Fire, ConnectionCount
    // and Dispose work on the real point, so a scripted "Unadvise" failure does not affect them.
    const HRESULT hr = ConnectionPointContainerImpl::FindConnectionPoint(iid, inner.Put());
    if (FAILED(hr)) {
        *out = nullptr;
        return hr;
    }
    *out = ComPtr<IConnectionPoint>(lumivale::MakeComObject<ScriptedPoint>(*this, inner).Get()).Detach();
    return S_OK;
}

STDMETHODIMP FakeObject::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception, UINT* argError)
{
    const CallTimer timer;
    if (!OnOwnThread())
        return Refuse(L"Invoke");
    if (!::IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!params)
        return E_INVALIDARG;
    if (m_disconnected) {
        m_journal->Add(L"call on disconnected " + m_name);
        return RPC_E_DISCONNECTED;
    }
    Member* member = Find(id);
    if (!member)
        return DISP_E_MEMBERNOTFOUND;
    // At most one entry applies to a call. With a hold and then a failure queued for a member, the
    // first call waits and then runs normally, and the second one fails.
    for (auto failure = m_failures.begin(); failure != m_failures.end(); ++failure) {
        Failure& f = **failure;
        if (!SameText(f.member, member->name.c_str()) || f.times == 0)
            continue;
        if (f.times > 0)
            --f.times;
        if (f.action) {
            // Moved out of the entry, so whatever the action captured is released when this block
            // ends instead of staying with the spent entry.
            const std::function<void()> action = std::move(f.action);
            f.action = nullptr;
            m_journal->Add(std::wstring(KindOf(flags)) + L" " + m_name + L"." + member->name + L": " + f.actionText + L" first");
            action();
            // The action may itself have disconnected the object, so the check from the start of
            // the call is made again.
            if (m_disconnected) {
                m_journal->Add(L"call on disconnected " + m_name);
                return RPC_E_DISCONNECTED;
            }
            break;
        }
        if (!f.holdEvent.empty()) {
            // Built up front because a wait that follows the call can no longer rely on `member`.
            const std::wstring line = std::wstring(KindOf(flags)) + L" " + m_name + L"." + member->name +
                                      (f.holdAfter ? L" done, held until " : L" held until ") + f.holdEvent;
            const std::wstring eventName = f.holdEvent;
            if (!f.holdAfter) {
                m_journal->Add(line);
                PumpUntil(eventName);
                break;
            }
            // The call runs first (it may drop this object's members), then the host is busy.
            HRESULT hr = E_FAIL;
            try {
                hr = Dispatch(*member, lcid, flags, *params, result, argError);
            } catch (const Fault& fault) {
                hr = fault.code;
            }
            m_journal->Add(line);
            PumpUntil(eventName);
            return hr;
        }
        m_journal->Add(std::wstring(KindOf(flags)) + L" " + m_name + L"." + member->name + L" -> scripted failure " + Hex(f.code) +
                       (f.description.empty() ? L"" : L" \"" + f.description + L"\""));
        if (f.description.empty())
            return f.code;
        FillException(exception, m_name, f.code, f.description, f.deferred);
        return DISP_E_EXCEPTION;
    }
    // No C++ exception may leave a COM method, so each kind is mapped to an HRESULT. The
    // _com_error case comes from variant conversions, such as those in Call::Long.
    try {
        return Dispatch(*member, lcid, flags, *params, result, argError);
    } catch (const Fault& fault) {
        if (argError && fault.code == DISP_E_TYPEMISMATCH)
            *argError = fault.argument;
        if (fault.description.empty())
            return fault.code;
        FillException(exception, m_name, fault.code, fault.description, false);
        return DISP_E_EXCEPTION;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (...) {
        return E_FAIL;
    }
}

// Runs one call in steps: the access kind against the member, arguments into parameter order,
// omissions and conversions, then the value or closure, and last the journal line. A member that
// throws gets no line here, and lines written while it runs come before its own.
HRESULT FakeObject::Dispatch(Member& member, LCID lcid, WORD flags, DISPPARAMS& params, VARIANT* result, UINT* argError)
{
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const bool byRef = (flags & DISPATCH_PROPERTYPUTREF) != 0;
    // Some clients fetch a collection's Item with DISPATCH_METHOD alone; other properties need
    // DISPATCH_PROPERTYGET among the flags.
    const WORD getFlags = member.alsoMethod ? DISPATCH_PROPERTYGET | DISPATCH_METHOD : DISPATCH_PROPERTYGET;
    // A method needs DISPATCH_METHOD and no put flag, a put needs a writable property, and a read
    // needs one of getFlags. A client that sends method and get together therefore reaches either
    // kind.
    if (member.method ? !(flags & DISPATCH_METHOD) || put : put ? member.write == Write::None : !(flags & getFlags))
        return DISP_E_MEMBERNOTFOUND;
    if (put) {
        const bool allowed = byRef ? (member.write == Write::Reference || member.write == Write::ValueOrReference)
                                   : (member.write == Write::Value || member.write == Write::ValueOrReference);
        if (!allowed)
            return DISP_E_MEMBERNOTFOUND;
        // By Automation's convention the new value of a put is its one named argument,
        // DISPID_PROPERTYPUT, in rgvarg[0].
        if (params.cNamedArgs != 1 || !params.rgdispidNamedArgs || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || params.cArgs < 1)
            return DISP_E_PARAMNOTOPTIONAL;
    }
    // Arguments first-first; the written value (rgvarg[0] of a put) apart.
    const UINT named = put ? 1 : params.cNamedArgs;
    // If a caller claims more named arguments than it passes, the unsigned difference wraps to a
    // huge number and the next check refuses the call.
    const UINT positional = params.cArgs - named;
    if (positional > member.params.size())
        return DISP_E_BADPARAMCOUNT;
    std::vector<VARIANT*> args(member.params.size(), nullptr);
    std::vector<UINT> positions(member.params.size(), 0);
    for (UINT i = 0; i < positional; ++i) {
        // Automation passes arguments last-first, with the named ones in front. For three
        // arguments of which one is named, parameter 0 is rgvarg[2], parameter 1 is rgvarg[1], and
        // rgvarg[0] is the named one. The positions are kept for argError, which counts in rgvarg.
        positions[i] = params.cArgs - 1 - i;
        args[i] = &params.rgvarg[positions[i]];
    }
    if (!put) {
        for (UINT n = 0; n < named; ++n) {
            const DISPID at = params.rgdispidNamedArgs[n];
            // The id must be a parameter position not filled yet, so naming a parameter that was
            // also passed by position, or naming it twice, is refused.
            if (at < 0 || static_cast<size_t>(at) >= member.params.size() || args[at]) {
                if (argError)
                    *argError = n;
                return DISP_E_PARAMNOTFOUND;
            }
            args[at] = &params.rgvarg[n];
            positions[at] = n;
        }
    }
    // Omitted and coerced arguments live here for the call.
    std::vector<_variant_t> local(member.params.size());
    for (size_t p = 0; p < member.params.size(); ++p) {
        const Param& param = member.params[p];
        const bool omitted = !args[p] || (args[p]->vt == VT_ERROR && args[p]->scode == DISP_E_PARAMNOTFOUND);
        if (omitted) {
            if (!param.optional)
                return DISP_E_PARAMNOTOPTIONAL;
            // A skipped parameter gets the same marker that a client may pass explicitly, so
            // Call::Has has one form of omission to recognise.
            local[p].vt = VT_ERROR;
            local[p].scode = DISP_E_PARAMNOTFOUND;
            args[p] = &local[p];
            continue;
        }
        if (param.type & VT_BYREF) {
            // By-reference types must match exactly: converting would make a copy, and what the
            // member writes would not reach the caller's variable.
            if (args[p]->vt != param.type) {
                if (argError)
                    *argError = positions[p];
                return DISP_E_TYPEMISMATCH;
            }
            continue;
        }
        if (param.type == VT_VARIANT)
            continue;
        // Converts into `local` and leaves the caller's argument alone: the text "3" for a VT_I4
        // parameter reaches the member as the number 3.
        if (FAILED(::VariantChangeType(&local[p], args[p], 0, param.type))) {
            if (argError)
                *argError = positions[p];
            return DISP_E_TYPEMISMATCH;
        }
        args[p] = &local[p];
    }
    Call call(*this, lcid, args);
    // The journal shows the arguments as the caller passed them, before conversion and without
    // omitted ones. These point at the caller's variants, so by-reference arguments appear with
    // what the member wrote.
    std::vector<VARIANT*> shown;
    for (UINT i = 0; i < positional + (put ? 0 : named); ++i)
        shown.push_back(&params.rgvarg[params.cArgs - 1 - i]);
    if (put) {
        _variant_t value;
        ::VariantCopyInd(&value, &params.rgvarg[0]);
        if (byRef && value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) {
            if (argError)
                *argError = 0;
            return DISP_E_TYPEMISMATCH;
        }
        if (member.stored) {
            // A property keeps its type: putting the number 1 into one that holds a Boolean stores
            // True. Properties holding Empty or an object take the new value as it is.
            if (member.value.vt != VT_EMPTY && member.value.vt != VT_DISPATCH && member.value.vt != VT_UNKNOWN &&
                member.value.vt != value.vt && FAILED(::VariantChangeType(&value, &value, 0, member.value.vt))) {
                if (argError)
                    *argError = 0;
                return DISP_E_TYPEMISMATCH;
            }
            member.value = value;
        } else {
            member.set(call, value);
        }
        Journalize(member, flags, lcid, shown, &params.rgvarg[0], L"");
        return S_OK;
    }
    _variant_t value = member.stored ? member.value : member.method ? member.body(call) : member.get(call);
    // A method that returns nothing is journaled without an outcome, while a property that reads
    // as Empty is shown as "-> Empty".
    Journalize(member, flags, lcid, shown, nullptr, value.vt == VT_EMPTY && member.method ? L"" : Describe(value));
    // The caller may not want the result; then the local variant frees it. Otherwise Detach passes
    // ownership on.
    if (result)
        *result = value.Detach();
    return S_OK;
}

void FakeObject::Journalize(const Member& member, WORD flags, LCID lcid, const std::vector<VARIANT*>& args, const VARIANT* value,
                            const std::wstring& outcome)
{
    std::wstring line = std::wstring(KindOf(flags)) + L" " + m_name + L"." + member.name;
    // Methods always get brackets and properties only with arguments, so reading True from Saved
    // on an object named Book gives "get Book.Saved -> True".
    if (member.method || !args.empty()) {
        line += L"(";
        for (size_t i = 0; i < args.size(); ++i)
            line += (i ? L", " : L"") + Describe(*args[i]);
        line += L")";
    }
    if (value)
        line += L" = " + Describe(*value);
    if (!outcome.empty())
        line += L" -> " + outcome;
    // Calls with the usual locale stay short; one with an explicit locale such as 1033 ends in
    // "[lcid 1033]".
    if (lcid != LOCALE_USER_DEFAULT)
        line += L" [lcid " + std::to_wstring(lcid) + L"]";
    m_journal->Add(line);
}

// Calls each sink connected at the start and returns how many were called, including those that
// failed. The caller keeps ownership of the arguments and can read back what sinks wrote through
// by-reference ones, such as a Cancel flag.
int FakeObject::Fire(const IID& iid, DISPID id, const wchar_t* event, std::vector<VARIANT> args)
{
    ComPtr<IConnectionPoint> point;
    if (FAILED(ConnectionPointContainerImpl::FindConnectionPoint(iid, point.Put())))
        return 0;
    ComPtr<IEnumConnections> connections;
    if (FAILED(point->EnumConnections(connections.Put())))
        return 0;
    // Collected with references before the first call, because a sink may disconnect itself or
    // another while it handles the event.
    std::vector<ComPtr<IUnknown>> sinks;
    CONNECTDATA data;
    while (connections->Next(1, &data, nullptr) == S_OK)
        sinks.push_back(ComPtr<IUnknown>::Attach(data.pUnk));
    // A shallow copy in Automation's last-first order. By-reference entries still point to the
    // caller's variables, so the journal line below shows the sinks' changes.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    int called = 0;
    std::wstring failures;
    for (const auto& sink : sinks) {
        ComPtr<IDispatch> dispatch;
        if (FAILED(sink->QueryInterface(IID_IDispatch, dispatch.PutVoid())))
            continue;
        DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        ++called;
        if (FAILED(hr))
            failures += L" -> a sink failed " + Hex(hr);
    }
    // One line per event, with the by-reference arguments as the sinks left them.
    std::wstring line = L"event " + m_name + L"." + event + L"(";
    for (size_t i = 0; i < args.size(); ++i)
        line += (i ? L", " : L"") + Describe(args[i]);
    line += L")";
    // RunStartFailureCases looks for this mark to prove that a failed start left no sink
    // connected.
    if (called == 0)
        line += L" [no sink]";
    m_journal->Add(line + failures);
    return called;
}

size_t FakeObject::ConnectionCount(const IID& iid)
{
    ComPtr<IConnectionPoint> point;
    ComPtr<IEnumConnections> connections;
    if (FAILED(ConnectionPointContainerImpl::FindConnectionPoint(iid, point.Put())) || FAILED(point->EnumConnections(connections.Put())))
        return 0;
    size_t count = 0;
    CONNECTDATA data;
    while (connections->Next(1, &data, nullptr) == S_OK) {
        // Next hands out a reference with each connection; counting needs none of them.
        data.pUnk->Release();
        ++count;
    }
    return count;
}

// Ends the object's ties to others: its sinks are disconnected and its members dropped, after
// which Invoke finds no member. Closures that hold other objects would otherwise keep cycles of
// them alive.
void FakeObject::Dispose()
{
    for (auto& point : m_points) {
        ComPtr<IEnumConnections> connections;
        if (FAILED(point->EnumConnections(connections.Put())))
            continue;
        // The cookies are gathered first, so that the connections do not change while they are
        // being enumerated.
        std::vector<DWORD> cookies;
        CONNECTDATA data;
        while (connections->Next(1, &data, nullptr) == S_OK) {
            cookies.push_back(data.dwCookie);
            data.pUnk->Release();
        }
        for (DWORD cookie : cookies)
            point->Unadvise(cookie);
    }
    std::vector<std::unique_ptr<Member>> members;
    members.swap(m_members);  // closures may hold the last reference to this object
    m_members.clear();
}

// The variant takes a reference of its own and the caller keeps theirs. A null object gives what
// Automation calls Nothing.
_variant_t AsVariant(IDispatch* object)
{
    _variant_t value;
    value.vt = VT_DISPATCH;
    value.pdispVal = object;
    if (object)
        object->AddRef();
    return value;
}

ComPtr<IEnumVARIANT> MakeEnumerator(std::vector<_variant_t> items)
{
    return ComPtr<IEnumVARIANT>(lumivale::MakeComObject<Enumerator>(std::move(items)).Get());
}

// Returns null for a foreign object, which does not know the private id. The result is borrowed:
// the reference taken here is released on return, so the caller's own reference must keep the
// object alive.
FakeObject* FakeOf(IUnknown* object)
{
    if (!object)
        return nullptr;
    ComPtr<IDispatch> self;
    if (FAILED(object->QueryInterface(kIID_FakeSelf, self.PutVoid())))
        return nullptr;
    return static_cast<FakeObject*>(self.Get());
}

FakeObject* FakeOf(const VARIANT& value)
{
    // Follows a reference to a variant, as late-bound clients often pass objects that way.
    if (value.vt == (VT_VARIANT | VT_BYREF) && value.pvarVal)
        return FakeOf(*value.pvarVal);
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN)
        return FakeOf(value.punkVal);
    return nullptr;
}

}  // namespace fakeoffice
