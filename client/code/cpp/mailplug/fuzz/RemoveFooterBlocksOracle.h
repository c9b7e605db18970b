// The removal of old footers as first written, kept as the oracle of the linear one: round after
// round, the last end marker of the text as it stands and the last start marker before it are cut
// out, searching again from the end after every cut (quadratic in the number of blocks).
#pragma once

#include <string>

namespace footer_oracle {

inline wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Start of the last case-insensitive occurrence of `marker` that ends before `limit`, or npos.
inline size_t ReverseFindLiteral(const std::wstring& text, const std::wstring& marker, size_t limit)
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

inline std::wstring RemoveFooterBlocks(const std::wstring& text, const std::wstring& startMarker, const std::wstring& endMarker,
                                       bool& removed)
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

}  // namespace footer_oracle
