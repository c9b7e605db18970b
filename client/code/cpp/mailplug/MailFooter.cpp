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
// sits behind a "*" may also go on as j - 1, with the same end.
void Close(const std::wstring& pattern, std::vector<int32_t>& ends)
{
    for (size_t j = pattern.size(); j > 0; --j)
        if (pattern[j - 1] == L'*' && ends[j] > ends[j - 1])
            ends[j - 1] = ends[j];
}

// Every start of a case-insensitive occurrence of `marker` in `text`, ascending (overlapping ones
// included): Knuth-Morris-Pratt over folded characters, one pass.
class MarkerSearch {
public:
    explicit MarkerSearch(const std::wstring& marker) : m_marker(marker.size()), m_border(marker.size() + 1, 0)
    {
        std::transform(marker.begin(), marker.end(), m_marker.begin(), FoldAscii);
        for (size_t i = 1, k = 0; i < m_marker.size(); ++i) {
            while (k > 0 && m_marker[i] != m_marker[k])
                k = m_border[k];
            if (m_marker[i] == m_marker[k])
                ++k;
            m_border[i + 1] = k;
        }
    }
    size_t size() const { return m_marker.size(); }

    // Occurrences in text[from, to): calls found(start) for each, ascending.
    template <typename At, typename Found>
    void Find(const At& at, size_t from, size_t to, const Found& found) const
    {
        const size_t m = m_marker.size();
        if (m == 0)
            return;
        for (size_t i = from, k = 0; i < to; ++i) {
            const wchar_t c = FoldAscii(at(i));
            while (k > 0 && c != m_marker[k])
                k = m_border[k];
            if (c == m_marker[k])
                ++k;
            if (k == m) {
                found(i + 1 - m);
                k = m_border[k];
            }
        }
    }

private:
    std::vector<wchar_t> m_marker;
    std::vector<size_t> m_border;
};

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

// One backward walk over the text. A match is tried from every end position at once: state j means
// that pattern[j..) matched and pattern[0..j) is still to match, and ends[j] keeps the largest end
// of such a partial match (a larger end dominates a smaller one in the same state: whatever
// completes the one completes the other at the same start). A completed match that ends later
// wins; for the same end the walk keeps going back for a smaller start, and stops once no partial
// match can end as late. Pattern-length work per character, none while no partial match is alive
// and the character cannot end one, and no allocation per character.
int32_t ReverseWildcardFind(const std::wstring& text, const std::wstring& pattern, int32_t start)
{
    if (text.empty() || pattern.find_first_not_of(L'*') == std::wstring::npos || start < -1 ||
        text.size() > static_cast<size_t>(INT32_MAX))
        return -1;
    size_t last = text.size() - 1;
    if (start != -1 && static_cast<size_t>(start) < last)
        last = static_cast<size_t>(start);
    const size_t m = pattern.size();
    std::vector<wchar_t> folded(m);
    std::transform(pattern.begin(), pattern.end(), folded.begin(), FoldAscii);
    // A match ends with the pattern's last literal, or with a blank when "*" follows that literal.
    const size_t lastLiteral = pattern.find_last_not_of(L'*');
    const wchar_t endChar = folded[lastLiteral];
    const bool endsInStar = lastLiteral + 1 < m;
    std::vector<int32_t> ends(m + 1, -1), next(m + 1, -1);
    int32_t bestEnd = -1, bestStart = -1;
    bool alive = false;
    for (size_t i = last + 1; i-- > 0;) {
        if (!alive) {
            // Nothing partial (and nothing found yet): go back to a character that can end a match.
            for (;;) {
                const wchar_t c = FoldAscii(text[i]);
                if (c == endChar || (endsInStar && IsBlank(c)))
                    break;
                if (i == 0)
                    return bestStart;
                --i;
            }
        }
        const int32_t at = static_cast<int32_t>(i);
        ends[m] = at;  // a match ending here starts its walk here
        Close(pattern, ends);
        const wchar_t c = FoldAscii(text[i]);
        const bool blank = IsBlank(c);
        std::fill(next.begin(), next.end(), -1);
        for (size_t j = 1; j <= m; ++j) {
            if (ends[j] < 0)
                continue;
            if (folded[j - 1] == L'*') {
                if (blank && ends[j] > next[j])
                    next[j] = ends[j];
            } else if (folded[j - 1] == c && ends[j] > next[j - 1]) {
                next[j - 1] = ends[j];
            }
        }
        Close(pattern, next);
        if (next[0] >= 0 && next[0] >= bestEnd) {
            bestEnd = next[0];
            bestStart = at;
        }
        next[0] = -1;
        ends.swap(next);
        const int32_t latest = *std::max_element(ends.begin(), ends.end());
        if (bestEnd >= 0 && latest < bestEnd)
            break;  // every later candidate ends earlier: it starts at i - 1 or before
        alive = latest >= 0;
    }
    return bestStart;
}

// Each round of the rule cuts [last start marker before the last end marker ... that end marker]
// out of the text as it stands, so a marker may form across an earlier cut. The text as it stands
// is always a prefix of the original (text[0, kept)) followed by what the later cuts left (`tail`:
// pieces of the original, its first piece last), and the tail holds no end marker of its own: the
// last end marker either lies in the prefix, or straddles the prefix and the tail. Every marker
// inside the prefix is found once, up front; only the few characters around the seam are searched
// per cut, and each cut removes at least both markers' lengths, so the whole removal is linear in
// the text, and the kept text is copied once, at the end.
std::wstring RemoveFooterBlocks(const std::wstring& text, const std::wstring& startMarker,
                                const std::wstring& endMarker, bool& removed)
{
    removed = false;
    const MarkerSearch starts(startMarker), ends(endMarker);
    if (starts.size() == 0 || ends.size() == 0)
        return text;
    const auto inText = [&text](size_t i) { return text[i]; };
    std::vector<size_t> startAt, endAt;
    starts.Find(inText, 0, text.size(), [&](size_t p) { startAt.push_back(p); });
    ends.Find(inText, 0, text.size(), [&](size_t p) { endAt.push_back(p); });
    if (startAt.empty() || endAt.empty())
        return text;

    struct Piece {
        size_t from, to;
    };
    std::vector<Piece> tail;
    size_t tailLength = 0;
    const auto inTail = [&](size_t i) {
        for (auto piece = tail.rbegin();; ++piece) {
            if (i < piece->to - piece->from)
                return text[piece->from + i];
            i -= piece->to - piece->from;
        }
    };
    size_t kept = text.size();
    size_t nextEnd = endAt.size(), nextStart = startAt.size();
    const size_t seam = ends.size() - 1;
    for (;;) {
        // The last end marker: one across the seam starts later than any inside the prefix.
        size_t end = std::wstring::npos;
        const size_t before = std::min(kept, seam), after = std::min(tailLength, seam);
        const auto atSeam = [&](size_t i) { return i < before ? text[kept - before + i] : inTail(i - before); };
        ends.Find(atSeam, 0, before + after, [&](size_t p) {
            if (p < before && p + ends.size() > before)
                end = kept - before + p;
        });
        if (end == std::wstring::npos) {
            while (nextEnd > 0 && endAt[nextEnd - 1] + ends.size() > kept)
                --nextEnd;
            if (nextEnd == 0)
                break;
            end = endAt[nextEnd - 1];
        }
        // The last start marker that ends at or before it (so wholly inside the prefix).
        while (nextStart > 0 && startAt[nextStart - 1] + starts.size() > end)
            --nextStart;
        if (nextStart == 0)
            break;
        const size_t cutEnd = end + ends.size();
        if (cutEnd < kept) {
            tail.push_back({cutEnd, kept});
            tailLength += kept - cutEnd;
        }
        for (size_t drop = cutEnd > kept ? cutEnd - kept : 0; drop > 0;) {
            Piece& first = tail.back();
            const size_t take = std::min(drop, first.to - first.from);
            first.from += take;
            drop -= take;
            tailLength -= take;
            if (first.from == first.to)
                tail.pop_back();
        }
        kept = startAt[nextStart - 1];
        removed = true;
    }
    std::wstring result;
    result.reserve(kept + tailLength);
    result.append(text, 0, kept);
    for (auto piece = tail.rbegin(); piece != tail.rend(); ++piece)
        result.append(text, piece->from, piece->to - piece->from);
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
    // Every segment but the last is full; the last gives what is left, at most 8192 characters and
    // possibly none (the wire needs a non-empty value there, which is then ignored).
    if (count == 0 || length < kFooterSegmentSize * (count - 1) || length > kFooterSegmentSize * count)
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
    // An empty footer is no footer: nothing to insert.
    if (footer.empty())
        return reply;
    reply.kind = FooterReplyKind::Footer;
    reply.footer = std::move(footer);
    return reply;
}

}  // namespace mail
}  // namespace lumivale
