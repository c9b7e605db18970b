/*
 * Builds the text that thrown exceptions carry and converts between wide and narrow strings one
 * unit at a time. The check macros call FormatExceptionMessage while a failure is being raised, so
 * it accepts a null text or file name and puts a placeholder in its place.
 */
#include "Exceptions.h"

#include <cstring>

namespace lumivale {

ApplicationException::ApplicationException(const char* text) : m_text(text ? text : "") {}

ApplicationException::ApplicationException(const wchar_t* userMessage)
    : m_userMessage(userMessage ? userMessage : L"")
{
}

std::string FormatExceptionMessage(const char* text, const char* sourceFile, int line)
{
    std::string result;
    result.reserve(512);
    result += "exception at ";
    if (!sourceFile) {
        result += "<unknown file>";
    } else {
        const char* slash = std::strrchr(sourceFile, '\\');
        // The cross compiler names files with forward slashes; take the name after either.
        const char* fwd = std::strrchr(sourceFile, '/');
        // The later separator wins: "a\b/c.cpp" gives "c.cpp".
        if (!slash || (fwd && fwd > slash))
            slash = fwd;
        result += slash ? slash + 1 : sourceFile;
    }
    result += ", line ";
    result += std::to_string(line);
    result += " - ";
    result += (text && *text) ? text : "unknown exception";
    return result;
}

std::string Narrow(const std::wstring& text)
{
    std::string result(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned unit = static_cast<unsigned>(text[i]);
        // One byte per unit keeps the length, but U+20AC becomes 0xB6 and Widen cannot restore it.
        result[i] = static_cast<char>(unit <= 0xFF ? unit : 0xB6);
    }
    return result;
}

std::wstring Widen(const std::string& text)
{
    std::wstring result(text.size(), L'\0');
    // Without the unsigned step, byte 0xE9 would sign-extend where char is signed.
    for (size_t i = 0; i < text.size(); ++i)
        result[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return result;
}

}  // namespace lumivale
