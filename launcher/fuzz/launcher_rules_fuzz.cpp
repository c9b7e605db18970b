// Settings values, paths and class path options from the settings files, through the launcher's
// text rules: no crash, every value within its size, never more class path entries than fit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "LauncherConstants.h"
#include "LauncherException.h"
#include "LauncherRules.h"

namespace {

// The input as UTF-16 units, cut into pieces at each 0x0001 unit.
std::vector<std::wstring> Pieces(const uint8_t* data, size_t size)
{
    std::vector<std::wstring> pieces(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (unit == 1)
            pieces.emplace_back();
        else
            pieces.back() += unit;
    }
    while (pieces.size() < 4)
        pieces.emplace_back();
    return pieces;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads a template as the message formatter does: every insert must be %1, with no format or a
// closed string format, and no "%" may end it.
void CheckReadsOnlyTheFirstInsert(const std::wstring& t)
{
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != L'%')
            continue;
        Check(i + 1 < t.size());
        const wchar_t next = t[i + 1];
        if (next < L'1' || next > L'9') {
            ++i;
            continue;
        }
        Check(next == L'1' && !(i + 2 < t.size() && t[i + 2] >= L'0' && t[i + 2] <= L'9'));
        i += 1;
        if (i + 1 < t.size() && t[i + 1] == L'!') {
            const size_t close = t.find(L'!', i + 2);
            Check(close != std::wstring::npos);
            const std::wstring format = t.substr(i + 2, close - i - 2);
            Check(format.find_first_not_of(L"-+ #.0123456789hlwsS") == std::wstring::npos);
            Check(!format.empty() && (format.back() == L's' || format.back() == L'S'));
            i = close;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace launcher;
    if (size < 1)
        return 0;
    const size_t keySize = data[0];
    const std::vector<std::wstring> p = Pieces(data + 1, size - 1);

    CheckReadsOnlyTheFirstInsert(ApplicationDirectoryTemplate(p[0]));

    auto read = [&](SettingsFile file, const wchar_t* section, const wchar_t*, size_t bufferSize) {
        const std::wstring& v = file == SettingsFile::Override ? p[2] : (section[0] == L'D' ? p[3] : p[0]);
        return v.substr(0, bufferSize ? bufferSize - 1 : 0);
    };
    const size_t lookupSize = keySize ? keySize : 1;
    auto format = [&](const std::wstring& messageTemplate, size_t bufferSize) {
        CheckReadsOnlyTheFirstInsert(messageTemplate);
        return messageTemplate.substr(0, bufferSize - 1);
    };
    Check(LookupInOrder(read, L"key", lookupSize, data[0] & 1, format).size() < lookupSize);

    ReplaceExtension(p[0], kIniExtension);
    DriveAndFolder(p[1]);
    IsTrueFlag(p[2]);
    IsClassIdInBraces(p[3]);

    // Each pattern matches the names in the remaining pieces, as a folder listing would.
    auto lister = [&](const std::wstring&, const std::function<void(const std::wstring&)>& found) {
        for (size_t i = 1; i < p.size(); ++i)
            found(p[i]);
    };
    size_t announced = 0;
    try {
        const std::wstring classPath = ExpandClassPath(p[0], lister, [&](const std::wstring&) { ++announced; });
        Check(classPath.compare(0, 18, kClassPathOption) == 0);
        Check(announced <= kMaxClassPathEntries);
    } catch (const LauncherException& e) {
        Check(e.Message() == kTooManyClassPathEntries);
        Check(announced == kMaxClassPathEntries);
    }
    return 0;
}
