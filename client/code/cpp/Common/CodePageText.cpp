/*
 * Both converters call the system twice: once without a buffer to learn the length, then to fill a
 * string of that size. Passing an explicit length keeps embedded NULs and adds no terminator to
 * the result.
 */
#include "CodePageText.h"

#include <climits>

namespace lumivale {

bool ToWide(UINT codePage, const char* bytes, size_t size, std::wstring& out, DWORD flags)
{
    out.clear();
    // The system call rejects a length of 0, so empty text is answered first; even a null pointer
    // passes with size 0.
    if (size == 0)
        return true;
    // The system takes an int length; a larger size would change value in the cast.
    if (!bytes || size > static_cast<size_t>(INT_MAX)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const int length = static_cast<int>(size);
    const int units = ::MultiByteToWideChar(codePage, flags, bytes, length, nullptr, 0);
    if (units <= 0)
        return false;
    out.resize(static_cast<size_t>(units));
    if (::MultiByteToWideChar(codePage, flags, bytes, length, &out[0], units) != units) {
        // Saved before clear() so the caller still sees the conversion's own error.
        const DWORD error = ::GetLastError();
        out.clear();
        ::SetLastError(error);
        return false;
    }
    return true;
}

bool FromWide(UINT codePage, const wchar_t* text, size_t size, std::string& out, DWORD flags, BOOL* usedDefault)
{
    out.clear();
    if (usedDefault)
        *usedDefault = FALSE;
    if (size == 0)
        return true;
    if (!text || size > static_cast<size_t>(INT_MAX)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const int length = static_cast<int>(size);
    const int bytes = ::WideCharToMultiByte(codePage, flags, text, length, nullptr, 0, nullptr, usedDefault);
    if (bytes <= 0)
        return false;
    out.resize(static_cast<size_t>(bytes));
    if (::WideCharToMultiByte(codePage, flags, text, length, &out[0], bytes, nullptr, usedDefault) != bytes) {
        const DWORD error = ::GetLastError();
        out.clear();
        ::SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace lumivale
