#include "Registration.h"

#include "LauncherConstants.h"
#include "LauncherException.h"
#include "LauncherRules.h"
#include "LauncherSettings.h"
#include "UniqueResource.h"

namespace launcher {

namespace {

constexpr REGSAM kKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F
constexpr DWORD kMaxSubKeyName = 512;

lumivale::UniqueRegKey CreateKey(HKEY parent, const std::wstring& path)
{
    lumivale::UniqueRegKey key;
    if (::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        throw LauncherException(kCreateKeyFailedFormat, path);
    return key;
}

std::wstring LowerCase(std::wstring text)
{
    if (!text.empty())
        ::CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

void Register(const std::wstring& keyPath)
{
    const lumivale::UniqueRegKey classKey = CreateKey(HKEY_CLASSES_ROOT, keyPath);
    // Quoted, so that a path with blanks cannot be read as a shorter program's path.
    const std::wstring command = L"\"" + ExecutablePath() + L"\"";
    const lumivale::UniqueRegKey serverKey = CreateKey(classKey.get(), kLocalServer32);
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    if (::RegSetValueExW(serverKey.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes) !=
        ERROR_SUCCESS)
        throw LauncherException(kSetValueFailed);
}

}  // namespace

void deleteKeyTree(HKEY parent, const std::wstring& name, DeleteKeyFunction deleteKey)
{
    {
        const lumivale::UniqueRegKey key = CreateKey(parent, name);
        for (;;) {
            wchar_t subKey[kMaxSubKeyName];
            DWORD length = kMaxSubKeyName;
            if (::RegEnumKeyExW(key.get(), 0, subKey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            // A sub-key that stays (the delete failed) would come first again for ever.
            deleteKeyTree(key.get(), std::wstring(subKey, length), deleteKey);
        }
    }
    if (deleteKey(parent, name.c_str()) != ERROR_SUCCESS)
        throw LauncherException(kDeleteKeyFailedFormat, name);
}

void registerLocalServer(const LauncherSettings& settings, bool doRegister)
{
    const std::wstring guid = settings.Lookup(kLocalServerGuid);
    if (guid.empty())
        throw LauncherException(kNoGuid);
    // Anything but a class id could name CLSID itself or another key for the tree delete.
    if (!IsClassIdInBraces(guid))
        throw LauncherException(kMalformedGuidFormat, guid);
    const std::wstring keyPath = kClsidKey + guid;
    if (doRegister)
        Register(keyPath);
    else
        deleteKeyTree(HKEY_CLASSES_ROOT, keyPath);
}

bool handleRegistration(const std::wstring& commandLine, const LauncherSettings& settings)
{
    const std::wstring lower = LowerCase(commandLine);
    if (lower.find(kRegServerSwitch) != std::wstring::npos)
        registerLocalServer(settings, true);
    else if (lower.find(kUnregServerSwitch) != std::wstring::npos)
        registerLocalServer(settings, false);
    else
        return false;
    return true;
}

}  // namespace launcher
