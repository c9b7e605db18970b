// The reader of menu descriptions: a portable core (no system calls), fuzzed on the host.
#include <cstdint>
#include <string>

#include "VantorConnMsgProtocol.h"
#include "menu.h"

namespace lumivale {

namespace {

const wchar_t ItemPrefix[] = L"Item";
const size_t ItemPrefixLength = 4;
const wchar_t TagPrefix[] = L"Lumivale.";
const int FieldCount = 9;

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// The nine fields of an item text: the first eight end at a "|", the ninth takes the rest. A text
// with fewer separators leaves the fields behind its last piece empty.
void SplitFields(const std::wstring& text, std::wstring (&fields)[FieldCount])
{
    size_t from = 0;
    for (int i = 0; i < FieldCount; ++i) {
        // For the ninth field the search is skipped, so further "|" characters stay in it. With
        // "a|b" the second pass finds no bar, stores "b" and returns; the other seven fields keep
        // what the caller passed in.
        const size_t bar = i + 1 < FieldCount ? text.find(L'|', from) : std::wstring::npos;
        if (bar == std::wstring::npos) {
            fields[i] = text.substr(from);
            return;
        }
        fields[i] = text.substr(from, bar - from);
        from = bar + 1;
    }
}

// An exact comparison: "TRUE" or " true" counts as false.
bool IsTrue(const std::wstring& text) { return text == L"true"; }

}  // namespace

int32_t MenuItemNumber(const std::wstring& digits)
{
    size_t i = 0;
    while (i < digits.size() && IsBlank(digits[i]))
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == L'+' || digits[i] == L'-'))
        negative = digits[i++] == L'-';
    int64_t value = 0;
    for (; i < digits.size() && digits[i] >= L'0' && digits[i] <= L'9'; ++i) {
        value = value * 10 + (digits[i] - L'0');
        // Clamping at 2147483648 in each round keeps the next multiplication far inside 64 bits,
        // however many digits follow. That value is one above INT32_MAX so that "-2147483648"
        // still comes out exactly.
        if (value > INT32_MAX + int64_t(1))
            value = INT32_MAX + int64_t(1);  // clamped; the sign decides below
    }
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

void MenuDescription::Parse(const ConnMsg& message)
{
    CHECK_STATE(IsEmpty());
    hasToolbar = false;
    for (const ConnMsgElement* element = message.GetFirstElement(); element; element = element->next) {
        const std::wstring& name = element->name;
        // An element with an empty value is skipped before ItemFor, so it neither creates an item
        // nor overwrites an earlier one of that number.
        if (name.empty() || element->value.empty() || name.compare(0, ItemPrefixLength, ItemPrefix) != 0) {
            MenuLogDebug(L"skipping response element: %1", name);
            continue;
        }
        MenuLogDebug(L"Element name : %1", name);
        MenuLogDebug(L"Element value: %1", element->value);
        const std::wstring written = name.substr(ItemPrefixLength);
        // For a repeated number this is the existing item; all its fields are assigned below, so
        // nothing of the earlier one remains.
        MenuItem& item = ItemFor(MenuItemNumber(written));
        // The tag keeps the text as written: "Item007" is stored under 7 with the tag
        // "Lumivale.007".
        item.tag = TagPrefix + written;
        std::wstring fields[FieldCount];
        SplitFields(element->value, fields);
        item.parent = fields[0];
        item.id = fields[1];
        item.spare = fields[2];
        item.bitmap = fields[3];
        item.caption = fields[4];
        item.tooltip = fields[5];
        item.enabled = IsTrue(fields[6]);
        item.checked = IsTrue(fields[7]);
        item.kind = fields[8];
        if (item.parent == MenuParentToolbar)
            hasToolbar = true;
    }
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    std::wstring path = folder;
    // An empty folder gets no separator, so a relative name stays relative; "C:\a" and "b" give
    // "C:\a\b".
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path + name;
}

}  // namespace lumivale
