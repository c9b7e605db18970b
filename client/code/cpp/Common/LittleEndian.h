// Little-endian fields of the binary formats the system reads (compound files, property-set
// streams). Portable: the parsers that use it also build on the host for fuzzing.
#pragma once

#include <cstdint>

namespace lumivale {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace lumivale
