/*
 * Turns bytes into unpadded Base64 text, three bytes at a time, and applies this to fresh GUIDs to
 * make identifiers.
 */
#include "UniqueId.h"

#include <objbase.h>

#include "Exceptions.h"

namespace lumivale {

std::string EncodeBase64(const unsigned char* bytes, size_t count)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        const size_t n = count - i < 3 ? count - i : 3;
        unsigned long block = static_cast<unsigned long>(bytes[i]) << 16;
        if (n > 1)
            block |= static_cast<unsigned long>(bytes[i + 1]) << 8;
        if (n > 2)
            block |= bytes[i + 2];
        // n bytes give n + 1 characters, which is what leaves out the padding: a lone 0xFF becomes
        // "/w", and 16 bytes become 5 * 4 + 2 = 22 characters.
        for (size_t k = 0; k <= n; ++k)
            out += alphabet[(block >> (18 - 6 * k)) & 0x3F];
    }
    return out;
}

std::wstring NewUniqueId()
{
    GUID guid = {};
    ::CoCreateGuid(&guid);
    return Widen(EncodeBase64(reinterpret_cast<const unsigned char*>(&guid), sizeof guid));
}

}  // namespace lumivale
