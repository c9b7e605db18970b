// The compiler-support functions behind _bstr_t, _variant_t and _com_error that MinGW declares
// but does not define. (_com_issue_error itself is defined inline by comdef.h, which comutil.h
// always includes, and throws _com_error.)
#include <comdef.h>

#include <memory>
#include <new>

#include "ComPtr.h"
#include "UniqueResource.h"

using lumivale::ComPtr;
using lumivale::UniqueBstr;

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
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 0)
        _com_issue_error(HRESULT_FROM_WIN32(::GetLastError()));
    UniqueBstr result(::SysAllocStringLen(nullptr, units - 1));
    if (!result)
        _com_issue_error(E_OUTOFMEMORY);
    if (::MultiByteToWideChar(CP_ACP, 0, text, -1, result.get(), units) != units)
        _com_issue_error(HRESULT_FROM_WIN32(::GetLastError()));
    return result.release();
}

// The caller (_bstr_t) frees the result with delete[].
char* WINAPI ConvertBSTRToString(BSTR text)
{
    if (!text)
        return nullptr;
    const int length = static_cast<int>(::SysStringLen(text));
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes < 0 || (bytes == 0 && length > 0))
        _com_issue_error(HRESULT_FROM_WIN32(::GetLastError()));
    std::unique_ptr<char[]> result(new (std::nothrow) char[bytes + 1]);
    if (!result)
        _com_issue_error(E_OUTOFMEMORY);
    if (bytes > 0 && ::WideCharToMultiByte(CP_ACP, 0, text, length, result.get(), bytes, nullptr, nullptr) != bytes)
        _com_issue_error(HRESULT_FROM_WIN32(::GetLastError()));
    result[bytes] = '\0';
    return result.release();
}

}  // namespace _com_util
