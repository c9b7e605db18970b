// Registry scripts from arbitrary bytes: decoding and parsing either succeed or throw
// RegistryScriptError, within bounded depth; a script that parses, written out again with every
// word quoted, parses back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RegistryScript.h"

using namespace lumivale;

namespace {

// Unlike assert, this also stops the process in builds with NDEBUG, and the fuzzer records the
// abort as a failing input.
void Require(bool ok)
{
    if (!ok)
        std::abort();
}

// A quoted word: quotes doubled, percent signs doubled so nothing is replaced a second time.
std::wstring Quoted(const std::wstring& word)
{
    // The word a'b%c becomes 'a''b%%c', which parses back to a'b%c. An empty word becomes two
    // quotes and so stays a word.
    std::wstring out = L"'";
    for (wchar_t c : word) {
        if (c == L'\'')
            out += L"''";
        else if (c == L'%')
            out += L"%%";
        else
            out += c;
    }
    return out + L"'";
}

std::wstring Data(const RegistryScriptData& d)
{
    return d.kind == RegistryScriptData::String ? L"s " + Quoted(d.text) : L"d " + std::to_wstring(d.number);
}

void WriteKey(const RegistryScriptKey& key, std::wstring& out)
{
    // Indexed by RegistryScriptKey::Flag, so the order must follow that enum. The trailing blank
    // separates the keyword from the quoted name.
    static const wchar_t* const flags[] = {L"", L"NoRemove ", L"ForceRemove ", L"Delete "};
    out += flags[key.flag] + Quoted(key.name);
    if (key.hasDefault)
        out += L" = " + Data(key.defaultValue);
    // A key without children gets no braces. Delete depends on this, since the grammar allows it
    // no block.
    if (key.values.empty() && key.subkeys.empty()) {
        out += L"\n";
        return;
    }
    out += L"\n{\n";
    // Values go before subkeys. The tree holds them in separate lists, so how they were mixed in
    // the input is not recorded and cannot make the comparison fail.
    for (const auto& v : key.values)
        out += L"val " + Quoted(v.first) + L" = " + Data(v.second) + L"\n";
    for (const RegistryScriptKey& k : key.subkeys)
        WriteKey(k, out);
    out += L"}\n";
}

std::wstring Write(const RegistryScript& script)
{
    // Indexed by RegistryRoot, so the order must follow that enum.
    static const wchar_t* const roots[] = {L"HKCR", L"HKCU", L"HKLM", L"HKU"};
    std::wstring out;
    for (const RegistryScriptRoot& root : script) {
        out += std::wstring(roots[static_cast<int>(root.root)]) + L"\n{\n";
        for (const RegistryScriptKey& k : root.keys)
            WriteKey(k, out);
        out += L"}\n";
    }
    return out;
}

bool Same(const RegistryScriptData& a, const RegistryScriptData& b)
{
    // Only the member that the kind selects counts; the other one carries no meaning.
    return a.kind == b.kind && (a.kind == RegistryScriptData::String ? a.text == b.text : a.number == b.number);
}

bool Same(const RegistryScriptKey& a, const RegistryScriptKey& b)
{
    // Equal sizes are settled here first, so the loops below can index both keys with one counter.
    // The default value is compared only when both keys have one.
    if (a.flag != b.flag || a.name != b.name || a.hasDefault != b.hasDefault ||
        (a.hasDefault && !Same(a.defaultValue, b.defaultValue)) || a.values.size() != b.values.size() ||
        a.subkeys.size() != b.subkeys.size())
        return false;
    for (size_t i = 0; i < a.values.size(); ++i)
        if (a.values[i].first != b.values[i].first || !Same(a.values[i].second, b.values[i].second))
            return false;
    for (size_t i = 0; i < a.subkeys.size(); ++i)
        if (!Same(a.subkeys[i], b.subkeys[i]))
            return false;
    return true;
}

bool Same(const RegistryScript& a, const RegistryScript& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].root != b[i].root || a[i].keys.size() != b[i].keys.size())
            return false;
        for (size_t k = 0; k < a[i].keys.size(); ++k)
            if (!Same(a[i].keys[k], b[i].keys[k]))
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The MODULE path holds a quote, a blank and braces, so a replaced word exercises the rule
    // that words are split before replacement.
    const RegistryReplacements replacements = {{L"MODULE", L"C:\\a'b\\{m} x.dll"}, {L"APPID", L"{1}"}};
    RegistryScript script;
    try {
        const std::wstring text = DecodeRegistryScript(std::string(reinterpret_cast<const char*>(data), size));
        script = ParseRegistryScript(text, replacements);
    } catch (const RegistryScriptError&) {
        // Rejected input is a normal outcome. An exception of another type is not caught and ends
        // the run as a failure.
        return 0;
    }
    // This parse stands outside the try block on purpose of the check: written text that the
    // parser rejects throws out of here and counts as a failure, just like a tree that differs.
    Require(Same(script, ParseRegistryScript(Write(script), replacements)));
    return 0;
}
