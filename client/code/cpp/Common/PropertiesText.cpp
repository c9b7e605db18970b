/*
 * Turns .properties text into an ordered key/value table and back. Parse cuts the text into
 * logical lines, joining continued ones, and ParseLine splits each into key and value, decoding
 * escapes through DecodeEscape before Set stores the pair. Format goes the other way and runs each
 * entry through Escape, which protects what ParseLine would otherwise skip, drop or take as
 * syntax, so the two sides must change together. A key occurs at most once in m_entries because
 * Set alone adds to it.
 */
#include "PropertiesText.h"

#include <cwchar>

namespace lumivale {

PropertiesException::PropertiesException(const wchar_t* message)
{
    // A longer message is cut to 127 units so that the terminator fits; null gives an empty text.
    size_t i = 0;
    if (message)
        for (; message[i] && i < 127; ++i)
            m_message[i] = message[i];
    m_message[i] = L'\0';
}

int PropertiesTable::Find(const std::wstring& key) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].first == key)
            return static_cast<int>(i);
    return -1;
}

// The pointer leads into the table's own string, so a later Set may invalidate it. Null means no
// such key; a key stored without a value gives an empty string.
const wchar_t* PropertiesTable::Get(const std::wstring& key) const
{
    const int i = Find(key);
    return i < 0 ? nullptr : m_entries[i].second.c_str();
}

const wchar_t* PropertiesTable::GetOrDefault(const std::wstring& key, const wchar_t* def) const
{
    const wchar_t* v = Get(key);
    return v ? v : def;
}

void PropertiesTable::Set(const std::wstring& key, const std::wstring& value)
{
    const int i = Find(key);
    if (i >= 0) {
        m_entries[i].second = value;
        return;
    }
    // The limit stops new keys only: with 50 entries stored, replacing a value still works and a
    // 51st key throws.
    if (m_entries.size() >= static_cast<size_t>(MaxEntries))
        throw PropertiesException(L"Too many properties");
    m_entries.emplace_back(key, value);
}

namespace {

bool IsLineEnd(wchar_t c) { return c == L'\r' || c == L'\n'; }
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\f'; }

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Decodes the escape whose backslash is at line[i]; appends the result to out and returns the
// index after it. A "\u" without four hex digits loses its backslash and keeps the "u", like any
// other unknown escape; a backslash at the end of the line is dropped.
size_t DecodeEscape(const std::wstring& line, size_t i, std::wstring& out)
{
    if (i + 1 >= line.size())
        return line.size();
    const wchar_t c = line[i + 1];
    switch (c) {
    case L'f': out += L'\f'; return i + 2;
    case L'n': out += L'\n'; return i + 2;
    case L'r': out += L'\r'; return i + 2;
    case L't': out += L'\t'; return i + 2;
    case L'u':
        if (i + 6 <= line.size()) {
            unsigned unit = 0;
            bool ok = true;
            for (size_t k = i + 2; k < i + 6; ++k) {
                const int h = HexValue(line[k]);
                if (h < 0) {
                    ok = false;
                    break;
                }
                unit = unit * 16 + static_cast<unsigned>(h);
            }
            if (ok) {
                out += static_cast<wchar_t>(unit);
                return i + 6;
            }
        }
        out += L'u';
        return i + 2;
    default:
        // Blank, "!", "#", ":", "=", backslash and every other character stand for themselves.
        out += c;
        return i + 2;
    }
}

}  // namespace

void PropertiesTable::ParseLine(const std::wstring& line)
{
    if (!line.empty() && (line[0] == L'#' || line[0] == L'!'))
        return;
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    std::wstring key;
    while (i < line.size()) {
        const wchar_t c = line[i];
        // The first bare "=" or ":" ends the key; an escaped one never gets here because
        // DecodeEscape steps over it. Bare blanks are dropped, so "a b = c" gives key "ab" and
        // value "c". Without a separator the whole line becomes a key with an empty value.
        if (c == L'=' || c == L':') {
            ++i;
            break;
        }
        if (c == L'\\') {
            i = DecodeEscape(line, i, key);
        } else {
            if (!IsBlank(c))
                key += c;
            ++i;
        }
    }
    // Skipped only before the value; blanks inside it and at its end are kept.
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    std::wstring value;
    while (i < line.size()) {
        if (line[i] == L'\\')
            i = DecodeEscape(line, i, value);
        else
            value += line[i++];
    }
    Set(key, value);
}

void PropertiesTable::Parse(const std::wstring& text)
{
    const size_t n = text.size();
    size_t pos = 0;
    while (pos < n) {
        std::wstring line;
        while (pos < n) {
            const wchar_t c = text[pos];
            if (IsLineEnd(c)) {
                ++pos;
                // The second unit of a CR LF pair belongs to the same line end and must not start
                // an empty line.
                if (pos < n && IsLineEnd(text[pos]))
                    ++pos;
                break;
            }
            if (c == L'\\' && pos + 1 < n && IsLineEnd(text[pos + 1])) {
                // Counts the backslashes that end here, this one included. An odd run leaves one
                // unpaired, which joins the next line without its leading blanks; an even run is
                // escaped backslashes, so the line really ends.
                size_t run = 1;
                for (size_t k = line.size(); k > 0 && line[k - 1] == L'\\'; --k)
                    ++run;
                if (run % 2 == 1) {
                    ++pos;
                    while (pos < n && (IsBlank(text[pos]) || IsLineEnd(text[pos])))
                        ++pos;
                    continue;
                }
            }
            line += c;
            ++pos;
        }
        // A blank line at the very end must not reach ParseLine, which would store an empty key.
        if (line.empty() && pos >= n)
            break;
        ParseLine(line);
    }
}

std::wstring PropertiesTable::Escape(const std::wstring& text, bool isKey)
{
    std::wstring out;
    bool leading = true;
    for (wchar_t c : text) {
        switch (c) {
        case L'\t': out += L"\\t"; break;
        case L'\n': out += L"\\n"; break;
        case L'\f': out += L"\\f"; break;
        case L'\r': out += L"\\r"; break;
        case L'!': out += L"\\!"; break;
        case L'#': out += L"\\#"; break;
        case L':': out += L"\\:"; break;
        case L'=': out += L"\\="; break;
        case L'\\': out += L"\\\\"; break;
        case L' ': out += (isKey || leading) ? L"\\ " : L" "; break;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                out += c;
            } else {
                wchar_t buf[8];
                std::swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c) & 0xFFFF);
                out += buf;
            }
        }
        if (c != L' ')
            leading = false;
    }
    return out;
}

std::wstring PropertiesTable::Format(const wchar_t* comment) const
{
    std::wstring text;
    if (comment) {
        text += L'#';
        text += comment;
        text += L"\r\n";
    }
    for (const auto& e : m_entries) {
        text += Escape(e.first, true);
        text += L'=';
        text += Escape(e.second, false);
        text += L"\r\n";
        if (text.size() > MaxTextUnits)
            break;
    }
    // Tested again after the loop because a long comment can pass the limit with no entries at
    // all. Exactly 4096 units are still accepted.
    if (text.size() > MaxTextUnits)
        throw PropertiesException(L"out of buffer space");
    return text;
}

}  // namespace lumivale
