// Cuts a fuzz input into texts of 16-bit characters (little-endian), each ended by 0xFFFF or the
// end of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::wstring Take(const uint8_t*& data, size_t& size)
{
    std::wstring text;
    while (size >= 2) {
        const wchar_t c = static_cast<wchar_t>(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
        if (c == 0xFFFF)
            break;
        text.push_back(c);
    }
    return text;
}
