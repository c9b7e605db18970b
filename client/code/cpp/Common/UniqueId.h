// The system's identifiers: a new GUID's 16 bytes (memory order) in standard Base64 without
// trailing "=" or line breaks, always 22 characters; they may contain "+" and "/".
#pragma once

#include <cstddef>
#include <string>

namespace lumivale {

std::wstring NewUniqueId();
// Standard alphabet (letters, digits, "+", "/"), no padding, no line breaks.
std::string EncodeBase64(const unsigned char* bytes, size_t count);

}  // namespace lumivale
