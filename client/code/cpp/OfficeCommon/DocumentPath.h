// How the add-ins compare the paths of documents: the path the file hooks see, the host's FullName
// and the Java application's "Path" may spell one file differently (case, a substituted drive, a
// short name). Every comparison goes through these, so one document is never two.
#pragma once

#include <string>

namespace lumivale {

// The folder behind a substituted drive, the long form; a path that cannot be normalised so (a UNC
// path, a missing folder) in its long or full form, else as given.
std::wstring NormalizedPath(const std::wstring& path);

// The normalised path in upper case: equal keys name one file.
std::wstring PathKey(const std::wstring& path);

// Whether two paths name one file: equal keys.
bool SamePath(const std::wstring& a, const std::wstring& b);

}  // namespace lumivale
