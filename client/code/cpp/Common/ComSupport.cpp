// The compiler-support functions behind _bstr_t, _variant_t and _com_error that MinGW declares
// but does not define. (_com_issue_error itself is defined inline by comdef.h, which comutil.h
// always includes, and throws _com_error.)
#include <comdef.h>

#include <cstring>
#include <new>
#include <string>

#include "CodePageText.h"
#include "ComPtr.h"

using lumivale::ComPtr;

// Throws a _com_error carrying the source object's error information when the object says it
// supports error information for the interface.
void WINAPI _com_issue_errorex(HRESULT hr, IUnknown* source, REFIID iid)
{
    IErrorInfo* info = nullptr;
    ComPtr<ISupportErrorInfo> support;
    if (source && SUCCEEDED(source->QueryInterface(IID_ISupportErrorInfo, support.PutVoid())) && support) {
        if (support->InterfaceSupportsErrorInfo(iid) == S_OK && ::GetErrorInfo(0, &info) != S_OK)
            info = nullptr;
    }
    // The exception owns the reference GetErrorInfo gave us.
    throw _com_error(hr, info, false);
}

namespace _com_util {

BSTR WINAPI ConvertStringToBSTR(const char* text)
{
    if (!text)
        return nullptr;
    std::wstring wide;
    if (!lumivale::ToWide(CP_ACP, text, std::strlen(text), wide))
        _com_issue_error(HRESULT_FROM_WIN32(::GetLastError()));
    BSTR result = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!result)
        _com_issue_error(E_OUTOFMEMORY);
    return result;
}

// The caller (_bstr_t) frees the result with delete[].
char* WINAPI ConvertBSTRToString(BSTR text)
{
    if (!text)
        return nullptr;
    std::string narrow;
    if (!lumivale::FromWide(CP_ACP, text, ::SysStringLen(text), narrow))
        _com_issue_error(HRESULT_FROM_WIN32(::GetLastError()));
    char* result = new (std::nothrow) char[narrow.size() + 1];
    if (!result)
        _com_issue_error(E_OUTOFMEMORY);
    std::memcpy(result, narrow.c_str(), narrow.size() + 1);
    return result;
}

}  // namespace _com_util
