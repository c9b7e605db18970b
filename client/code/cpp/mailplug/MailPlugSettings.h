// The e-mail add-in's settings in ai.config: its own accessors of the file (strings, integers, the
// monitored-folder scope) and the text rules of its values, which are kept free of system calls.
#pragma once

#include <cstdint>
#include <string>

namespace lumivale {

// Each accessor opens ai.config of the data folder by itself; any failure of the file is the
// failure result, and nothing is logged.
// True with the value copied when the key is there and its value is shorter than `capacity`.
bool ReadAiConfigString(wchar_t* buffer, int capacity, const wchar_t* key);
// An empty key or value writes nothing and answers true. A missing file is a failure.
bool WriteAiConfigString(const wchar_t* key, const wchar_t* value);
// The value's leading decimal digits (none: 0); false for an empty key, an absent or empty value,
// a failure, or a negative number (which is stored all the same).
bool ReadAiConfigInt(const wchar_t* key, int& value);
// An empty key is a failure.
bool WriteAiConfigInt(const wchar_t* key, int value);
// ReadAiConfigString and WriteAiConfigString of "monitoredfolder.scope".
bool ReadScopeSetting(wchar_t* buffer, int capacity);
bool WriteScopeSetting(const wchar_t* text);

// The monitored-folder scope and its texts, compared without regard to case.
enum MonitoredFolderScope { ScopeInboxOnly = 0, ScopeMailboxOnly = 1, ScopeAll = 2 };
bool ScopeFromText(const wchar_t* text, int& scope);
// Null for a value that is no scope.
const wchar_t* ScopeText(int scope);

// The text of "lastscan.datetime": month/day/year hour:minute:second, unpadded, four-digit year
// ("7/4/2005 13:5:9"). It is read back by the same rule, never through the user's locale.
struct ScanTime {
    int year, month, day, hour, minute, second;
};
std::wstring FormatScanTime(const ScanTime& time);
// False for anything but that shape with a real calendar date (years 100 to 9999) and time; blanks
// around the text are allowed, and the time may be left out (midnight).
bool ParseScanTime(const std::wstring& text, ScanTime& time);

// An interval setting kept in seconds in ai.config and in milliseconds in memory; the
// milliseconds stop at the largest 32-bit value instead of wrapping round.
uint32_t SecondsToMilliseconds(int seconds);

}  // namespace lumivale
