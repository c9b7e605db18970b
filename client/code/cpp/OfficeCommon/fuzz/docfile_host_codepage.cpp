// Host stand-in for the system's wide-to-multibyte conversion: UTF-8, and ASCII names in the
// single-byte code pages (the only names the overlay looks up are ASCII).
#include "docfile.h"

namespace lumivale {

bool WideToCodePage(const std::u16string& nameWithNul, unsigned codePage, std::string& out)
{
    out.clear();
    for (char16_t c : nameWithNul) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (codePage == 65001 && c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (codePage == 65001 && (c < 0xD800 || c > 0xDFFF)) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace lumivale
