/*
 * Reads and writes single values of ai.config and converts between the texts kept there and
 * scopes, scan times and integers. ReadAiConfigString and WriteAiConfigString do the file work,
 * and the integer and scope accessors go through them. Each call loads the file afresh and keeps
 * nothing for the next, so a write starts from the file as it stands. A PropertiesException ends
 * in these two functions as a plain false.
 */
#include "MailPlugSettings.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <limits>

#include "ConfigFiles.h"
#include "PropertiesFile.h"

namespace lumivale {

namespace {

const wchar_t kScopeKey[] = L"monitoredfolder.scope";

bool AiConfigPath(wchar_t (&path)[MAX_PATH]) { return GetConfigFilePath(path, MAX_PATH, AiConfigFileName); }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; ParseScanTime tests that first.
int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// A run of 1 to `maxDigits` decimal digits at `at`; false when there is none or it is longer.
bool ReadNumber(const std::wstring& text, size_t& at, size_t maxDigits, int& value)
{
    const size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
        // Tested before a further digit is taken: with `maxDigits` 2, "123" fails at the 3 instead
        // of stopping after 12. The small limits the callers pass also keep `value` from
        // overflowing.
        if (at - start == maxDigits)
            return false;
        value = value * 10 + (text[at] - L'0');
        ++at;
    }
    return at > start;
}

bool Expect(const std::wstring& text, size_t& at, wchar_t c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

void SkipBlanks(const std::wstring& text, size_t& at)
{
    while (at < text.size() && (text[at] == L' ' || text[at] == L'\t'))
        ++at;
}

}  // namespace

bool ReadAiConfigString(wchar_t* buffer, int capacity, const wchar_t* key)
{
    if (!buffer || !key || capacity <= 0)
        return false;
    wchar_t path[MAX_PATH];
    if (!AiConfigPath(path))
        return false;
    try {
        PropertiesFile file;
        file.Load(path);
        const wchar_t* value = file.Get(key);
        if (!value)
            return false;
        const size_t length = std::wcslen(value);
        // `length` leaves out the terminator, so a capacity of 64 takes at most 63 characters. A
        // longer value is refused, not cut, and the buffer stays untouched.
        if (length >= static_cast<size_t>(capacity))
            return false;
        std::wmemcpy(buffer, value, length + 1);
        return true;
    } catch (const PropertiesException&) {
        return false;
    }
}

bool WriteAiConfigString(const wchar_t* key, const wchar_t* value)
{
    if (!key || !*key || !value || !*value)
        return true;
    wchar_t path[MAX_PATH];
    if (!AiConfigPath(path))
        return false;
    try {
        PropertiesFile file;
        // Loaded first so that the save keeps the file's other keys.
        file.Load(path);
        file.Set(key, value);
        file.Save(path, nullptr);
        return true;
    } catch (const PropertiesException&) {
        return false;
    }
}

bool ReadAiConfigInt(const wchar_t* key, int& value)
{
    if (!key || !*key)
        return false;
    wchar_t text[64];
    if (!ReadAiConfigString(text, 64, key) || !*text)
        return false;
    // As _wtoi: blanks, a sign, then the leading digits; a number past the 32-bit range stops at
    // its end instead of wrapping.
    const wchar_t* p = text;
    while (std::iswspace(*p))
        ++p;
    const bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+')
        ++p;
    long long number = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        number = number * 10 + (*p - L'0');
        // Clamping at each digit keeps `number` small enough for the next multiplication. The
        // negative end lies one further out: "-2147483649" is held at 2147483648 and negated to
        // the smallest int.
        if (number > std::numeric_limits<int>::max())
            number = std::numeric_limits<int>::max() + (negative ? 1LL : 0LL);
    }
    value = static_cast<int>(negative ? -number : number);
    return value >= 0;
}

bool WriteAiConfigInt(const wchar_t* key, int value)
{
    if (!key || !*key)
        return false;
    return WriteAiConfigString(key, std::to_wstring(value).c_str());
}

bool ReadScopeSetting(wchar_t* buffer, int capacity) { return ReadAiConfigString(buffer, capacity, kScopeKey); }

bool WriteScopeSetting(const wchar_t* text) { return WriteAiConfigString(kScopeKey, text); }

bool ScopeFromText(const wchar_t* text, int& scope)
{
    // Asks ScopeText for each spelling, so the texts stand in one place; `scope` is untouched when
    // none matches.
    for (int candidate : {ScopeInboxOnly, ScopeMailboxOnly, ScopeAll}) {
        if (text && _wcsicmp(text, ScopeText(candidate)) == 0) {
            scope = candidate;
            return true;
        }
    }
    return false;
}

const wchar_t* ScopeText(int scope)
{
    switch (scope) {
    case ScopeInboxOnly:
        return L"InboxOnly";
    case ScopeMailboxOnly:
        return L"MailboxOnly";
    case ScopeAll:
        return L"All";
    default:
        return nullptr;
    }
}

std::wstring FormatScanTime(const ScanTime& t)
{
    wchar_t text[64];
    std::swprintf(text, 64, L"%d/%d/%d %d:%d:%d", t.month, t.day, t.year, t.hour, t.minute, t.second);
    return text;
}

bool ParseScanTime(const std::wstring& text, ScanTime& time)
{
    ScanTime t = {};
    size_t at = 0;
    SkipBlanks(text, at);
    if (!ReadNumber(text, at, 2, t.month) || !Expect(text, at, L'/') || !ReadNumber(text, at, 2, t.day) ||
        !Expect(text, at, L'/') || !ReadNumber(text, at, 4, t.year))
        return false;
    const size_t afterDate = at;
    SkipBlanks(text, at);
    // A time is read only after a blank: "7/4/2005 " skips this block as midnight, while
    // "7/4/2005x" skips it too but fails the end-of-text test below.
    if (at < text.size() && at > afterDate) {
        if (!ReadNumber(text, at, 2, t.hour) || !Expect(text, at, L':') || !ReadNumber(text, at, 2, t.minute) ||
            !Expect(text, at, L':') || !ReadNumber(text, at, 2, t.second))
            return false;
        SkipBlanks(text, at);
    }
    if (at != text.size())
        return false;
    // The month range comes before DaysInMonth, which would otherwise index outside its table. The
    // time fields need no lower bound, since ReadNumber takes no sign.
    if (t.year < 100 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return false;
    time = t;
    return true;
}

uint32_t SecondsToMilliseconds(int seconds)
{
    if (seconds <= 0)
        return 0;
    // Multiplied in 64 bits so the limit can be tested: 4294967 seconds give 4294967000 and fit,
    // 4294968 give 4294968000 and become 4294967295.
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(ms);
}

}  // namespace lumivale
