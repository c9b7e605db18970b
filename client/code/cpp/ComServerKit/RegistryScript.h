// The registrar's script language, parsed into a tree. Pure logic over text (no Windows calls), so
// it also builds on the host; Registrar.h applies the tree to the registry.
//
//   HKCR
//   {
//       NoRemove AppID
//       {
//           '%APPID%' = s 'TextPlug'
//           'TextPlug.DLL'
//           {
//               val AppID = s '%APPID%'
//           }
//       }
//   }
//
// Grammar:
//   script := { root '{' { key } '}' }
//   root   := HKCR | HKCU | HKLM | HKU  (or HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, ...)
//   key    := [NoRemove | ForceRemove | Delete] name ['=' data] ['{' { key | value } '}']
//   value  := val name '=' data
//   data   := s text | d number          (number: decimal or 0x hex, 32 bits; may be quoted)
// Keywords and root names are case-insensitive bare words. A name or text is a bare word (no
// blanks, braces, '=' or quotes) or is quoted with single quotes, '' standing for one quote; a
// quoted word is never a keyword. A key name is one key: no backslash. Delete takes no data and no
// block. %NAME% inside a word is replaced from the replacement table (names match exactly, %% is
// one percent sign); an unknown name is an error. Words are split before replacement, so a
// replaced path holding quotes, blanks or braces stays one word.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumivale {

using RegistryReplacements = std::map<std::wstring, std::wstring>;

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users };

struct RegistryScriptData {
    enum Kind { String, Dword };
    Kind kind = String;
    std::wstring text;    // String
    uint32_t number = 0;  // Dword
};

struct RegistryScriptKey {
    enum Flag { Plain, NoRemove, ForceRemove, Delete };
    Flag flag = Plain;
    std::wstring name;
    bool hasDefault = false;
    RegistryScriptData defaultValue;
    std::vector<std::pair<std::wstring, RegistryScriptData>> values;
    std::vector<RegistryScriptKey> subkeys;

    // Whether the script gives the key anything of its own (a default or named values), as opposed
    // to a key that is only on the path to others.
    bool HasContent() const { return hasDefault || !values.empty(); }
};

struct RegistryScriptRoot {
    RegistryRoot root = RegistryRoot::ClassesRoot;
    std::vector<RegistryScriptKey> keys;
};

using RegistryScript = std::vector<RegistryScriptRoot>;

// A script that cannot be parsed: "registry script line N: what".
class RegistryScriptError : public std::runtime_error {
public:
    RegistryScriptError(int line, const std::string& what);
    int Line() const { return m_line; }

private:
    int m_line;
};

// Decodes script bytes as UTF-8 (a leading byte-order mark is skipped); invalid sequences throw.
std::wstring DecodeRegistryScript(const std::string& bytes);

// Parses the text, replacing %NAME% from the table; throws RegistryScriptError.
RegistryScript ParseRegistryScript(const std::wstring& text, const RegistryReplacements& replacements);

}  // namespace lumivale
