/*
 * Holds the launcher's text rules: splitting paths, choosing and preparing setting values,
 * checking class ids and expanding class paths. The code touches no files or settings itself;
 * callers pass in functions that read a setting, format an insert or list a pattern's matches.
 * LookupInOrder picks a raw value and, if it mentions the application directory, sends it through
 * ApplicationDirectoryTemplate to the formatter. ExpandClassPath splits an option into elements,
 * replaces the patterns by their matches and joins the result again.
 */
#include "LauncherRules.h"

#include "LauncherConstants.h"
#include "LauncherException.h"

namespace launcher {

namespace {

// Index of the first character of the file name: 5 for "C:\x\app.exe", 2 for "C:app.exe", 0 for
// "app.exe".
size_t FileNameStart(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        return slash + 1;
    return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// The format of an insert that reads nothing but the one string it is given: flags, a width and a
// precision in digits, an optional size ("h", "l", "w") and "s" or "S".
bool IsStringFormat(const std::wstring& format)
{
    size_t i = 0;
    // "*" is not accepted, because a width given that way would be read from a further argument.
    while (i < format.size() && std::wstring(L"-+ #.0123456789").find(format[i]) != std::wstring::npos)
        ++i;
    if (i < format.size() && (format[i] == L'h' || format[i] == L'l' || format[i] == L'w'))
        ++i;
    // The type letter must be the last character, so "-10s" and "ls" pass, while "d", "sx" and an
    // empty format fail.
    return i + 1 == format.size() && (format[i] == L's' || format[i] == L'S');
}

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension)
{
    const size_t name = FileNameStart(path);
    const size_t dot = path.find_last_of(L'.');
    // A dot counts only inside the file name: "C:\app.d\run" with ".ini" becomes
    // "C:\app.d\run.ini".
    const size_t stem = dot != std::wstring::npos && dot >= name ? dot : path.size();
    return path.substr(0, stem) + extension;
}

std::wstring FolderPart(const std::wstring& path) { return path.substr(0, FileNameStart(path)); }

std::wstring DriveAndFolder(const std::wstring& path)
{
    std::wstring folder = FolderPart(path);
    // One trailing separator is dropped, so "C:\app\run.exe" gives "C:\app". A bare file name
    // gives an empty folder.
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

bool IsTrueFlag(const std::wstring& value)
{
    static const wchar_t kTrue[] = L"true";
    if (value.size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (AsciiLower(value[i]) != kTrue[i])
            return false;
    return true;
}

// Rewrites a value so that "%1" is the one insert left for the formatter, which is given a single
// string. Other inserts are escaped and come out as plain text.
std::wstring ApplicationDirectoryTemplate(const std::wstring& value)
{
    std::wstring result;
    const size_t n = value.size();
    size_t i = 0;
    while (i < n) {
        if (value[i] != L'%') {
            result += value[i++];
            continue;
        }
        if (i + 1 == n) {  // a "%" with nothing after it
            result += L"%%";
            ++i;
            continue;
        }
        const wchar_t next = value[i + 1];
        // Both characters are copied together, so the second "%" of "%%1" can't be taken for the
        // start of an insert.
        if (next < L'1' || next > L'9') {  // "%%", "%n", "%0" and the like: the formatter's own
            result.append(value, i, 2);
            i += 2;
            continue;
        }
        // An insert: one or two digits, then an optional format between "!"s.
        size_t end = i + 2;
        if (end < n && value[end] >= L'0' && value[end] <= L'9')
            ++end;
        // "%1" is two characters long; "%12" is three and names insert 12, so it is escaped to
        // "%%12".
        const bool first = end - i == 2 && next == L'1';
        bool usable = first;
        if (end < n && value[end] == L'!') {
            const size_t close = value.find(L'!', end + 1);
            // Without a closing "!", end stays at the opening one: "%1!x" gives "%%1", and "!x" is
            // then copied as ordinary text.
            if (close == std::wstring::npos) {
                usable = false;
            } else {
                usable = usable && IsStringFormat(value.substr(end + 1, close - end - 1));
                end = close + 1;
            }
        }
        if (usable) {
            result.append(value, i, end - i);
        } else {
            // Escaped, its format is plain text: a "%" in it must not start a sequence there.
            result += L'%';
            for (size_t k = i; k < end; ++k) {
                result += value[k];
                // The leading "%" was already doubled before the loop, hence k > i. "%2!%s!"
                // becomes "%%2!%%s!".
                if (k > i && value[k] == L'%')
                    result += L'%';
            }
        }
        i = end;
    }
    return result;
}

std::wstring LookupInOrder(const ProfileReader& read, const wchar_t* key, size_t size, bool diagnostics,
                           const InsertFormatter& format)
{
    // An empty value counts as absent, so an empty override entry falls through to the ini file,
    // where the diagnostics section comes first in diagnostics mode.
    std::wstring value = read(SettingsFile::Override, kLauncherSection, key, size);
    if (value.empty() && diagnostics)
        value = read(SettingsFile::Ini, kDiagnosticsSection, key, size);
    if (value.empty())
        value = read(SettingsFile::Ini, kLauncherSection, key, size);
    // A value without "%1" skips the formatter and keeps its percent signs as written, "%%"
    // included.
    if (value.find(kApplicationDirectoryInsert) == std::wstring::npos)
        return value;
    return format(ApplicationDirectoryTemplate(value), size);
}

bool IsClassIdInBraces(const std::wstring& text)
{
    static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    // sizeof counts the terminating NUL, so the required length is 38.
    if (text.size() != sizeof kShape - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool ok = kShape[i] == 'x' ? IsHexDigit(text[i]) : text[i] == static_cast<wchar_t>(kShape[i]);
        if (!ok)
            return false;
    }
    return true;
}

bool NeedsClassPathExpansion(const std::wstring& option)
{
    return option.find(kClassPathOption) != std::wstring::npos && IsFilePattern(option);
}

std::vector<std::wstring> ClassPathElements(const std::wstring& option)
{
    // Cut at the first "=", so later ones stay part of the paths.
    const size_t equals = option.find(L'=');
    const std::wstring list = equals == std::wstring::npos ? option : option.substr(equals + 1);
    std::vector<std::wstring> elements;
    size_t from = 0;
    while (from <= list.size()) {
        size_t end = list.find(L';', from);
        if (end == std::wstring::npos)
            end = list.size();
        // Empty elements are dropped: "a;;b;" gives "a" and "b".
        if (end > from)
            elements.push_back(list.substr(from, end - from));
        from = end + 1;
    }
    return elements;
}

bool IsFilePattern(const std::wstring& element) { return element.find(L'*') != std::wstring::npos; }

std::wstring ExpandClassPath(const std::wstring& option, const PatternLister& list,
                             const std::function<void(const std::wstring& entry)>& entryAdded)
{
    std::vector<std::wstring> entries;
    auto add = [&](const std::wstring& entry) {
        // The list has room for so many entries; a longer one is refused, never cut short.
        if (entries.size() == kMaxClassPathEntries)
            throw LauncherException(kTooManyClassPathEntries);
        entries.push_back(entry);
        entryAdded(entry);
    };
    for (const std::wstring& element : ClassPathElements(option)) {
        if (!IsFilePattern(element)) {
            add(element);
            continue;
        }
        // The lister reports bare names, so the pattern's folder is put in front: "lib\*.jar"
        // matching "a.jar" adds "lib\a.jar".
        const std::wstring folder = FolderPart(element);
        list(element, [&](const std::wstring& name) {
            // A pattern such as "*" also matches the directory's own "." and ".." entries, which
            // would put the folder itself and its parent on the class path.
            if (name != L"." && name != L"..")
                add(folder + name);
        });
    }
    // If the patterns match nothing and there are no plain elements, the result is the option with
    // an empty path.
    std::wstring result = kClassPathOption;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i)
            result += L';';
        result += entries[i];
    }
    return result;
}

}  // namespace launcher
