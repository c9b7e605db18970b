// The Java application's data folder and the few settings the native code reads and writes.
// Every reader falls back to its default when a file is missing, locked or malformed; the native
// code never creates these files.
#pragma once

#include <string>

namespace lumivale {

// Profile folder + "\Application Data\Lumivale\data\" + fileName (null or empty: "ais.config").
bool GetConfigFilePath(wchar_t* buffer, int size, const wchar_t* fileName);

std::wstring ReadUserId();
bool ReadUserIdA(char* buffer, int size);
bool HasUserId();

bool ReadUserPrefBool(const wchar_t* key, bool def);
bool TrackFilesOnFirstSave();
bool ReadToolbarRefreshPref();
bool ReadAiConfigBool(const wchar_t* key, bool& value);

// False when the value could not be written (no file, or the file could not be saved).
bool WritePrefBool(const wchar_t* fileName, const wchar_t* key, bool value);
bool WriteAiConfigBool(const wchar_t* key, bool value);
bool WriteUserPrefBool(const wchar_t* key, bool value);

// The integration server's port from ais.config; a port outside 1..65535 reads as 0.
bool ReadPortNumber(int& port);

extern const wchar_t* const AiConfigFileName;
extern const wchar_t* const AisConfigFileName;
extern const wchar_t* const UserPrefsFileName;
extern const wchar_t* const DirectoryLockFileName;

}  // namespace lumivale
