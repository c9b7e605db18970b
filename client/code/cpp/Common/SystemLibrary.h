// Loading a library that is not a known system DLL: by its full path in the system folder, never by
// bare name, so that a copy planted beside the program or in the current folder is never loaded.
// Header-only, so that the installer plug-in (which links nothing of the common library) uses it.
#pragma once

#include <windows.h>

#include <string>

#include "UniqueResource.h"

namespace lumivale {

// The system folder's copy of `name` (a file name such as L"riched32.dll"); none when the system
// folder cannot be read or the library does not load. Its own imports are looked up from the system
// folder first (LOAD_WITH_ALTERED_SEARCH_PATH), not from the program's folder.
inline UniqueModule LoadSystemLibrary(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return UniqueModule();
    std::wstring path(folder, n);
    if (path.back() != L'\\')
        path += L'\\';
    path += name;
    return UniqueModule(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace lumivale
