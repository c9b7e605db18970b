/*
 * Builds paths into the data folder from environment variables and reads or changes single
 * settings there. Readers of the properties files go through ValueOf, which loads the file anew at
 * each call, so a change on disk is seen by the next read. Writers load the file, change one key
 * and save the whole. ReadPortNumber works apart from these and scans its file line by line as
 * plain text.
 */
#include "ConfigFiles.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "CodePageText.h"
#include "Logger.h"
#include "PropertiesFile.h"

namespace lumivale {

const wchar_t* const AiConfigFileName = L"ai.config";
const wchar_t* const AisConfigFileName = L"ais.config";
const wchar_t* const UserPrefsFileName = L"user_prefs.properties";
const wchar_t* const DirectoryLockFileName = L"LumivaleDirectoryLock";

namespace {

const wchar_t DataFolderTail[] = L"\\Application Data\\Lumivale\\data\\";

bool LoadDataFile(const wchar_t* fileName, PropertiesFile& file)
{
    wchar_t path[MAX_PATH];
    if (!GetConfigFilePath(path, MAX_PATH, fileName))
        return false;
    try {
        file.Load(path);
        return true;
    } catch (const PropertiesException&) {
        return false;
    }
}

// The caller supplies the PropertiesFile so that it is still alive while the returned pointer is
// used. Null stands for both an unreadable file and a missing key.
const wchar_t* ValueOf(const wchar_t* fileName, const wchar_t* key, PropertiesFile& file)
{
    return LoadDataFile(fileName, file) ? file.Get(key) : nullptr;
}

}  // namespace

bool GetConfigFilePath(wchar_t* buffer, int size, const wchar_t* fileName)
{
    if (!buffer || size <= 0)
        return false;
    std::wstring path;
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE")) {
        path = profile;
    } else if (const wchar_t* user = _wgetenv(L"USERNAME")) {
        path = std::wstring(L"C:\\Documents and Settings\\") + user;
    } else {
        return false;
    }
    path += DataFolderTail;
    path += (fileName && *fileName) ? fileName : AisConfigFileName;
    // The NUL counts too: a buffer of 260 takes a path of at most 259 characters. A longer path
    // fails and leaves the buffer untouched, since nothing is cut short.
    if (path.size() + 1 > static_cast<size_t>(size))
        return false;
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

std::wstring ReadUserId()
{
    PropertiesFile file;
    const wchar_t* v = ValueOf(AiConfigFileName, L"user.id", file);
    return v ? v : L"";
}

bool ReadUserIdA(char* buffer, int size)
{
    PropertiesFile file;
    const wchar_t* v = ValueOf(AiConfigFileName, L"user.id", file);
    if (!v || !buffer || size <= 0)
        return false;
    // A value that does not fit with its NUL fails.
    std::string narrow;
    if (!FromWide(CP_ACP, v, std::wcslen(v), narrow) || narrow.size() + 1 > static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return true;
}

bool HasUserId()
{
    // Room for 24 bytes and the NUL; a longer id makes ReadUserIdA fail and so counts as absent
    // here.
    char id[25];
    return ReadUserIdA(id, sizeof id) && id[0] != '\0';
}

bool ReadUserPrefBool(const wchar_t* key, bool def)
{
    PropertiesFile file;
    const wchar_t* v = key ? ValueOf(UserPrefsFileName, key, file) : nullptr;
    if (!v)
        return def;
    if (_wcsicmp(v, L"true") == 0)
        return true;
    if (_wcsicmp(v, L"false") == 0)
        return false;
    return def;
}

bool TrackFilesOnFirstSave() { return ReadUserPrefBool(L"track_files_on_first_save", true); }

bool ReadToolbarRefreshPref() { return ReadUserPrefBool(L"pref.compatibility.toolbar-refresh", true); }

bool ReadAiConfigBool(const wchar_t* key, bool& value)
{
    if (!key || !*key)
        return false;
    PropertiesFile file;
    const wchar_t* v = ValueOf(AiConfigFileName, key, file);
    if (!v)
        return false;
    // Unlike ReadUserPrefBool, a present value other than "true" reads as false. When the key or
    // file is missing, value keeps what the caller put in it.
    value = _wcsicmp(v, L"true") == 0;
    return true;
}

bool WritePrefBool(const wchar_t* fileName, const wchar_t* key, bool value)
{
    if (!key || !*key)
        return false;
    wchar_t path[MAX_PATH];
    if (!GetConfigFilePath(path, MAX_PATH, fileName))
        return false;
    try {
        PropertiesFile file;
        // Loading first keeps the file's other entries, because Save writes the whole set back. A
        // PropertiesException from loading, setting or saving ends in false.
        file.Load(path);
        file.Set(key, value ? L"true" : L"false");
        file.Save(path, nullptr);
        return true;
    } catch (const PropertiesException&) {
        return false;
    }
}

bool WriteAiConfigBool(const wchar_t* key, bool value) { return WritePrefBool(AiConfigFileName, key, value); }
bool WriteUserPrefBool(const wchar_t* key, bool value) { return WritePrefBool(UserPrefsFileName, key, value); }

bool ReadPortNumber(int& port)
{
    static Logger* const logger = Logger::GetInstance();
    wchar_t path[1000];
    if (!GetConfigFilePath(path, 1000, AisConfigFileName)) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path, L"rt"), &std::fclose);
    if (!file) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    // Set once the file is open, so earlier failures leave the caller's port alone. A file without
    // a port line still returns true, with port 0.
    port = 0;
    char line[1000];
    while (std::fgets(line, sizeof line, file.get())) {
        if (_strnicmp(line, "port=", 5) != 0)
            continue;
        long value = 0;
        // Reading stops at the first character that is not a digit, so "port=8080" and its line
        // end give 8080. With "port=70000" the value passes 65535 at the fifth digit and the loop
        // breaks, which also keeps a long digit string from overflowing; the range check then
        // stores 0.
        for (const char* p = line + 5; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + (*p - '0');
            if (value > 65535)
                break;  // out of range: refused like no port
        }
        port = (value >= 1 && value <= 65535) ? static_cast<int>(value) : 0;
        break;
    }
    logger->Debug(L"Get port number: %1!d!", port);
    return true;
}

}  // namespace lumivale
