/*
 * Applies a parsed registry script to the registry, or takes it back out. The entry points build
 * on each other: a resource is loaded as bytes, the bytes are decoded and parsed, and the script
 * is walked recursively by RegisterKey or RemoveKey. Both walks report into a RunResult, which
 * logs each failure and keeps the first. Registration stops going deeper after a failure and is
 * then undone by a removal run, while removal carries on past failures.
 */
#include "Registrar.h"

#include <shlwapi.h>

#include "BoundaryGuard.h"
#include "Logger.h"
#include "UniqueResource.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

// These are predefined handles, which need no opening or closing. A value outside the enum gives
// null, and the registry call made with it then fails.
HKEY RootHandle(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::Users: return HKEY_USERS;
    }
    return nullptr;
}

const wchar_t* RootName(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::ClassesRoot: return L"HKCR";
    case RegistryRoot::CurrentUser: return L"HKCU";
    case RegistryRoot::LocalMachine: return L"HKLM";
    case RegistryRoot::Users: return L"HKU";
    }
    return L"?";
}

// Removal treats a missing key or value as already done, so it can be repeated without errors.
bool IsAbsent(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Keeps the first failure of a run and logs each one with the key it concerns.
class RunResult {
public:
    void Note(LONG error, const std::wstring& path, const wchar_t* what)
    {
        if (error == ERROR_SUCCESS)
            return;
        logger->Error(L"Registry script could not %1 %2 (error %3!d!)", what, path, error);
        // Later errors are logged but leave the result alone. Access denied, Win32 error 5,
        // becomes 0x80070005.
        if (SUCCEEDED(m_hr))
            m_hr = HRESULT_FROM_WIN32(error);
    }
    bool Failed() const { return FAILED(m_hr); }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr = S_OK;
};

// An empty name writes the key's default value.
LONG WriteData(HKEY key, const std::wstring& name, const RegistryScriptData& data)
{
    if (data.kind == RegistryScriptData::Dword) {
        const DWORD number = data.number;
        return ::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    // REG_SZ data is counted in bytes and includes the terminating NUL: "abc" takes (3 + 1) * 2 =
    // 8 bytes.
    const DWORD bytes = static_cast<DWORD>((data.text.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.text.c_str()), bytes);
}

LONG DeleteTree(HKEY parent, const std::wstring& name)
{
    // SHDeleteKeyW removes the sub-keys as well; RegDeleteKeyW refuses a key that still has some.
    const LONG error = static_cast<LONG>(::SHDeleteKeyW(parent, name.c_str()));
    return IsAbsent(error) ? ERROR_SUCCESS : error;
}

LONG DeleteValue(HKEY key, const std::wstring& name)
{
    const LONG error = ::RegDeleteValueW(key, name.c_str());
    return IsAbsent(error) ? ERROR_SUCCESS : error;
}

// Entered while no failure is recorded: Run and the sub-key loop both check before going on. A
// failure seen in here therefore comes from this key or from those below it.
void RegisterKey(HKEY parent, const RegistryScriptKey& key, const std::wstring& parentPath, RunResult& result)
{
    const std::wstring path = parentPath + L"\\" + key.name;
    if (key.flag == RegistryScriptKey::Delete || key.flag == RegistryScriptKey::ForceRemove) {
        result.Note(DeleteTree(parent, key.name), path, L"delete");
        // ForceRemove goes on to create the key once the old tree is gone. If the delete failed,
        // creating would just open the old key with its stale content.
        if (key.flag == RegistryScriptKey::Delete || result.Failed())
            return;
    }
    UniqueRegKey handle;
    // Opens the key when it exists and creates it otherwise. The handle stays open as the parent
    // for the sub-keys and is closed on return.
    const LONG created = ::RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, handle.put(), nullptr);
    result.Note(created, path, L"create");
    if (created != ERROR_SUCCESS)
        return;
    if (key.hasDefault)
        result.Note(WriteData(handle.get(), std::wstring(), key.defaultValue), path, L"set the default value of");
    // A value that fails does not stop the other values of this key, so all of them are tried and
    // logged; the sub-keys are then left out.
    for (const auto& value : key.values)
        result.Note(WriteData(handle.get(), value.first, value.second), path + L" @" + value.first, L"set");
    for (const RegistryScriptKey& sub : key.subkeys) {
        if (result.Failed())
            return;
        RegisterKey(handle.get(), sub, path, result);
    }
}

void RemoveKey(HKEY parent, const RegistryScriptKey& key, const std::wstring& parentPath, RunResult& result)
{
    const std::wstring path = parentPath + L"\\" + key.name;
    // What a Delete key removed at registration was not saved, so there is nothing to put back.
    if (key.flag == RegistryScriptKey::Delete)
        return;
    if (key.flag == RegistryScriptKey::ForceRemove) {
        result.Note(DeleteTree(parent, key.name), path, L"delete");
        return;
    }
    UniqueRegKey handle;
    const LONG opened = ::RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, handle.put());
    if (IsAbsent(opened))
        return;
    result.Note(opened, path, L"open");
    if (opened != ERROR_SUCCESS)
        return;
    // Sub-keys go first, so that the count taken below no longer includes those that were removed.
    for (const RegistryScriptKey& sub : key.subkeys)
        RemoveKey(handle.get(), sub, path, result);
    // This happens for NoRemove keys too, before their early return; their default value is left
    // alone.
    for (const auto& value : key.values)
        result.Note(DeleteValue(handle.get(), value.first), path + L" @" + value.first, L"delete");
    if (key.flag == RegistryScriptKey::NoRemove)
        return;

    DWORD subkeys = 0, values = 0;
    // Counted after the deletions above, so what remains belongs to others, could not be deleted,
    // or is the default value.
    const LONG queried = ::RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                            nullptr, nullptr, nullptr);
    result.Note(queried, path, L"query");
    if (queried != ERROR_SUCCESS)
        return;
    const bool owned = key.HasContent();
    // A key with content of its own goes even if foreign values are left in it, as long as it has
    // no sub-keys. A key that is merely passed through must be empty: with no sub-keys and one
    // value it stays.
    if (subkeys == 0 && (owned || values == 0)) {
        // Closed before the delete, because Windows keeps a deleted key around until its last open
        // handle is closed.
        handle.reset();
        const LONG deleted = ::RegDeleteKeyW(parent, key.name.c_str());
        result.Note(IsAbsent(deleted) ? ERROR_SUCCESS : deleted, path, L"delete");
    } else if (owned && key.hasDefault) {
        // The key stays for the sake of its remaining sub-keys. Its named values are already gone,
        // which leaves the default value to remove.
        result.Note(DeleteValue(handle.get(), std::wstring()), path, L"delete the default value of");
    }
}

void Run(const RegistryScript& script, bool doRegister, RunResult& result)
{
    for (const RegistryScriptRoot& root : script) {
        for (const RegistryScriptKey& key : root.keys) {
            if (doRegister) {
                RegisterKey(RootHandle(root.root), key, RootName(root.root), result);
                // Stops at the first key that failed, so that the caller can undo; removal has no
                // such check.
                if (result.Failed())
                    return;
            } else {
                RemoveKey(RootHandle(root.root), key, RootName(root.root), result);
            }
        }
    }
}

}  // namespace

HRESULT RunRegistryScript(const RegistryScript& script, bool doRegister)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        RunResult result;
        Run(script, doRegister, result);
        if (doRegister && result.Failed()) {
            // Take back what this script made so far; the registration error is what counts.
            RunResult undo;
            // An ordinary removal over the whole script, in which absent keys are skipped. It has
            // its own RunResult, so its failures are logged without replacing the error returned.
            Run(script, false, undo);
        }
        return result.Result();
    });
}

HRESULT RunRegistryScriptText(const std::string& utf8, const RegistryReplacements& replacements, bool doRegister)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        RegistryScript script;
        try {
            // The whole text is decoded and parsed before the registry is touched, so a malformed
            // script changes nothing.
            script = ParseRegistryScript(DecodeRegistryScript(utf8), replacements);
        } catch (const RegistryScriptError& e) {
            // The message is passed as an insert and not as the format, so a percent sign quoted
            // from the script is not taken for a placeholder. It is narrow text, hence hs.
            logger->Error(L"%1!hs!", e.what());
            return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
        }
        return RunRegistryScript(script, doRegister);
    });
}

HRESULT LoadResourceBytes(HMODULE module, const wchar_t* type, UINT id, std::string& bytes)
{
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found)
        return HRESULT_FROM_WIN32(::GetLastError());
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data)
        return HRESULT_FROM_WIN32(::GetLastError());
    // The bytes are copied out, so the caller does not depend on the module staying loaded. On
    // failure the string is left unchanged. Resource memory belongs to the module and needs no
    // release here.
    bytes.assign(static_cast<const char*>(data), ::SizeofResource(module, found));
    return S_OK;
}

HRESULT RunRegistryScriptResource(HMODULE module, UINT id, const RegistryReplacements& replacements, bool doRegister)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        std::string bytes;
        const HRESULT hr = LoadResourceBytes(module, L"REGISTRY", id, bytes);
        if (FAILED(hr)) {
            logger->Error(L"Registry script %1!d! is not in the module (0x%2!08X!)", id, hr);
            return hr;
        }
        return RunRegistryScriptText(bytes, replacements, doRegister);
    });
}

std::wstring GuidText(const GUID& guid)
{
    // The text form has 38 characters with its braces, 39 with the NUL, so 40 is enough and the
    // call cannot run short.
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace lumivale
