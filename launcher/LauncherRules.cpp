#include "LauncherRules.h"

#include "LauncherConstants.h"
#include "LauncherException.h"

namespace launcher {

namespace {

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

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension)
{
    const size_t name = FileNameStart(path);
    const size_t dot = path.find_last_of(L'.');
    const size_t stem = dot != std::wstring::npos && dot >= name ? dot : path.size();
    return path.substr(0, stem) + extension;
}

std::wstring FolderPart(const std::wstring& path) { return path.substr(0, FileNameStart(path)); }

std::wstring DriveAndFolder(const std::wstring& path)
{
    std::wstring folder = FolderPart(path);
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

std::wstring ExpandApplicationDirectory(const std::wstring& value, const std::wstring& directory, size_t size)
{
    const std::wstring insert = kApplicationDirectoryInsert;
    std::wstring result;
    size_t from = 0;
    for (size_t at = value.find(insert); at != std::wstring::npos; at = value.find(insert, from)) {
        result.append(value, from, at - from).append(directory);
        from = at + insert.size();
    }
    result.append(value, from, std::wstring::npos);
    if (size == 0)
        return std::wstring();
    if (result.size() > size - 1)
        result.resize(size - 1);
    return result;
}

std::wstring LookupInOrder(const ProfileReader& read, const wchar_t* key, size_t size, bool diagnostics,
                           const std::wstring& applicationDirectory)
{
    std::wstring value = read(SettingsFile::Override, kLauncherSection, key, size);
    if (value.empty() && diagnostics)
        value = read(SettingsFile::Ini, kDiagnosticsSection, key, size);
    if (value.empty())
        value = read(SettingsFile::Ini, kLauncherSection, key, size);
    if (value.find(kApplicationDirectoryInsert) == std::wstring::npos)
        return value;
    return ExpandApplicationDirectory(value, applicationDirectory, size);
}

bool IsClassIdInBraces(const std::wstring& text)
{
    static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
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
    const size_t equals = option.find(L'=');
    const std::wstring list = equals == std::wstring::npos ? option : option.substr(equals + 1);
    std::vector<std::wstring> elements;
    size_t from = 0;
    while (from <= list.size()) {
        size_t end = list.find(L';', from);
        if (end == std::wstring::npos)
            end = list.size();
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
        const std::wstring folder = FolderPart(element);
        list(element, [&](const std::wstring& name) {
            if (name != L"." && name != L"..")
                add(folder + name);
        });
    }
    std::wstring result = kClassPathOption;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i)
            result += L';';
        result += entries[i];
    }
    return result;
}

}  // namespace launcher
