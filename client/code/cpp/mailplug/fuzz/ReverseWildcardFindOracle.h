// The backward wildcard search as first written, kept as the oracle of the linear one: from every
// end position, last first, a walk backwards through the text finds the smallest start of a match
// ending there (two state vectors per position: quadratic in the worst case, with allocations).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace footer_oracle {

inline wchar_t FoldWildcard(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

inline bool IsBlankWildcard(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

inline void CloseStars(const std::wstring& pattern, std::vector<char>& states)
{
    for (size_t j = pattern.size(); j > 0; --j)
        if (states[j] && pattern[j - 1] == L'*')
            states[j - 1] = 1;
}

inline int32_t MatchEndingAt(const std::wstring& text, const std::wstring& pattern, size_t end)
{
    const size_t m = pattern.size();
    std::vector<char> states(m + 1, 0), next(m + 1, 0);
    states[m] = 1;
    CloseStars(pattern, states);
    int32_t found = -1;
    for (size_t i = end + 1; i-- > 0;) {
        std::fill(next.begin(), next.end(), 0);
        bool alive = false;
        for (size_t j = 1; j <= m; ++j) {
            if (!states[j])
                continue;
            const wchar_t p = pattern[j - 1];
            if (p == L'*') {
                if (IsBlankWildcard(text[i]))
                    next[j] = 1;
            } else if (FoldWildcard(p) == FoldWildcard(text[i])) {
                next[j - 1] = 1;
            }
        }
        CloseStars(pattern, next);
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

inline int32_t ReverseWildcardFind(const std::wstring& text, const std::wstring& pattern, int32_t start)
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

}  // namespace footer_oracle
