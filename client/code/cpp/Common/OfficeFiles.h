// Which files the system tracks as Office binary documents.
#pragma once

#include <string>

namespace lumivale {

// Whether the path ends in ".doc", ".xls" or ".ppt", in any case.
bool IsOfficeBinaryFile(const std::wstring& path);

}  // namespace lumivale
