// What the user right-clicked: the supported files among the paths of a data object's CF_HDROP,
// and the path rules used to pick them.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <string>
#include <vector>

namespace lumivale {

// SHGetFileInfo reports the path as a folder; an empty path is none.
bool IsDirectory(const std::wstring& path);
// The text after the last "."; empty without a dot.
std::wstring Extension(const std::wstring& path);
// Up to and including the last "\"; the whole path without one.
std::wstring DirectoryPart(const std::wstring& path);
// After the last "\"; the whole path without one.
std::wstring FileNamePart(const std::wstring& path);
// Not a folder, and the extension is doc, xls or ppt in any case.
bool IsSupportedFile(const std::wstring& path);

// The supported files of the data object's CF_HDROP list, in its order, at most `enough` of them:
// the list is not looked at further once that many were found (each check asks the shell about the
// file, which takes long on a large selection or a network share). No list, a malformed one or a
// null data object give none; names too long for a path are left out.
std::vector<std::wstring> GetSelectionFromDataObject(IDataObject* data, size_t enough);

}  // namespace lumivale
