/*
 * Checks what code built on the compiler's COM support classes can rely on: `_bstr_t` converting
 * between narrow and wide text, `_variant_t` coercing a value or throwing, and
 * `_com_issue_errorex` turning an HRESULT into a `_com_error`. For the last, ErrorSource plays the
 * failing COM object, and SetErrorDescription first plants an error object on the current thread.
 * Whether the exception picks up that object depends on the interface id passed, so planting has
 * to come before raising.
 */
#include <gtest/gtest.h>

#include <comdef.h>

#include <string>

using namespace std::string_literals;

namespace {

// An object with error information for one interface, as a COM server reports failures.
class ErrorSource : public ISupportErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_ISupportErrorInfo) {
            *out = static_cast<ISupportErrorInfo*>(this);
            // The pointer handed out carries its own reference; the test later checks that it was
            // given back.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Nothing is deleted at zero, because the object lives on the test's stack.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Vouches for IID_IDispatch alone. S_FALSE makes the raising helper leave the thread's error
    // object out of the exception.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID_IDispatch ? S_OK : S_FALSE; }
    ULONG refs = 1;
};

void SetErrorDescription(const wchar_t* text)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(S_OK, ::CreateErrorInfo(&create));
    create->SetDescription(const_cast<LPOLESTR>(text));
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    ::SetErrorInfo(0, info);
    // SetErrorInfo holds its own reference, so both local ones are dropped and the thread's slot
    // keeps the object alive.
    info->Release();
    create->Release();
}

}  // namespace

TEST(ComSupport, BstrConvertsThroughTheAnsiCodePage)
{
    _bstr_t fromNarrow("caf\xe9");
    EXPECT_EQ(4u, fromNarrow.length());
    EXPECT_EQ(std::wstring(L"caf\u00e9"), static_cast<const wchar_t*>(fromNarrow));
    _bstr_t fromWide(L"na\u00efve");
    EXPECT_EQ("na\xefve"s, static_cast<const char*>(fromWide));
    _bstr_t empty(L"");
    EXPECT_STREQ("", static_cast<const char*>(empty));
    EXPECT_EQ(nullptr, _com_util::ConvertStringToBSTR(nullptr));
    EXPECT_EQ(nullptr, _com_util::ConvertBSTRToString(nullptr));
    // Embedded NULs survive the conversion of a counted BSTR.
    BSTR counted = ::SysAllocStringLen(L"a\0b", 3);
    char* text = _com_util::ConvertBSTRToString(counted);
    // The length is given explicitly, as a plain C string would end at the NUL after "a".
    EXPECT_EQ("a\0b"s, std::string(text, 3));
    delete[] text;
    ::SysFreeString(counted);
}

TEST(ComSupport, VariantFailuresThrowComErrors)
{
    _variant_t text(L"not a number");
    try {
        long value = text;
        FAIL() << "converted to " << value;
    } catch (const _com_error& e) {
        EXPECT_EQ(DISP_E_TYPEMISMATCH, e.Error());
    }
    _variant_t number(42L);
    EXPECT_EQ(std::wstring(L"42"), static_cast<const wchar_t*>(static_cast<_bstr_t>(number)));
}

TEST(ComSupport, IssueErrorExTakesTheSourcesErrorInformation)
{
    ErrorSource source;
    SetErrorDescription(L"the document is locked");
    try {
        _com_issue_errorex(E_ACCESSDENIED, &source, IID_IDispatch);
        FAIL();
    } catch (const _com_error& e) {
        EXPECT_EQ(E_ACCESSDENIED, e.Error());
        EXPECT_EQ(std::wstring(L"the document is locked"), static_cast<const wchar_t*>(e.Description()));
    }
    // Not supported for that interface: no error information is taken.
    SetErrorDescription(L"stale");
    try {
        _com_issue_errorex(E_FAIL, &source, IID_IUnknown);
        FAIL();
    } catch (const _com_error& e) {
        EXPECT_EQ(E_FAIL, e.Error());
        EXPECT_EQ(nullptr, static_cast<const wchar_t*>(e.Description()));
    }
    // Back to the initial 1: each reference taken during the two raises was released.
    EXPECT_EQ(1u, source.refs);
    try {
        // With no source object there is nothing to ask, and the HRESULT alone makes the
        // exception.
        _com_issue_errorex(E_POINTER, nullptr, IID_NULL);
        FAIL();
    } catch (const _com_error& e) {
        EXPECT_EQ(E_POINTER, e.Error());
    }
}
