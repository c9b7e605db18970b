/*
 * Tests both ends of COM events: the connection point of a CKitCalc source, and DispEventSink,
 * which turns Invoke calls into typed calls on a Handler. A test advises the sink on a source,
 * then Fire lists the source's connections and invokes each sink as a host would, while Handler
 * records what arrives as text. ForeignSink and RefusingHost take the parts of another listener
 * and an uncooperative host. The sink refers to a handler it does not own, so it must be unadvised
 * or disconnected before that handler goes away.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DispEventSink.h"
#include "KitTest.h"

using namespace lumivale;
using kittest::CKitCalc;

namespace {

// The add-in side: handlers that record what reached them.
class Handler {
public:
    void OnOpen(IUnknown* document) { calls.push_back(L"Open " + Name(document)); }
    void OnBeforeSave(IUnknown* document, VARIANT_BOOL saveAsUI, VARIANT_BOOL* cancel)
    {
        // The flags are recorded before cancel is overwritten, so the text shows what the host
        // passed in. VARIANT_TRUE prints as -1 and VARIANT_FALSE as 0.
        calls.push_back(L"BeforeSave " + Name(document) + L" " + std::to_wstring(saveAsUI) + L" " + std::to_wstring(*cancel));
        *cancel = VARIANT_TRUE;
    }
    void OnClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
    {
        calls.push_back(L"Click " + Name(control) + L" " + std::to_wstring(*cancelDefault));
        *cancelDefault = VARIANT_TRUE;
    }
    // A null BSTR is a valid way to pass an empty string, and appending a null pointer to a
    // std::wstring is not allowed.
    void OnNamed(long number, BSTR name) { calls.push_back(L"Named " + std::to_wstring(number) + L" " + (name ? name : L"")); }
    void OnPlain() { calls.push_back(L"Plain"); }
    // Gives up the handler's reference to the sink while that sink's Invoke is still on the stack.
    void OnDropSink()
    {
        calls.push_back(L"DropSink");
        sink.Reset();
    }

    // Names an object by its position in objects, so expected texts need no addresses. Raw
    // pointers are compared without a QueryInterface, so an interface pointer matches only if it
    // has the same address as the stored IUnknown.
    std::wstring Name(IUnknown* object) const
    {
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i] == object)
                return L"#" + std::to_wstring(i);
        return object ? L"?" : L"null";
    }

    // The table is static and therefore outlives the handlers and sinks that use it.
    static const SinkEntry<Handler> kEvents[];
    std::vector<std::wstring> calls;
    // Borrowed pointers, used only for comparison; the tests keep the objects themselves alive.
    std::vector<IUnknown*> objects;
    // The handler's own reference to its sink. The fixture fills it, and some tests empty it to
    // play an owner that has gone.
    ComObjectPtr<DispEventSink<Handler>> sink;
};

// Each entry ties an event id to a member function given as a template argument, so the parameter
// types are known at compile time. The ids need not be sorted, and OnPlain's 21 is the one most
// tests fire.
const SinkEntry<Handler> Handler::kEvents[] = {
    OnEvent<&Handler::OnOpen>(4),  OnEvent<&Handler::OnBeforeSave>(8), OnEvent<&Handler::OnClick>(1),
    OnEvent<&Handler::OnNamed>(20), OnEvent<&Handler::OnPlain>(21),     OnEvent<&Handler::OnDropSink>(22),
};

// Another party's sink on the same connection point.
class ForeignSink : public IDispatch {
public:
    using Interfaces = InterfaceTable<Implements<IDispatch>>;
    // Advise accepts only sinks that answer the source's event interface. That interface is a
    // dispinterface with no methods beyond IDispatch, so the IDispatch pointer serves for it.
    void* FindExtraInterface(REFIID iid) { return ::IsEqualIID(iid, __uuidof(_IKitEvents)) ? static_cast<IDispatch*>(this) : nullptr; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Counts calls without looking at the id or the arguments; the tests only need to know
        // whether an event arrived.
        ++events;
        return S_OK;
    }
    int events = 0;
};

// A host whose connection point refuses the next `refusals` Unadvise calls (as a host in trouble
// does) and holds the sink meanwhile.
class RefusingHost final : public IConnectionPointContainer, public IConnectionPoint {
public:
    // Both base interfaces derive from IUnknown, so a direct cast to it would be ambiguous. The
    // container side is chosen as the identity, and the tests use the same cast when they create a
    // host.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IConnectionPointContainer))
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (::IsEqualIID(iid, IID_IConnectionPoint))
            *out = static_cast<IConnectionPoint*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Deletes the host at zero, so it has to be created with new. The count is copied to a local
    // because the member cannot be read after the delete.
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // Hands out the host itself whatever interface is asked for, since it is its own and only
    // connection point.
    STDMETHODIMP FindConnectionPoint(REFIID, IConnectionPoint** out) override
    {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override
    {
        // There is room for one sink; a second Advise is refused until the first connection has
        // been withdrawn.
        if (held)
            return CONNECT_E_ADVISELIMIT;
        // This reference keeps the sink alive after its owner has dropped it, which the test on a
        // departed owner depends on.
        held = ComPtr<IUnknown>(sink);
        *cookie = kCookie;
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override
    {
        ++unadviseCalls;
        // A refusal comes before the cookie check and leaves held untouched. With refusals = 1 the
        // first call returns E_FAIL and the second releases the sink; unadviseCalls counts both.
        if (refusals > 0) {
            --refusals;
            return E_FAIL;
        }
        if (!held || cookie != kCookie)
            return CONNECT_E_NOCONNECTION;
        held.Reset();
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // An event to the sink it holds, as the host fires it.
    HRESULT FirePlain()
    {
        // The local pointer keeps the sink alive for the length of the call, even if the handler
        // makes the host let go of held.
        ComPtr<IDispatch> sink;
        if (!held || FAILED(held->QueryInterface(IID_IDispatch, sink.PutVoid())))
            return E_UNEXPECTED;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        return sink->Invoke(21, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    }

    // Must not be 0, because CookieFor returns 0 for a source that has no connection.
    static constexpr DWORD kCookie = 0x3A1;
    ComPtr<IUnknown> held;
    int refusals = 0;
    int unadviseCalls = 0;

private:
    // Private, so that a host cannot be placed on the stack or deleted directly; Release is the
    // only way to end it.
    virtual ~RefusingHost() = default;
    ULONG m_refs = 1;
};

class EventSinkTest : public testing::Test {
protected:
    // The order matters: the module comes before the objects made from it, and the handler's list
    // before the events that use it. The source is entered first and so appears as #0 in recorded
    // texts.
    EventSinkTest()
    {
        kittest::InitTestModule();
        source = MakeComObject<CKitCalc>();
        handler.objects = {source->GetUnknown()};
        handler.sink = MakeDispEventSink(__uuidof(_IKitEvents), handler, Handler::kEvents);
    }
    ~EventSinkTest() override
    {
        // Members are destroyed in reverse order, the handler before the source. A sink still
        // advised would leave the source holding an object whose handler is gone. Tests that drop
        // the sink themselves leave a null pointer here, hence the check.
        if (handler.sink)
            handler.sink->UnadviseAll();
    }

    // Takes the route a client takes, from the object to its container and then to the point for
    // the event interface. The returned pointer owns its reference.
    static ComPtr<IConnectionPoint> PointOf(IUnknown* object)
    {
        ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(S_OK, object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(S_OK, container->FindConnectionPoint(__uuidof(_IKitEvents), point.Put()));
        return point;
    }

    // The connections of the object's event point: cookie and sink.
    static std::vector<CONNECTDATA> Connections(IUnknown* object)
    {
        ComPtr<IEnumConnections> connections;
        EXPECT_EQ(S_OK, PointOf(object)->EnumConnections(connections.Put()));
        std::vector<CONNECTDATA> all;
        CONNECTDATA data;
        // Next returns S_OK only when it delivered the one entry asked for, so the loop ends at
        // the first short answer.
        while (connections->Next(1, &data, nullptr) == S_OK) {
            all.push_back(data);
            // Next adds a reference to each sink, and it is given back at once. The returned
            // pointers are therefore borrowed and valid only while the connection or another owner
            // keeps the sink alive.
            data.pUnk->Release();
        }
        return all;
    }

    // Fires like a host: every connected sink's Invoke, arguments given first-first and passed
    // last-first. The result of the last sink is returned.
    static HRESULT Fire(IUnknown* object, DISPID id, std::vector<VARIANT> args, UINT* argError = nullptr)
    {
        // DISPPARAMS wants the last argument first. For the three arguments of OnBeforeSave,
        // rgvarg[0] is cancel, rgvarg[1] is saveAsUI and rgvarg[2] is the document.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        // Remains the result when no sink is connected, which tells that case apart from a sink
        // that answered S_OK.
        HRESULT hr = S_FALSE;
        // Iterates over a list collected beforehand, so the enumerator is no longer in use when
        // handlers run.
        for (const CONNECTDATA& connection : Connections(object)) {
            ComPtr<IDispatch> sink;
            EXPECT_EQ(S_OK, connection.pUnk->QueryInterface(IID_IDispatch, sink.PutVoid()));
            hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, argError);
        }
        return hr;
    }

    // Puts the pointer in without adding a reference, so these variants must not be cleared. The
    // type tag is chosen separately, which lets a test mark the same pointer as VT_UNKNOWN or
    // VT_DISPATCH.
    static VARIANT Object(IUnknown* p, VARTYPE vt = VT_UNKNOWN)
    {
        VARIANT v;
        v.vt = vt;
        v.punkVal = p;
        return v;
    }
    static VARIANT Bool(VARIANT_BOOL b)
    {
        VARIANT v;
        v.vt = VT_BOOL;
        v.boolVal = b;
        return v;
    }
    // The variant carries the address of the caller's flag, so the flag has to outlive the call
    // and receives what the handler writes.
    static VARIANT BoolRef(VARIANT_BOOL* b)
    {
        VARIANT v;
        v.vt = VT_BOOL | VT_BYREF;
        v.pboolVal = b;
        return v;
    }
    static VARIANT Long(long n)
    {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    }

    kittest::Apartment apartment;
    ComObjectPtr<CKitCalc> source;
    Handler handler;
};

}  // namespace

TEST_F(EventSinkTest, ConnectionPointHandsOutCookiesAndFindsItsContainer)
{
    ComPtr<IConnectionPoint> point = PointOf(source->GetUnknown());
    IID iid = GUID_NULL;
    ASSERT_EQ(S_OK, point->GetConnectionInterface(&iid));
    EXPECT_TRUE(::IsEqualIID(__uuidof(_IKitEvents), iid));
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, point->GetConnectionPointContainer(container.Put()));
    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, container.As(identity));
    // The way back from the point must end at the object that owns it, compared by IUnknown
    // because interface pointers of one object may differ.
    EXPECT_EQ(source->GetUnknown(), identity.Get());

    ComPtr<IConnectionPointContainer> asContainer;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IConnectionPointContainer, asContainer.PutVoid()));
    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, asContainer->FindConnectionPoint(IID_IDispatch, other.Put()));
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(S_OK, asContainer->EnumConnectionPoints(points.Put()));
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Asking for two when there is one gives S_FALSE with fetched = 1; the entry that was
    // delivered is still valid and has to be released.
    EXPECT_EQ(S_FALSE, points->Next(2, found, &fetched));
    ASSERT_EQ(1u, fetched);
    EXPECT_EQ(point.Get(), found[0]);
    found[0]->Release();

    ComObjectPtr<ForeignSink> first = MakeComObject<ForeignSink>();
    ComObjectPtr<ForeignSink> second = MakeComObject<ForeignSink>();
    DWORD cookies[2] = {};
    ASSERT_EQ(S_OK, point->Advise(first->GetUnknown(), &cookies[0]));
    ASSERT_EQ(S_OK, point->Advise(second->GetUnknown(), &cookies[1]));
    EXPECT_EQ(kittest::kFirstCookie, cookies[0]);
    EXPECT_EQ(kittest::kFirstCookie + 1, cookies[1]);
    EXPECT_EQ(2u, Connections(source->GetUnknown()).size());

    // A sink without the outgoing interface cannot connect.
    ComObjectPtr<CKitCalc> notASink = MakeComObject<CKitCalc>();
    // Starts non-zero so that the check below proves a failed Advise clears the cookie.
    DWORD cookie = 7;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(notASink->GetUnknown(), &cookie));
    EXPECT_EQ(0u, cookie);

    EXPECT_EQ(S_OK, point->Unadvise(cookies[0]));
    // A cookie works once; using it again must not touch the second sink's connection.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookies[0]));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(256));
    const std::vector<CONNECTDATA> left = Connections(source->GetUnknown());
    ASSERT_EQ(1u, left.size());
    // The remaining sink keeps its cookie: removing an earlier connection does not renumber the
    // later ones.
    EXPECT_EQ(cookies[1], left[0].dwCookie);
    EXPECT_EQ(S_OK, point->Unadvise(cookies[1]));
}

TEST_F(EventSinkTest, ConnectionPointKeepsItsObjectAlive)
{
    const LONG before = kittest::LiveCalcs();
    ComPtr<IConnectionPoint> point = PointOf(source->GetUnknown());
    // Drops the fixture's reference. The count stays the same because the connection point still
    // holds its object, and it falls by one only when the point is released.
    source.Reset();
    EXPECT_EQ(before, kittest::LiveCalcs());
    point.Reset();
    EXPECT_EQ(before - 1, kittest::LiveCalcs());
}

TEST_F(EventSinkTest, SinkKeepsTheCookieItWasGivenAndUnadvisesOnlyItself)
{
    // Someone else connects first and holds the first cookie.
    ComObjectPtr<ForeignSink> foreign = MakeComObject<ForeignSink>();
    DWORD foreignCookie = 0;
    ASSERT_EQ(S_OK, PointOf(source->GetUnknown())->Advise(foreign->GetUnknown(), &foreignCookie));

    ASSERT_EQ(S_OK, handler.sink->Advise(source->GetUnknown()));
    const std::vector<CONNECTDATA> connections = Connections(source->GetUnknown());
    ASSERT_EQ(2u, connections.size());
    // Connections are listed in the order they were made, so index 1 is the handler's sink, behind
    // the foreign one.
    EXPECT_EQ(connections[1].dwCookie, handler.sink->CookieFor(source->GetUnknown()));
    EXPECT_NE(256u, handler.sink->CookieFor(source->GetUnknown()));
    // Advising the same source again is reported with S_FALSE and adds no connection; otherwise
    // events would arrive twice.
    EXPECT_EQ(S_FALSE, handler.sink->Advise(source->GetUnknown()));
    EXPECT_EQ(2u, Connections(source->GetUnknown()).size());

    ASSERT_EQ(S_OK, handler.sink->Unadvise(source->GetUnknown()));
    const std::vector<CONNECTDATA> left = Connections(source->GetUnknown());
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(foreignCookie, left[0].dwCookie);
    EXPECT_EQ(0u, handler.sink->CookieFor(source->GetUnknown()));
    // The sink has forgotten the source, so a repeated Unadvise reports no connection and leaves
    // the foreign one alone.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, handler.sink->Unadvise(source->GetUnknown()));

    EXPECT_EQ(S_OK, Fire(source->GetUnknown(), 21, {}));
    EXPECT_EQ(1, foreign->events);
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(EventSinkTest, EventsReachTheirHandlersWithTheArgumentsInOrder)
{
    ComObjectPtr<CKitCalc> document = MakeComObject<CKitCalc>();
    ComObjectPtr<CKitCalc> control = MakeComObject<CKitCalc>();
    // After the source at #0, the document becomes #1 and the control #2 in the expected texts.
    handler.objects.push_back(document->GetUnknown());
    handler.objects.push_back(control->GetUnknown());
    ASSERT_EQ(S_OK, handler.sink->Advise(source->GetUnknown()));

    VARIANT_BOOL saveAsUI = VARIANT_TRUE;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT inner = Bool(VARIANT_FALSE);
    VARIANT byVariant;
    // Wraps the boolean once more: the argument refers to a VARIANT, and that VARIANT holds the
    // flag by value.
    byVariant.vt = VT_VARIANT | VT_BYREF;
    byVariant.pvarVal = &inner;
    BSTR name = ::SysAllocString(L"seven");
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = name;
    // Goes through IKitCalc to name which IDispatch base is meant. Its address must equal the
    // control's IUnknown for Name to report #2.
    IDispatch* controlDispatch = static_cast<IDispatch*>(static_cast<IKitCalc*>(control.Get()));

    struct Case {
        const char* what;
        DISPID id;
        std::vector<VARIANT> args;
        const wchar_t* call;
    };
    // The variants are copied into the table, but the pointers inside them still lead to the
    // locals above, which is how writes can be checked after the loop. In the BeforeSave row, -1
    // is saveAsUI and 0 is cancel as it stood before the handler set it.
    const Case cases[] = {
        {"an object declared as unknown", 4, {Object(document->GetUnknown())}, L"Open #1"},
        {"a dispatch object where an unknown is declared", 4, {Object(controlDispatch, VT_DISPATCH)}, L"Open #2"},
        {"a null object", 4, {Object(nullptr)}, L"Open null"},
        {"by-reference booleans for both flags", 8, {Object(document->GetUnknown()), BoolRef(&saveAsUI), BoolRef(&cancel)},
         L"BeforeSave #1 -1 0"},
        {"a by-value boolean where a pointer is declared", 1, {Object(controlDispatch, VT_DISPATCH), Bool(VARIANT_FALSE)},
         L"Click #2 0"},
        {"a boolean inside a referenced variant", 1, {Object(controlDispatch, VT_DISPATCH), byVariant}, L"Click #2 0"},
        {"a number and a text, reversed on the wire", 20, {Long(7), text}, L"Named 7 seven"},
        {"no arguments", 21, {}, L"Plain"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a size of 1 proves exactly one call per event.
        handler.calls.clear();
        EXPECT_EQ(S_OK, Fire(source->GetUnknown(), c.id, c.args)) << c.what;
        ASSERT_EQ(1u, handler.calls.size()) << c.what;
        EXPECT_EQ(c.call, handler.calls[0]) << c.what;
    }
    // Writes through by-reference arguments reach the host.
    EXPECT_EQ(VARIANT_TRUE, cancel);
    // The write passed through two levels, the outer reference and then the value inside the
    // variant.
    EXPECT_EQ(VARIANT_TRUE, inner.boolVal);
    ::SysFreeString(name);
}

TEST_F(EventSinkTest, EventsThatDoNotFitAreRefusedWithoutCallingTheHandler)
{
    ASSERT_EQ(S_OK, handler.sink->Advise(source->GetUnknown()));
    VARIANT_BOOL flag = VARIANT_FALSE;
    struct Case {
        const char* what;
        DISPID id;
        std::vector<VARIANT> args;
        HRESULT expected;
        UINT argError;  // position in rgvarg, ~0u when not set
    };
    // Positions count from the end of the argument list. In the row with a number for a flag,
    // Long(1) is the middle of three and lands at rgvarg[1]; in the null reference row, the last
    // of two lands at rgvarg[0]. An event id without a handler is no error and returns S_OK,
    // whatever its arguments.
    const Case cases[] = {
        {"an unknown event", 99, {Long(1)}, S_OK, ~0u},
        {"too few arguments", 8, {Object(nullptr), BoolRef(&flag)}, DISP_E_BADPARAMCOUNT, ~0u},
        {"too many arguments", 21, {Long(1)}, DISP_E_BADPARAMCOUNT, ~0u},
        {"a number where an object is declared", 4, {Long(1)}, DISP_E_TYPEMISMATCH, 0},
        {"an unknown where a dispatch object is declared", 1, {Object(nullptr, VT_UNKNOWN), BoolRef(&flag)}, DISP_E_TYPEMISMATCH, 1},
        {"a number where a flag is declared", 8, {Object(nullptr), Long(1), BoolRef(&flag)}, DISP_E_TYPEMISMATCH, 1},
        {"a null boolean reference", 1, {Object(nullptr, VT_DISPATCH), BoolRef(nullptr)}, DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a value left by the previous one cannot pass for a reported
        // position.
        UINT argError = ~0u;
        EXPECT_EQ(c.expected, Fire(source->GetUnknown(), c.id, c.args, &argError)) << c.what;
        EXPECT_EQ(c.argError, argError) << c.what;
    }
    EXPECT_TRUE(handler.calls.empty());

    ComPtr<IDispatch> sink;
    ASSERT_EQ(S_OK, handler.sink->QueryInterface(IID_IDispatch, sink.PutVoid()));
    VARIANT arg = Long(1);
    DISPID named = 0;
    // The last two fields say that there is one argument and that it is named, which the sink does
    // not accept.
    DISPPARAMS params = {&arg, &named, 1, 1};
    EXPECT_EQ(DISP_E_NONAMEDARGS, sink->Invoke(20, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    // These parameters still carry a named argument, yet the interface error is the one returned,
    // so the interface id is checked first.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, sink->Invoke(21, IID_IDispatch, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
}

TEST_F(EventSinkTest, OneSinkServesManySourcesEachWithItsOwnCookie)
{
    ComObjectPtr<CKitCalc> other = MakeComObject<CKitCalc>();
    ASSERT_EQ(S_OK, handler.sink->Advise(source->GetUnknown()));
    ASSERT_EQ(S_OK, handler.sink->Advise(other->GetUnknown()));
    EXPECT_EQ(2u, handler.sink->ConnectionCount());
    // Cookies belong to the connection point that gave them, so the sink has to look them up by
    // source.
    EXPECT_EQ(Connections(other->GetUnknown())[0].dwCookie, handler.sink->CookieFor(other->GetUnknown()));

    ASSERT_EQ(S_OK, handler.sink->Unadvise(source->GetUnknown()));
    // The source has no connections left, so Fire finds no sink to call; the same event from the
    // other source does reach the handler.
    Fire(source->GetUnknown(), 21, {});
    EXPECT_TRUE(handler.calls.empty());
    Fire(other->GetUnknown(), 21, {});
    EXPECT_EQ(1u, handler.calls.size());

    // Connects the source a second time, so that UnadviseAll has two connections to withdraw.
    ASSERT_EQ(S_OK, handler.sink->Advise(source->GetUnknown()));
    EXPECT_EQ(S_OK, handler.sink->UnadviseAll());
    EXPECT_EQ(0u, handler.sink->ConnectionCount());
    EXPECT_TRUE(Connections(source->GetUnknown()).empty());
    EXPECT_TRUE(Connections(other->GetUnknown()).empty());
}

// A host that refuses the unadvise still holds the sink: the sink keeps the connection (the host
// may call it), a later Unadvise or UnadviseAll tries again, and only the host's yes forgets it.
TEST_F(EventSinkTest, ARefusedUnadviseKeepsTheConnectionUntilTheHostLetsGo)
{
    // Runs the same steps through both ways of disconnecting, first Unadvise and then UnadviseAll.
    for (bool all : {false, true}) {
        RefusingHost* host = new RefusingHost;
        // Attach takes over the reference the host was created with, without adding another. The
        // raw host pointer is therefore good only while this local, which hides the fixture's
        // source, is alive.
        const ComPtr<IUnknown> source = ComPtr<IUnknown>::Attach(static_cast<IConnectionPointContainer*>(host));
        ASSERT_EQ(S_OK, handler.sink->Advise(source.Get()));
        // One refusal: the first attempt fails with E_FAIL and the retry succeeds, which makes the
        // two calls counted at the end.
        host->refusals = 1;

        EXPECT_EQ(E_FAIL, all ? handler.sink->UnadviseAll() : handler.sink->Unadvise(source.Get())) << all;
        EXPECT_TRUE(host->held) << all;
        EXPECT_TRUE(handler.sink->IsAdvised(source.Get())) << all;
        EXPECT_EQ(RefusingHost::kCookie, handler.sink->CookieFor(source.Get())) << all;
        EXPECT_EQ(1u, handler.sink->ConnectionCount()) << all;

        EXPECT_EQ(S_OK, all ? handler.sink->UnadviseAll() : handler.sink->Unadvise(source.Get())) << all;
        EXPECT_FALSE(host->held) << all;
        EXPECT_FALSE(handler.sink->IsAdvised(source.Get())) << all;
        EXPECT_EQ(0u, handler.sink->ConnectionCount()) << all;
        EXPECT_EQ(2, host->unadviseCalls) << all;
    }
    // A host that knows no such connection holds nothing: forgotten.
    RefusingHost* host = new RefusingHost;
    const ComPtr<IUnknown> source = ComPtr<IUnknown>::Attach(static_cast<IConnectionPointContainer*>(host));
    ASSERT_EQ(S_OK, handler.sink->Advise(source.Get()));
    // The host lets go without telling the sink, so the sink still believes that it is connected.
    host->held.Reset();
    // The host's error is passed on, but the entry is removed all the same, as there is nothing
    // left to retry.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, handler.sink->Unadvise(source.Get()));
    EXPECT_FALSE(handler.sink->IsAdvised(source.Get()));
}

// The owner goes while a host that refused the unadvise still holds the sink: the sink stays a
// valid object, and the host's events reach no handler.
TEST_F(EventSinkTest, ASinkTheHostStillHoldsIgnoresEventsOnceItsOwnerWent)
{
    RefusingHost* host = new RefusingHost;
    const ComPtr<IUnknown> source = ComPtr<IUnknown>::Attach(static_cast<IConnectionPointContainer*>(host));
    ASSERT_EQ(S_OK, handler.sink->Advise(source.Get()));
    host->refusals = 1;
    // After the refusal the connection still exists on both sides, so the next event is delivered
    // as before.
    EXPECT_EQ(E_FAIL, handler.sink->UnadviseAll());
    EXPECT_EQ(S_OK, host->FirePlain());
    EXPECT_EQ(1u, handler.calls.size()) << "still the owner's";

    // The link to the handler has to be cut before the pointer is dropped, since Reset alone
    // leaves the sink alive in the host's hands and still tied to the handler.
    handler.sink->Disconnect();
    handler.sink.Reset();
    // The sink answers S_OK although it does nothing, so the host sees no failure; the call count
    // stays at 1.
    EXPECT_EQ(S_OK, host->FirePlain());
    EXPECT_EQ(1u, handler.calls.size()) << "no handler after the owner went";
    host->held.Reset();  // the host lets it go at last
}

TEST_F(EventSinkTest, DisconnectedSinkIgnoresEventsFromHostsThatStillHoldIt)
{
    ComPtr<IDispatch> heldByHost;
    // This reference stands for one a host keeps without any Advise, so Disconnect has to work for
    // holders the sink knows nothing about.
    ASSERT_EQ(S_OK, handler.sink->QueryInterface(__uuidof(_IKitEvents), heldByHost.PutVoid()));
    handler.sink->Disconnect();
    handler.sink.Reset();

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(S_OK, heldByHost->Invoke(21, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(EventSinkTest, HandlerMayDropTheLastReferenceToItsSink)
{
    // Includes the lock held by the sink itself, so the count must end one lower once the sink is
    // destroyed.
    const LONG locks = ComModule::Instance().LockCount();
    // The handler's pointer is the only one; the event drops it while it runs.
    IDispatch* only = handler.sink.Get();
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // The sink has to stay alive until the handler returns, although its last outside reference
    // goes during the call. Afterwards the raw pointer is dangling and must not be used.
    EXPECT_EQ(S_OK, only->Invoke(22, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    ASSERT_EQ(1u, handler.calls.size());
    EXPECT_EQ(L"DropSink", handler.calls[0]);
    EXPECT_FALSE(handler.sink);
    EXPECT_EQ(locks - 1, ComModule::Instance().LockCount());
}
