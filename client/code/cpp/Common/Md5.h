// MD5 digest (RFC 1321) of a byte block. Used for the straggler tripwire, not for security.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumivale {

std::array<uint8_t, 16> Md5(const void* data, size_t size);

}  // namespace lumivale
