// The registrar: runs registry scripts (RegistryScript.h) against the registry, for registration or
// for removal. Scripts usually come from the module's resources of type "REGISTRY".
//
//   HRESULT hr = RunRegistryScriptResource(module, 101, {{L"APPID", appId}, {L"MODULE", path}}, true);
//
// Registration, key by key in script order:
//   - Delete: the key and everything below it are removed (an absent key is fine); nothing else.
//   - ForceRemove: the key and everything below it are removed, then the key is made afresh.
//   - other keys are created or opened; then the default value, the named values and the sub-keys
//     are written. Strings are REG_SZ, numbers REG_DWORD.
//   A registration that fails half way removes again what the same script owns (the removal rules
//   below), so no half-registered server is left; the first error is returned.
// Removal, depth first; a key that is not there is skipped with all below it:
//   - Delete keys: nothing.
//   - ForceRemove: the key and everything below it are removed.
//   - NoRemove: the key and its default value stay; its sub-keys follow these rules, and the named
//     values the script lists are deleted.
//   - a key to which the script gives content (a default or named values) is removed once it has no
//     sub-keys left; while others' sub-keys remain, only the values the script lists are deleted.
//   - a key that the script only passes through (no content of its own, such as Software or
//     Addins) is removed only when it is left with no sub-keys and no values, so a sibling's key
//     and everything it lives in survive.
//   Removal goes on past failures and returns the first one.
// Errors are HRESULTs: registry failures as HRESULT_FROM_WIN32, a script that does not parse as
// HRESULT_FROM_WIN32(ERROR_BAD_FORMAT) (the parser's text is logged).
#pragma once

#include <windows.h>

#include <string>

#include "RegistryScript.h"

namespace lumivale {

HRESULT RunRegistryScript(const RegistryScript& script, bool doRegister);
HRESULT RunRegistryScriptText(const std::string& utf8, const RegistryReplacements& replacements, bool doRegister);
// Resource `id` of type "REGISTRY" in `module`.
HRESULT RunRegistryScriptResource(HMODULE module, UINT id, const RegistryReplacements& replacements, bool doRegister);

// The bytes of a module resource; the Win32 error as HRESULT when it is missing.
HRESULT LoadResourceBytes(HMODULE module, const wchar_t* type, UINT id, std::string& bytes);

// The registry's text form of a GUID: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case.
std::wstring GuidText(const GUID& guid);

}  // namespace lumivale
