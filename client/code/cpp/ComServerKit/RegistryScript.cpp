/*
 * Turns the bytes of a registry script into a tree of roots, keys and values. DecodeRegistryScript
 * checks the UTF-8 strictly and yields wide text; ParseRegistryScript runs a recursive-descent
 * Parser over it, which draws tokens from a Lexer with one token of lookahead. Replacements are
 * filled in token by token after lexing, so replaced text cannot add braces, quotes or keywords to
 * the script. The first error ends the work with a RegistryScriptError, and no partial script is
 * returned.
 */
#include "RegistryScript.h"

#include <cwctype>

namespace lumivale {

namespace {

// Deeper nesting than any real script; bounds the recursion on hostile input.
const int kMaxDepth = 32;

// Error messages are narrow strings, so anything outside printable ASCII, such as a tab or an
// accented letter, is shown as a question mark.
std::string ForMessage(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

bool EqualsIgnoreCase(const std::wstring& a, const wchar_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    // Both strings must end together: "HKC" against "HKCU" leaves the loop after three equal
    // characters and is refused here.
    return i == a.size() && !b[i];
}

// Bare and Quoted are kept apart because keywords are recognised in bare words alone: 'Delete' in
// quotes is an ordinary key name.
struct Token {
    enum Kind { End, Bare, Quoted, Open, Close, Equals };
    Kind kind = End;
    std::wstring text;  // raw word, before replacement
    // The line on which the token starts, used in error messages.
    int line = 1;
};

// Splits the text into tokens on demand. The parser needs to look one token ahead to see whether a
// key has a default value or a block.
class Lexer {
public:
    explicit Lexer(const std::wstring& text) : m_text(text) {}

    // The reference points at the lexer's own token, which the next read overwrites; Next returns
    // a copy that can be kept.
    const Token& Peek()
    {
        if (!m_hasPeeked) {
            m_peeked = Read();
            m_hasPeeked = true;
        }
        return m_peeked;
    }

    Token Next()
    {
        Peek();
        m_hasPeeked = false;
        return m_peeked;
    }

private:
    static bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
    // Punctuation and quotes end a bare word without a blank, so a=b gives three tokens and a'b'
    // gives two.
    static bool EndsBareWord(wchar_t c) { return IsBlank(c) || c == L'{' || c == L'}' || c == L'=' || c == L'\''; }

    Token Read()
    {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) {
            // Lines are counted here and inside quoted text. A bare word cannot contain a line
            // break, as a blank ends it.
            if (m_text[m_pos] == L'\n')
                ++m_line;
            ++m_pos;
        }
        // Starts out as End, so reading past the end yields End again each time and the parser can
        // meet it safely at any depth.
        Token t;
        t.line = m_line;
        if (m_pos >= m_text.size())
            return t;
        const wchar_t c = m_text[m_pos];
        if (c == L'{' || c == L'}' || c == L'=') {
            t.kind = c == L'{' ? Token::Open : c == L'}' ? Token::Close : Token::Equals;
            ++m_pos;
            return t;
        }
        if (c == L'\'') {
            t.kind = Token::Quoted;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_text.size())
                    throw RegistryScriptError(t.line, "unterminated quoted text");
                const wchar_t q = m_text[m_pos++];
                if (q == L'\'') {
                    // A doubled quote stands for one quote: 'a''b' becomes a'b. Two quotes with
                    // nothing between them give an empty text.
                    if (m_pos < m_text.size() && m_text[m_pos] == L'\'') {
                        t.text += L'\'';
                        ++m_pos;
                        continue;
                    }
                    return t;
                }
                // Quoted text may run over several lines. Its token keeps the line of the opening
                // quote, which is also the line reported when the closing one is missing.
                if (q == L'\n')
                    ++m_line;
                t.text += q;
            }
        }
        t.kind = Token::Bare;
        // Takes at least one character, since blanks, punctuation and quotes were all dealt with
        // above; the lexer therefore always moves forward.
        while (m_pos < m_text.size() && !EndsBareWord(m_text[m_pos]))
            t.text += m_text[m_pos++];
        return t;
    }

    // A reference, so the text must outlive the lexer.
    const std::wstring& m_text;
    size_t m_pos = 0;
    int m_line = 1;
    bool m_hasPeeked = false;
    Token m_peeked;
};

// Each Parse method consumes exactly its own tokens and leaves the next one unread. They throw on
// the first mismatch, so no method has to hand back an error.
class Parser {
public:
    Parser(const std::wstring& text, const RegistryReplacements& replacements) : m_lexer(text), m_replacements(replacements) {}

    RegistryScript ParseScript()
    {
        RegistryScript script;
        // The same root may appear more than once; each appearance becomes its own entry, in
        // script order.
        while (m_lexer.Peek().kind != Token::End) {
            const Token t = m_lexer.Next();
            RegistryScriptRoot root;
            root.root = ParseRootName(t);
            Expect(Token::Open, "'{' after the root key");
            // No owner is given, which makes ParseBlock refuse values directly under a root.
            ParseBlock(root.keys, nullptr, 1);
            script.push_back(std::move(root));
        }
        return script;
    }

private:
    static RegistryRoot ParseRootName(const Token& t)
    {
        // Root names are compared as written, without replacement, and must not be quoted.
        if (t.kind == Token::Bare) {
            if (EqualsIgnoreCase(t.text, L"HKCR") || EqualsIgnoreCase(t.text, L"HKEY_CLASSES_ROOT"))
                return RegistryRoot::ClassesRoot;
            if (EqualsIgnoreCase(t.text, L"HKCU") || EqualsIgnoreCase(t.text, L"HKEY_CURRENT_USER"))
                return RegistryRoot::CurrentUser;
            if (EqualsIgnoreCase(t.text, L"HKLM") || EqualsIgnoreCase(t.text, L"HKEY_LOCAL_MACHINE"))
                return RegistryRoot::LocalMachine;
            if (EqualsIgnoreCase(t.text, L"HKU") || EqualsIgnoreCase(t.text, L"HKEY_USERS"))
                return RegistryRoot::Users;
        }
        throw RegistryScriptError(t.line, "expected a root key, found '" + ForMessage(t.text) + "'");
    }

    // Keys (and, inside a key, values) up to the closing brace.
    void ParseBlock(std::vector<RegistryScriptKey>& keys, RegistryScriptKey* owner, int depth)
    {
        for (;;) {
            const Token t = m_lexer.Next();
            if (t.kind == Token::Close)
                return;
            if (t.kind == Token::End)
                throw RegistryScriptError(t.line, "missing '}'");
            // A key that is really named val has to be quoted.
            if (t.kind == Token::Bare && EqualsIgnoreCase(t.text, L"val")) {
                if (!owner)
                    throw RegistryScriptError(t.line, "a value needs a key, not a root");
                ParseValue(*owner, t.line);
                continue;
            }
            // The key is complete, with its sub-keys, before it enters the vector. A reallocation
            // therefore cannot invalidate the owner pointer in use while its block is parsed.
            keys.push_back(ParseKey(t, depth));
        }
    }

    void ParseValue(RegistryScriptKey& owner, int line)
    {
        const std::wstring name = ParseWord("a value name");
        // Checked after replacement. An empty name would address the key's default value in the
        // registry.
        if (name.empty())
            throw RegistryScriptError(line, "empty value name");
        Expect(Token::Equals, "'=' after the value name");
        owner.values.emplace_back(name, ParseData());
    }

    // The first token has already been taken by ParseBlock and is either a flag word or the name
    // itself.
    RegistryScriptKey ParseKey(Token t, int depth)
    {
        RegistryScriptKey key;
        if (t.kind == Token::Bare) {
            if (EqualsIgnoreCase(t.text, L"NoRemove"))
                key.flag = RegistryScriptKey::NoRemove;
            else if (EqualsIgnoreCase(t.text, L"ForceRemove"))
                key.flag = RegistryScriptKey::ForceRemove;
            else if (EqualsIgnoreCase(t.text, L"Delete"))
                key.flag = RegistryScriptKey::Delete;
            // One flag at most is read; the word after it is the name even if it looks like a
            // flag, so NoRemove Delete is a NoRemove key named Delete.
            if (key.flag != RegistryScriptKey::Plain)
                t = m_lexer.Next();
        }
        key.name = WordOf(t, "a key name");
        if (key.name.empty())
            throw RegistryScriptError(t.line, "empty key name");
        // The name is tested after replacement, so a path inserted by a replacement is refused
        // too. The registry would read a backslash as several levels, while the script's flags
        // apply to a single key.
        if (key.name.find(L'\\') != std::wstring::npos)
            throw RegistryScriptError(t.line, "key name '" + ForMessage(key.name) + "' holds a backslash; nest the keys instead");
        const bool isDelete = key.flag == RegistryScriptKey::Delete;
        // The default value and the block are both optional, hence Peek: a token that is neither
        // '=' nor '{' belongs to whatever follows the key.
        if (m_lexer.Peek().kind == Token::Equals) {
            if (isDelete)
                throw RegistryScriptError(t.line, "a Delete key takes no value");
            m_lexer.Next();
            key.hasDefault = true;
            key.defaultValue = ParseData();
        }
        if (m_lexer.Peek().kind == Token::Open) {
            if (isDelete)
                throw RegistryScriptError(t.line, "a Delete key takes no block");
            // Keys directly under a root have depth 1, so a key at depth 31 may open a block and
            // one at depth 32 may not.
            if (depth >= kMaxDepth)
                throw RegistryScriptError(t.line, "keys nested too deeply");
            m_lexer.Next();
            ParseBlock(key.subkeys, &key, depth + 1);
        }
        return key;
    }

    RegistryScriptData ParseData()
    {
        // The type letter is taken as written, before replacement; the data after it may come from
        // a replacement.
        const Token kind = m_lexer.Next();
        RegistryScriptData data;
        if (kind.kind == Token::Bare && EqualsIgnoreCase(kind.text, L"s")) {
            data.kind = RegistryScriptData::String;
            data.text = ParseWord("a string");
            return data;
        }
        if (kind.kind == Token::Bare && EqualsIgnoreCase(kind.text, L"d")) {
            data.kind = RegistryScriptData::Dword;
            data.number = ParseNumber(ParseWord("a number"), kind.line);
            return data;
        }
        throw RegistryScriptError(kind.line, "expected s or d, found '" + ForMessage(kind.text) + "'");
    }

    static uint32_t ParseNumber(const std::wstring& text, int line)
    {
        size_t i = 0;
        unsigned base = 10;
        // Needs at least one digit after the prefix. A lone 0x is read as decimal and fails at the
        // x. 0x1F gives 1 * 16 + 15 = 31.
        if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
            base = 16;
            i = 2;
        }
        // Reached for empty text, for instance from '' or from an empty replacement.
        if (i >= text.size())
            throw RegistryScriptError(line, "empty number");
        uint64_t value = 0;
        for (; i < text.size(); ++i) {
            const wchar_t c = text[i];
            unsigned digit;
            if (c >= L'0' && c <= L'9')
                digit = c - L'0';
            else if (base == 16 && c >= L'a' && c <= L'f')
                digit = c - L'a' + 10;
            else if (base == 16 && c >= L'A' && c <= L'F')
                digit = c - L'A' + 10;
            else
                throw RegistryScriptError(line, "'" + ForMessage(text) + "' is not a number");
            value = value * base + digit;
            // Tested after each digit, so value is below 2^32 before the next multiplication and
            // the 64-bit sum cannot wrap, however long the text. 4294967295 passes and 4294967296
            // is refused.
            if (value > 0xFFFFFFFFull)
                throw RegistryScriptError(line, "'" + ForMessage(text) + "' does not fit 32 bits");
        }
        return static_cast<uint32_t>(value);
    }

    std::wstring ParseWord(const char* what) { return WordOf(m_lexer.Next(), what); }

    std::wstring WordOf(const Token& t, const char* what)
    {
        if (t.kind != Token::Bare && t.kind != Token::Quoted)
            throw RegistryScriptError(t.line, std::string("expected ") + what);
        // Names and data from the script all pass through here, so replacements work in quoted and
        // bare words alike.
        return Replace(t.text, t.line);
    }

    // Expands %NAME% and turns %% into a single percent sign. In 100%% the sign at index 3 finds
    // its partner at index 4, the name between them is empty, and the result is 100%.
    std::wstring Replace(const std::wstring& raw, int line) const
    {
        std::wstring out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != L'%') {
                out += raw[i];
                continue;
            }
            const size_t end = raw.find(L'%', i + 1);
            if (end == std::wstring::npos)
                throw RegistryScriptError(line, "unterminated replacement in '" + ForMessage(raw) + "'");
            const std::wstring name = raw.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out += L'%';
            } else {
                const auto found = m_replacements.find(name);
                if (found == m_replacements.end())
                    throw RegistryScriptError(line, "unknown replacement %" + ForMessage(name) + "%");
                // Appended to the output and not scanned again, so a percent sign inside a
                // replacement value stays as it is.
                out += found->second;
            }
            // Continues after the closing percent sign, once the loop has added one.
            i = end;
        }
        return out;
    }

    void Expect(Token::Kind kind, const char* what)
    {
        const Token t = m_lexer.Next();
        if (t.kind != kind)
            throw RegistryScriptError(t.line, std::string("expected ") + what);
    }

    Lexer m_lexer;
    // Held by reference; the caller's map must live as long as the parser.
    const RegistryReplacements& m_replacements;
};

void AppendCodePoint(std::wstring& out, uint32_t cp)
{
    // Where wchar_t has 16 bits, code points above U+FFFF need a surrogate pair. U+1F600 less
    // 0x10000 is 0xF600; its upper bits give 0xD83D and its lower ten bits 0xDE00.
    if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<wchar_t>(cp);
    }
}

}  // namespace

RegistryScriptError::RegistryScriptError(int line, const std::string& what)
    : std::runtime_error("registry script line " + std::to_string(line) + ": " + what), m_line(line)
{
}

std::wstring DecodeRegistryScript(const std::string& bytes)
{
    std::wstring out;
    size_t i = 0;
    // A leading byte order mark is skipped; left in, it would become part of the first word.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    while (i < bytes.size()) {
        // The lead byte sets the length of the sequence. 0xC0 and 0xC1 could start nothing but
        // overlong forms, and bytes above 0xF4 would exceed U+10FFFF, so both fall through to the
        // error.
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        int extra;
        uint32_t cp;
        if (lead < 0x80) {
            extra = 0;
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            throw RegistryScriptError(0, "script text is not UTF-8 at byte " + std::to_string(i));
        }
        // The remaining count includes the lead byte, so it must exceed extra. With two bytes left
        // and two continuation bytes needed, the text is cut short.
        if (bytes.size() - i <= static_cast<size_t>(extra))
            throw RegistryScriptError(0, "script text ends inside a UTF-8 sequence");
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                throw RegistryScriptError(0, "script text is not UTF-8 at byte " + std::to_string(i + k));
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        // Two-byte forms need no test here, as a lead of 0xC2 or more already means at least
        // U+0080. Surrogates are refused because UTF-8 does not encode them.
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw RegistryScriptError(0, "script text is not UTF-8 at byte " + std::to_string(i));
        // The registrar passes names and strings on as NUL-terminated text, so an embedded NUL
        // would silently cut them off.
        if (cp == 0)
            throw RegistryScriptError(0, "script text holds a NUL at byte " + std::to_string(i));
        AppendCodePoint(out, cp);
        i += extra + 1;
    }
    return out;
}

RegistryScript ParseRegistryScript(const std::wstring& text, const RegistryReplacements& replacements)
{
    // The parser lives just for this expression, so its references to text and replacements stay
    // valid; the returned script owns its strings.
    return Parser(text, replacements).ParseScript();
}

}  // namespace lumivale
