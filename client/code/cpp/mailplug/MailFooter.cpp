#include "MailFooter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumivale {
namespace mail {

const wchar_t kHtmlFooterStart[] = L"<!--Lumivale footer start 8C9D6E89-E985-41dc-A9B1-0AA85C69EF5A-->";
const wchar_t kHtmlFooterEnd[] = L"<!--Lumivale footer end 8C9D6E89-E985-41dc-A9B1-0AA85C69EF5A-->";
const wchar_t kPlainFooterStartLine[] = L"\r\n---    ---     ---    ---     \r\n";
const wchar_t kPlainFooterEndLine[] = L"\r\n---    ---     ---     ---    ";
const wchar_t kEndOfBodyPattern[] = L"<*/body*>";
const wchar_t kEmptyHtmlBody[] = L"<HTML><BODY></BODY></HTML>";
const wchar_t kHtmlFooterBreak[] = L"<br>";

namespace {

// Tags and markers are ASCII: fold only ASCII letters, so that no locale decides.
wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// Follows "*" steps that match nothing: a pattern position j (pattern[0..j) still to match) that
// sits behind a "*" may also go on as j - 1.
void Close(const std::wstring& pattern, std::vector<char>& states)
{
    for (size_t j = pattern.size(); j > 0; --j)
        if (states[j] && pattern[j - 1] == L'*')
            states[j - 1] = 1;
}

// The smallest start of a match of the whole pattern that ends at text[end], or -1. The states
// are the pattern prefixes still to match, walked backwards through the text.
int32_t MatchEndingAt(const std::wstring& text, const std::wstring& pattern, size_t end)
{
    const size_t m = pattern.size();
    std::vector<char> states(m + 1, 0), next(m + 1, 0);
    states[m] = 1;
    Close(pattern, states);
    int32_t found = -1;
    for (size_t i = end + 1; i-- > 0;) {
        std::fill(next.begin(), next.end(), 0);
        bool alive = false;
        for (size_t j = 1; j <= m; ++j) {
            if (!states[j])
                continue;
            const wchar_t p = pattern[j - 1];
            if (p == L'*') {
                if (IsBlank(text[i]))
                    next[j] = 1;
            } else if (FoldAscii(p) == FoldAscii(text[i])) {
                next[j - 1] = 1;
            }
        }
        Close(pattern, next);
        if (next[0])
            found = static_cast<int32_t>(i);
        for (size_t j = 1; j <= m; ++j)
            alive = alive || next[j];
        if (!alive)
            break;
        states.swap(next);
    }
    return found;
}

// Start of the last case-insensitive occurrence of `marker` that ends before `limit`, or npos.
size_t ReverseFindLiteral(const std::wstring& text, const std::wstring& marker, size_t limit)
{
    if (marker.empty() || limit > text.size() || marker.size() > limit)
        return std::wstring::npos;
    for (size_t pos = limit - marker.size() + 1; pos-- > 0;) {
        size_t k = 0;
        while (k < marker.size() && FoldAscii(text[pos + k]) == FoldAscii(marker[k]))
            ++k;
        if (k == marker.size())
            return pos;
    }
    return std::wstring::npos;
}

bool ParseDecimal(const std::wstring& text, uint64_t& value)
{
    // Up to 15 digits: every product below stays far inside 64 bits.
    if (text.empty() || text.size() > 15)
        return false;
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    return true;
}

}  // namespace

int32_t ReverseWildcardFind(const std::wstring& text, const std::wstring& pattern, int32_t start)
{
    if (text.empty() || pattern.find_first_not_of(L'*') == std::wstring::npos || start < -1 ||
        text.size() > static_cast<size_t>(INT32_MAX))
        return -1;
    size_t last = text.size() - 1;
    if (start != -1 && static_cast<size_t>(start) < last)
        last = static_cast<size_t>(start);
    for (size_t end = last + 1; end-- > 0;) {
        const int32_t found = MatchEndingAt(text, pattern, end);
        if (found >= 0)
            return found;
    }
    return -1;
}

std::wstring RemoveFooterBlocks(const std::wstring& text, const std::wstring& startMarker,
                                const std::wstring& endMarker, bool& removed)
{
    removed = false;
    std::wstring result = text;
    for (;;) {
        const size_t end = ReverseFindLiteral(result, endMarker, result.size());
        if (end == std::wstring::npos)
            break;
        const size_t start = ReverseFindLiteral(result, startMarker, end);
        if (start == std::wstring::npos)
            break;
        result.erase(start, end + endMarker.size() - start);
        removed = true;
    }
    return result;
}

FooterInsertion InsertFooter(int format, const std::wstring& body, const std::wstring& footer)
{
    bool removed = false;
    if (format == kFormatPlain) {
        std::wstring text = RemoveFooterBlocks(body, kPlainFooterStartLine, kPlainFooterEndLine, removed);
        const size_t lastBreak = text.rfind(L"\r\n");
        if (!removed && lastBreak != std::wstring::npos && lastBreak + 2 < text.size())
            text += L"\r\n";
        text.append(kPlainFooterStartLine).append(footer).append(kPlainFooterEndLine);
        return {text, FooterPlacement::Inserted};
    }
    if (format == kFormatHtml || format == kFormatRichText) {
        std::wstring text =
            body.empty() ? std::wstring(kEmptyHtmlBody) : RemoveFooterBlocks(body, kHtmlFooterStart, kHtmlFooterEnd, removed);
        const int32_t tag = ReverseWildcardFind(text, kEndOfBodyPattern, -1);
        if (tag < 0)
            return {text, FooterPlacement::NoEndOfBody};
        text.insert(static_cast<size_t>(tag), std::wstring(kHtmlFooterStart) + kHtmlFooterBreak + footer + kHtmlFooterEnd);
        return {text, FooterPlacement::Inserted};
    }
    return {body, FooterPlacement::UnknownFormat};
}

FooterReply ReadFooterReply(const ElementLookup& lookup)
{
    FooterReply reply;
    std::wstring value;
    if (lookup(L"CancelSend", value) && value == L"True") {
        reply.kind = FooterReplyKind::CancelSend;
        return reply;
    }
    if (lookup(L"DontShow", value) && value == L"True") {
        reply.kind = FooterReplyKind::DontShow;
        return reply;
    }
    uint64_t count = 0, length = 0;
    if (!lookup(L"SegmentCount", value) || !ParseDecimal(value, count) || !lookup(L"StringLength", value) ||
        !ParseDecimal(value, length))
        return reply;
    // Every segment but the last is full, the last holds 1 to 8192 characters.
    if (count == 0 || length <= kFooterSegmentSize * (count - 1) || length > kFooterSegmentSize * count)
        return reply;
    std::wstring footer;
    for (uint64_t i = 1; i <= count; ++i) {
        if (!lookup(L"Segment" + std::to_wstring(i), value))
            return reply;
        const size_t take = i < count ? kFooterSegmentSize : static_cast<size_t>(length - footer.size());
        if (value.size() < take)
            return reply;
        footer.append(value, 0, take);
    }
    reply.kind = FooterReplyKind::Footer;
    reply.footer = std::move(footer);
    return reply;
}

}  // namespace mail
}  // namespace lumivale
