// The one conversion between UTF-16 and the system's code pages (CP_ACP, CP_UTF8, ...). Both
// directions give false, with `out` empty and GetLastError telling why, when the system cannot
// convert; an empty text converts to an empty one. `flags` are the system's conversion flags.
#pragma once

#include <windows.h>

#include <string>

namespace lumivale {

bool ToWide(UINT codePage, const char* bytes, size_t size, std::wstring& out, DWORD flags = 0);
// `usedDefault` (not allowed for CP_UTF8) tells whether a character had no form in the code page.
bool FromWide(UINT codePage, const wchar_t* text, size_t size, std::string& out, DWORD flags = 0,
              BOOL* usedDefault = nullptr);

}  // namespace lumivale
