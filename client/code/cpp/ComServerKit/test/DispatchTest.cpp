/*
 * Checks how an object answers late-bound callers: names become dispatch ids, ids become calls,
 * and type information describes both the interface and its class. The fixture creates one
 * CKitCalc and asks it for IDispatch, and the tests then work through that pointer or query the
 * object for IProvideClassInfo2 and ISupportErrorInfo. The module has to be initialised before the
 * object is created.
 */
#include <gtest/gtest.h>

#include "KitTest.h"

using namespace lumivale;
using kittest::CKitCalc;

namespace {

class DispatchTest : public testing::Test {
protected:
    DispatchTest()
    {
        kittest::InitTestModule();
        calc = MakeComObject<CKitCalc>();
        EXPECT_EQ(S_OK, calc->QueryInterface(IID_IDispatch, dispatch.PutVoid()));
    }

    // Looks up a single name and turns a failure into DISPID_UNKNOWN, so tests can compare one
    // value instead of an HRESULT and an id.
    DISPID IdOf(const wchar_t* name)
    {
        // GetIDsOfNames takes non-const strings, hence the cast.
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = 0;
        const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
    }

    // Declared first so that it is destroyed last: dispatch and calc release their references
    // while the apartment still exists.
    kittest::Apartment apartment;
    ComObjectPtr<CKitCalc> calc;
    ComPtr<IDispatch> dispatch;
};

}  // namespace

TEST_F(DispatchTest, TypeInformationComesFromTheModulesTypeLibrary)
{
    UINT count = 0;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    // A count of 1 means type information is available, at index 0 only; index 1 is refused below.
    EXPECT_EQ(1u, count);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
    EXPECT_TRUE(::IsEqualGUID(__uuidof(IKitCalc), attributes->guid));
    // The attributes belong to the type info that supplied them and must go back to it before it
    // is released.
    info->ReleaseTypeAttr(attributes);

    ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(DISP_E_BADINDEX, dispatch->GetTypeInfo(1, LOCALE_USER_DEFAULT, &none));
    EXPECT_EQ(nullptr, none);
}

TEST_F(DispatchTest, NamesAndCallsGoThroughTheInterface)
{
    EXPECT_EQ(1, IdOf(L"Subtract"));
    // Lookup ignores case, so both spellings give the same id.
    EXPECT_EQ(1, IdOf(L"SUBTRACT"));
    EXPECT_EQ(2, IdOf(L"Name"));
    EXPECT_EQ(DISPID_UNKNOWN, IdOf(L"Multiply"));

    // Arguments come last-first: rgvarg[1] is a, rgvarg[0] is b.
    VARIANT args[2];
    args[0].vt = VT_I4;
    args[0].lVal = 7;
    args[1].vt = VT_I4;
    args[1].lVal = 5;
    // With a = 5 and b = 7 the call yields 5 - 7 = -2. Taking the arguments in the wrong order
    // would give 2, so the result also proves the order.
    DISPPARAMS params = {args, nullptr, 2, 0};
    VARIANT result;
    ::VariantInit(&result);
    ASSERT_EQ(S_OK, dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    EXPECT_EQ(VT_I4, result.vt);
    EXPECT_EQ(-2, result.lVal);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // The result still holds a VT_I4, which owns nothing, so it can be reused without clearing.
    // The BSTR returned here is owned by the caller and needs the VariantClear below.
    ASSERT_EQ(S_OK, dispatch->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    EXPECT_EQ(VT_BSTR, result.vt);
    EXPECT_STREQ(L"calc", result.bstrVal);
    ::VariantClear(&result);

    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, dispatch->Invoke(99, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
    // The interface parameter of Invoke is reserved and must be IID_NULL; another value is refused
    // even though the id and arguments are valid.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              dispatch->Invoke(1, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
}

TEST_F(DispatchTest, ClassInformationNamesTheCoclassAndItsEvents)
{
    ComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(S_OK, calc->QueryInterface(IID_IProvideClassInfo2, classInfo.PutVoid()));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, classInfo->GetClassInfo(info.Put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
    // GetClassInfo describes the coclass, whereas GetTypeInfo above describes the IKitCalc
    // interface.
    EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
    EXPECT_TRUE(::IsEqualGUID(__uuidof(CKitCalc), attributes->guid));
    info->ReleaseTypeAttr(attributes);

    GUID events = GUID_NULL;
    // Gives a host the id of the default event interface, so that it can find the connection point
    // without knowing the class.
    ASSERT_EQ(S_OK, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events));
    EXPECT_TRUE(::IsEqualGUID(__uuidof(_IKitEvents), events));
    EXPECT_EQ(E_INVALIDARG, classInfo->GetGUID(42, &events));
    EXPECT_EQ(E_POINTER, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr));
}

TEST_F(DispatchTest, ErrorInfoIsClaimedOnlyForTheListedInterfaces)
{
    ComPtr<ISupportErrorInfo> errorInfo;
    ASSERT_EQ(S_OK, calc->QueryInterface(IID_ISupportErrorInfo, errorInfo.PutVoid()));
    EXPECT_EQ(S_OK, errorInfo->InterfaceSupportsErrorInfo(__uuidof(IKitCalc)));
    // S_FALSE is a success code, so callers have to compare with S_OK and not use SUCCEEDED.
    EXPECT_EQ(S_FALSE, errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch));
}
