// The settings table and the .properties text rules, free of file and system calls so the parser
// also builds on the host for fuzzing. PropertiesFile adds loading and saving.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumivale {

// The only exception of the settings files: a short wide message, thrown by value.
class PropertiesException {
public:
    explicit PropertiesException(const wchar_t* message);
    const wchar_t* Text() const { return m_message; }

private:
    wchar_t m_message[128];
};

class PropertiesTable {
public:
    static const int MaxEntries = 50;
    static const size_t MaxTextUnits = 4096;

    // Index of the entry whose key equals `key` unit for unit, else -1.
    int Find(const std::wstring& key) const;
    const wchar_t* Get(const std::wstring& key) const;
    const wchar_t* GetOrDefault(const std::wstring& key, const wchar_t* def) const;
    // An existing key keeps its place; a new one goes to the end. Throws "Too many properties".
    void Set(const std::wstring& key, const std::wstring& value);

    int Count() const { return static_cast<int>(m_entries.size()); }
    const std::pair<std::wstring, std::wstring>& Entry(int i) const { return m_entries[i]; }

    // Adds the entries of a text (each byte already widened to one unit).
    void Parse(const std::wstring& text);
    // The text a save writes: optional "#comment" line, then escaped entries, CR LF line ends.
    // Throws "out of buffer space" when it exceeds MaxTextUnits.
    std::wstring Format(const wchar_t* comment) const;

    static std::wstring Escape(const std::wstring& text, bool isKey);

private:
    void ParseLine(const std::wstring& line);
    std::vector<std::pair<std::wstring, std::wstring>> m_entries;
};

}  // namespace lumivale
