// The folder scans' rules, free of Outlook and COM so that they build on the host: which folders
// are never watched or scanned, the scanned set's key, where a mail's modification time puts it
// against the scan window [LST1, LST2], and the idle-time arithmetic of the idle scan series.
#pragma once

#include <cstdint>
#include <string>

namespace lumivale {
namespace mail {

// "Drafts", "Outbox", "Search Folders", "Archive Folders", "All Public Folders" and "Public
// Folders": exact, whole, case-sensitive names.
bool IsExcludedFolderName(const std::wstring& name);

// The scanned set's key: the entry id followed by the modification time as "%Y%m%d%H%M%S"; empty
// when a field is out of its range (such a time cannot be told apart from another).
std::wstring ScannedSetKey(const std::wstring& entryId, int year, int month, int day, int hour, int minute, int second);

// A mail in a folder sorted newest first, against the window [lst1, lst2] (OLE dates).
enum class ScanStep {
    Skip,   // changed after this scan started: the next scan sees it
    Check,  // in the window
    Stop,   // older than the last completed scan, and so is the rest of the folder
};
ScanStep ClassifyModification(double modified, double lst1, double lst2);

// Idle times in milliseconds. The user counts as still idle while the idle time passes
// count x interval + wait (in 64 bits: the sum never wraps).
bool IdleBeyond(uint32_t idle, int scanCount, uint32_t interval, uint32_t wait);

// One tick of the idle timer: whether the user came back (the series starts again at 0) and
// whether a scan runs now.
struct IdleTick {
    bool userBack = false;
    bool scan = false;
    int scanCount = 0;  // the count to decide with (0 after the user came back)
};
IdleTick DecideIdleTick(int scanCount, uint32_t idle, uint32_t interval, uint32_t wait);

}  // namespace mail
}  // namespace lumivale
