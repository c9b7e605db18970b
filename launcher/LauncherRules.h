// The text rules of the launcher's settings and class path, free of Windows calls so that they
// also build on the host for fuzzing. The Windows side (LauncherSettings, JavaVirtualMachine)
// supplies the settings files' reader and the folder listing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace launcher {

// Path pieces as the C run time's path splitter sees them: a drive "X:" when the path starts
// with one, the folder up to the last "\" or "/", and the extension from the file name's last ".".
std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension);
// Drive and folder without the trailing separator: "C:\App\bin\x.exe" gives "C:\App\bin".
std::wstring DriveAndFolder(const std::wstring& path);
// Drive and folder with the trailing separator (empty for a bare name): where a pattern's
// matches lie.
std::wstring FolderPart(const std::wstring& path);

// A flag is on when its value is "true" in any case.
bool IsTrueFlag(const std::wstring& value);

// A value with "%1" goes through the system's message formatter with the application directory
// as its one insert. This gives the template handed to it: inserts numbered 2 to 99, a "%1" whose
// format is anything but a string's (flags, width, precision, "h"/"l"/"w", "s"/"S": "*" would
// read a further insert, a number would read the directory's address), a format that is not
// closed and a "%" at the very end are escaped, so they come back as written; every other
// sequence ("%%", "%n", "%0", ...) is left to the formatter.
std::wstring ApplicationDirectoryTemplate(const std::wstring& value);

// Formats a template of ApplicationDirectoryTemplate; at most size - 1 characters.
using InsertFormatter = std::function<std::wstring(const std::wstring& messageTemplate, size_t size)>;

enum class SettingsFile { Ini, Override };
// Reads one key of one section of one settings file; a missing file or key gives "".
using ProfileReader =
    std::function<std::wstring(SettingsFile file, const wchar_t* section, const wchar_t* key, size_t size)>;

// First non-empty of: [LAUNCHER] of the override file, [DIAGNOSTICS] of the .ini file (in
// diagnostics mode only), [LAUNCHER] of the .ini file; a value with "%1" then formatted.
std::wstring LookupInOrder(const ProfileReader& read, const wchar_t* key, size_t size, bool diagnostics,
                           const InsertFormatter& format);

// A class id as the registry writes it: 38 characters, "{8-4-4-4-12}" hexadecimal digits.
bool IsClassIdInBraces(const std::wstring& text);

// Class path options.
bool NeedsClassPathExpansion(const std::wstring& option);
// The text after the first "=" (all of it without one), split at ";", empty elements dropped.
std::vector<std::wstring> ClassPathElements(const std::wstring& option);
bool IsFilePattern(const std::wstring& element);
// Calls found(name) for each name the pattern matches, in the file system's order.
using PatternLister =
    std::function<void(const std::wstring& pattern, const std::function<void(const std::wstring& name)>& found)>;
// "-Djava.class.path=" and the entries joined with ";": each pattern replaced by its matches
// (folders too, "." and ".." never) joined to the pattern's folder, other elements unchanged.
// More than kMaxClassPathEntries entries throw LauncherException. entryAdded sees each entry.
std::wstring ExpandClassPath(const std::wstring& option, const PatternLister& list,
                             const std::function<void(const std::wstring& entry)>& entryAdded);

}  // namespace launcher
