// Wide text as the bytes of a code page (UTF-8, or the system's ANSI code page for the VM).
#pragma once

#include <windows.h>

#include <string>

namespace launcher {

inline std::string ToCodePage(UINT codePage, const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int length =
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string bytes(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr, nullptr);
    return bytes;
}

}  // namespace launcher
