#include "DocumentPath.h"

#include <windows.h>

#include "PropertyList.h"

namespace lumivale {

namespace {
constexpr DWORD NormalizedPathSize = 261;
}  // namespace

std::wstring NormalizedPath(const std::wstring& path)
{
    wchar_t buffer[NormalizedPathSize] = {};
    if (NormalizeDevicePath(path.c_str(), buffer, NormalizedPathSize) == 0)
        return buffer;
    // No drive to look behind, or no folder to ask: the long form, else the text as it came.
    const DWORD n = GetLongFilePath(path.c_str(), buffer, NormalizedPathSize);
    return n > 0 && n < NormalizedPathSize ? std::wstring(buffer, n) : path;
}

std::wstring PathKey(const std::wstring& path)
{
    std::wstring key = NormalizedPath(path);
    if (!key.empty())
        ::CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return PathKey(a) == PathKey(b); }

}  // namespace lumivale
