// The generic fake automation object as a raw IDispatch caller meets it: what it refuses, so that
// an add-in that the real hosts would refuse is refused here too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FakeObject.h"

using namespace fakeoffice;

namespace {

// Fixture around one fake object whose single method writes the arguments it received into `seen`.
// The tests judge by that text, the returned HRESULTs and the journal. gtest builds a new fixture
// for each test, so a Disconnect in one does not reach the next.
class FakeObjectTest : public testing::Test {
protected:
    FakeObjectTest()
    {
        // The order of declaration fixes the parameter ids: FileName is 0, ReadOnly 1 and Visible
        // 2.
        object->Method(L"Open", {Required(L"FileName", VT_BSTR), Optional(L"ReadOnly", VT_BOOL), Optional(L"Visible", VT_BOOL)},
                       [this](Call& call) {
                           // Three outcomes keep an omitted flag apart from a false one: "-" when
                           // absent, "no" when false, "yes" when true.
                           auto flag = [&](size_t i) { return std::wstring(call.Has(i) ? (call.Bool(i) ? L"yes" : L"no") : L"-"); };
                           seen = call.Text(0) + L"|" + flag(1) + L"|" + flag(2);
                           return _variant_t();
                       });
        object->Events(kEvents, 0x3A1);
    }

    // Looks up a member followed by its parameter names and returns the member's id, so `names`
    // needs at least one entry.
    DISPID Id(std::vector<const wchar_t*> names, HRESULT expected = S_OK)
    {
        std::vector<DISPID> ids(names.size());
        EXPECT_EQ(expected, object->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()),
                                                  LOCALE_USER_DEFAULT, ids.data()));
        return ids[0];
    }

    const IID kEvents = ParseIid(L"{000209FE-0000-0000-C000-000000000046}");
    // Must stay above `object`, whose initialiser passes it on; members are initialised in
    // declaration order.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    FakePtr object = MakeFake(journal, L"Documents");
    std::wstring seen;
};

// Named arguments find their parameters by name; positional ones fill from the first.
TEST_F(FakeObjectTest, NamedArgumentsReachTheirParameters)
{
    std::vector<DISPID> ids(3);
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"open"), const_cast<LPOLESTR>(L"visible"), const_cast<LPOLESTR>(L"READONLY")};
    ASSERT_EQ(S_OK, object->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids.data()));
    // The method's own id is taken from the result, so only the parameter ids are pinned:
    // "visible" gives 2 and "READONLY" 1, whatever the case.
    EXPECT_EQ((std::vector<DISPID>{ids[0], 2, 1}), ids);
    // DISPPARAMS lists named arguments first and positional ones from last to first. So args[0]
    // pairs with named[0], parameter 2, and args[1] fills parameter 0.
    _variant_t args[] = {_variant_t(true), _variant_t(L"a.doc")};  // Visible:=True, then the positional FileName
    DISPID named[] = {2};
    DISPPARAMS params = {args, named, 2, 1};
    EXPECT_EQ(S_OK, object->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    EXPECT_EQ(L"a.doc|-|yes", seen);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Open"), const_cast<LPOLESTR>(L"Password")};
    // One unknown parameter name fails the lookup although Open itself is known.
    EXPECT_EQ(DISP_E_UNKNOWNNAME, object->GetIDsOfNames(IID_NULL, unknown, 2, LOCALE_USER_DEFAULT, ids.data()));
}

TEST_F(FakeObjectTest, CallsItRefuses)
{
    const DISPID open = Id({L"Open"});
    struct Row {
        const char* what;
        REFIID iid;
        WORD flags;
        HRESULT expected;
    };
    _variant_t name(L"a.doc");
    // A well-formed argument list, so that a refusal comes from the row's interface id or flags.
    DISPPARAMS params = {&name, nullptr, 1, 0};
    const Row rows[] = {
        {"an interface id other than IID_NULL", kEvents, DISPATCH_METHOD, DISP_E_UNKNOWNINTERFACE},
        {"a method read as a property", IID_NULL, DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND},
        {"a method written", IID_NULL, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, object->Invoke(open, row.iid, LOCALE_USER_DEFAULT, row.flags, &params, nullptr, nullptr, nullptr))
            << row.what;
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, object->Invoke(4242, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    // Comes last because the earlier rows need a connected object to get their own error codes.
    object->Disconnect();
    EXPECT_EQ(RPC_E_DISCONNECTED, object->Invoke(open, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
}

// Everything an add-in's other thread could call is refused: names, calls and the event source.
TEST_F(FakeObjectTest, OtherThreadsAreRefusedEverywhere)
{
    // Looked up on the fixture's thread, so the other thread's Invoke carries a valid id.
    const DISPID open = Id({L"Open"});
    std::vector<HRESULT> results;
    std::thread other([&] {
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"Open")};
        DISPID id = 0;
        results.push_back(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        results.push_back(object->Invoke(open, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
        lumivale::ComPtr<IConnectionPointContainer> container;
        object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
        lumivale::ComPtr<IConnectionPoint> point;
        // A missing container gives E_NOINTERFACE, which fails the comparison below instead of
        // calling through null.
        results.push_back(container ? container->FindConnectionPoint(kEvents, point.Put()) : E_NOINTERFACE);
    });
    other.join();
    EXPECT_EQ((std::vector<HRESULT>{RPC_E_WRONG_THREAD, RPC_E_WRONG_THREAD, RPC_E_WRONG_THREAD}), results);
    // One journal line for each of the three refusals.
    EXPECT_EQ(3u, journal->Matching(L"refused call on Documents").size());
}

}  // namespace
