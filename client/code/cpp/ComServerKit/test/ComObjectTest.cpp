/*
 * Exercises an in-process COM server from the outside: creation through class factories, interface
 * lookup, reference counting, aggregation and registry entries. The tests share the ComModule
 * singleton, whose lock count rises with live objects, factories and server locks, and the fixture
 * requires that count to be zero before and after a test. A test therefore has to let go of its
 * objects, factories and locks before it ends. FactoryFor goes through DllGetClassObject, and
 * Outer plays the controlling object where aggregation is tested.
 */
#include <gtest/gtest.h>

#include <shlwapi.h>

#include "ComObject.h"
#include "KitTest.h"
#include "Registrar.h"
#include "TypeLibrary.h"

using namespace lumivale;
using kittest::CKitCalc;

namespace {

class ComObjectTest : public testing::Test {
protected:
    // The member m_apartment is constructed before this body runs, so the module is set up inside
    // an existing apartment.
    ComObjectTest() { kittest::InitTestModule(); }
    // A fatal failure here skips the test body, so a lock left by an earlier test in the same
    // process is not blamed on the next one's code.
    void SetUp() override { ASSERT_EQ(0, ComModule::Instance().LockCount()); }
    // Runs after the test body has returned and its local smart pointers have released, so a count
    // above zero means a reference or server lock really leaked.
    void TearDown() override { EXPECT_EQ(0, ComModule::Instance().LockCount()); }

    kittest::Apartment m_apartment;
};

// An outer object that aggregates a CKitCalc and counts its own references.
class Outer : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        // The outer object is the identity of the whole aggregate, so IUnknown must be answered
        // here and must not reach the inner object.
        if (::IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // The pointer in inner is the aggregated object's own IUnknown, the one that does not
        // delegate. A delegating interface here would send the query straight back to this method.
        return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the tests keep Outer on the stack. The count starts
    // at 1 for that owner and exists to be compared.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    ULONG refs = 1;
    ComPtr<IUnknown> inner;
};

// A failed lookup is recorded without stopping the test, since a fatal gtest assertion needs a
// function returning void. The caller then gets whatever the pointer holds, which is why one test
// asserts it before use.
ComPtr<IClassFactory> FactoryFor(REFCLSID clsid)
{
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(S_OK, ComModule::Instance().DllGetClassObject(clsid, IID_IClassFactory, factory.PutVoid()));
    return factory;
}

}  // namespace

TEST_F(ComObjectTest, QueryInterfaceAnswersTheTableWithOneIdentity)
{
    ComPtr<IKitCalc> calc;
    ASSERT_EQ(S_OK, CreateComInstance<CKitCalc>(nullptr, __uuidof(IKitCalc), calc.PutVoid()));

    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, calc.As(identity));
    const IID answered[] = {__uuidof(IKitCalc), IID_IDispatch, IID_IProvideClassInfo, IID_IProvideClassInfo2,
                            IID_ISupportErrorInfo, IID_IConnectionPointContainer};
    // COM identity rule: asking for IUnknown through whichever interface must lead to the same
    // pointer. Each round goes from the identity to one interface and back, then compares the
    // addresses.
    for (const IID& iid : answered) {
        ComPtr<IUnknown> asked;
        ASSERT_EQ(S_OK, identity->QueryInterface(iid, asked.PutVoid()));
        ComPtr<IUnknown> back;
        ASSERT_EQ(S_OK, asked->QueryInterface(IID_IUnknown, back.PutVoid()));
        EXPECT_EQ(identity.Get(), back.Get());
    }

    // The pointer starts as a non-null dummy so that the null check proves QueryInterface cleared
    // it on failure.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, identity->QueryInterface(IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, identity->QueryInterface(IID_IUnknown, nullptr));
}

TEST_F(ComObjectTest, ObjectLivesUntilItsLastReleaseAndLocksTheModuleMeanwhile)
{
    // Live objects are compared with this starting count rather than with zero, so only this
    // test's own object matters.
    const LONG before = kittest::LiveCalcs();
    ComObjectPtr<CKitCalc> calc = MakeComObject<CKitCalc>();
    EXPECT_EQ(before + 1, kittest::LiveCalcs());
    EXPECT_EQ(1, ComModule::Instance().LockCount());
    EXPECT_EQ(S_FALSE, ComModule::Instance().DllCanUnloadNow());

    calc->AddRef();
    // Release returning 1 after one extra AddRef shows that MakeComObject hands over exactly one
    // reference. The Reset that follows is thus the last release and destroys the object.
    EXPECT_EQ(1u, calc->Release());
    calc.Reset();
    EXPECT_EQ(before, kittest::LiveCalcs());
    EXPECT_EQ(S_OK, ComModule::Instance().DllCanUnloadNow());
}

TEST_F(ComObjectTest, ClassFactoriesComeFromTheObjectMapAndHoldTheModule)
{
    void* out = reinterpret_cast<void*>(1);
    // An interface id serves as a class id that the object map does not contain.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, ComModule::Instance().DllGetClassObject(IID_IDispatch, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);

    ComPtr<IClassFactory> factory = FactoryFor(__uuidof(CKitCalc));
    ASSERT_TRUE(factory);
    EXPECT_EQ(S_FALSE, ComModule::Instance().DllCanUnloadNow());

    ComPtr<IKitCalc> calc;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, __uuidof(IKitCalc), calc.PutVoid()));
    long difference = 0;
    EXPECT_EQ(S_OK, calc->Subtract(5, 7, &difference));
    EXPECT_EQ(-2, difference);

    // The factory, the object and a server lock each hold the module.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(3, ComModule::Instance().LockCount());
    // Dropping the object and the server lock takes the count from 3 to 1, and the factory
    // accounts for the one that is left.
    calc.Reset();
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(1, ComModule::Instance().LockCount());
    factory.Reset();
    EXPECT_EQ(S_OK, ComModule::Instance().DllCanUnloadNow());
}

TEST_F(ComObjectTest, FactoryRefusesWhatCannotBeMade)
{
    ComPtr<IClassFactory> factory = FactoryFor(__uuidof(CKitCalc));
    Outer outer;
    void* out = reinterpret_cast<void*>(1);
    // An aggregated object is handed out only as IUnknown.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, __uuidof(IKitCalc), &out));
    EXPECT_EQ(nullptr, out);
    // Without an outer object the request gets past the aggregation check and fails on the
    // interface instead. The unload check at the end shows that this failure leaves no object
    // locking the module.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &out));
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    // This creator refuses an outer object even for IUnknown, the one request that the ordinary
    // factory accepts when aggregating.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CreateComInstanceNoAggregation<CKitCalc>(&outer, IID_IUnknown, &out));

    // A constructor that throws is reported, not propagated, and leaves no lock behind.
    ComPtr<IClassFactory> broken = FactoryFor(kittest::kBrokenClassId);
    EXPECT_EQ(E_FAIL, broken->CreateInstance(nullptr, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    // Both factories hold the module, so they have to go before the unload check can answer S_OK.
    broken.Reset();
    factory.Reset();
    EXPECT_EQ(S_OK, ComModule::Instance().DllCanUnloadNow());
}

TEST_F(ComObjectTest, AggregatedObjectDelegatesToItsOuterObject)
{
    const LONG before = kittest::LiveCalcs();
    Outer outer;
    ComPtr<IClassFactory> factory = FactoryFor(__uuidof(CKitCalc));
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, outer.inner.PutVoid()));
    // With the factory gone, the lock count of 1 checked below belongs to the aggregated object
    // alone.
    factory.Reset();
    // The inner object must not count a reference on its outer: the outer already owns the inner,
    // and a reference back would be a cycle.
    EXPECT_EQ(1u, outer.refs);
    EXPECT_EQ(1, ComModule::Instance().LockCount());

    // Through the outer object, the inner interfaces are found, counted on the outer object and
    // lead back to the outer identity.
    ComPtr<IKitCalc> calc;
    ASSERT_EQ(S_OK, outer.QueryInterface(__uuidof(IKitCalc), calc.PutVoid()));
    EXPECT_EQ(2u, outer.refs);
    ComPtr<IUnknown> identity;
    // The query is delegated to Outer, which returns itself and raises refs from 2 to 3 until
    // identity is reset.
    ASSERT_EQ(S_OK, calc->QueryInterface(IID_IUnknown, identity.PutVoid()));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity.Get());
    identity.Reset();
    long difference = 0;
    EXPECT_EQ(S_OK, calc->Subtract(10, 4, &difference));
    EXPECT_EQ(6, difference);
    // Release goes to the outer count, 2 to 1. It has to come before inner is reset, because calc
    // points into the object that the reset destroys.
    calc.Reset();
    EXPECT_EQ(1u, outer.refs);

    outer.inner.Reset();
    EXPECT_EQ(before, kittest::LiveCalcs());
}

TEST_F(ComObjectTest, ObjectMapRegistersTheClassKeysAndTheTypeLibrary)
{
    const ComModule& module = ComModule::Instance();
    const std::wstring clsid = L"CLSID\\" + GuidText(__uuidof(CKitCalc));
    const std::wstring typeLib = L"TypeLib\\" + GuidText(kittest::kLibraryId);
    ASSERT_EQ(S_OK, module.RegisterObjectMap(true));

    // Reads one string value under HKEY_CLASSES_ROOT; a null name means the key's default value.
    // Failures become a marker text, so a missing value cannot be mistaken for an empty one.
    auto text = [](const std::wstring& key, const wchar_t* name) {
        wchar_t buffer[MAX_PATH] = {};
        // SHGetValueW takes the size in bytes, not in characters.
        DWORD size = sizeof buffer;
        if (::SHGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, nullptr, buffer, &size) != ERROR_SUCCESS)
            return std::wstring(L"<none>");
        return std::wstring(buffer);
    };
    EXPECT_EQ(GuidText(__uuidof(CKitCalc)), text(L"LumivaleKitTest.Calc.1\\CLSID", nullptr));
    // The version-independent name points to the current versioned one through its CurVer subkey.
    EXPECT_EQ(L"LumivaleKitTest.Calc.1", text(L"LumivaleKitTest.Calc\\CurVer", nullptr));
    EXPECT_EQ(L"Kit Calc Object", text(clsid, nullptr));
    EXPECT_EQ(module.Path(), text(clsid + L"\\InprocServer32", nullptr));
    EXPECT_EQ(L"Apartment", text(clsid + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_EQ(GuidText(kittest::kLibraryId), text(clsid + L"\\TypeLib", nullptr));
    // AppID is a named value on the class key itself, unlike TypeLib and InprocServer32, which are
    // subkeys.
    EXPECT_EQ(L"{29F4EB30-702E-47F3-B464-24705EB59C06}", text(clsid, L"AppID"));
    HKEY typeLibKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CLASSES_ROOT, (typeLib + L"\\1.0").c_str(), 0, KEY_READ, &typeLibKey));
    ::RegCloseKey(typeLibKey);

    ASSERT_EQ(S_OK, module.UnregisterObjectMap(true));
    EXPECT_EQ(L"<none>", text(clsid, nullptr));
    EXPECT_EQ(L"<none>", text(L"LumivaleKitTest.Calc.1", nullptr));
    EXPECT_EQ(L"<none>", text(L"LumivaleKitTest.Calc", nullptr));
    // The library's whole key has to be gone, not just its 1.0 version subkey.
    EXPECT_NE(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CLASSES_ROOT, typeLib.c_str(), 0, KEY_READ, &typeLibKey));
}
