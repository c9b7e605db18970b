/*
 * Makes the decisions of a folder scan and leaves the scanning to the caller: which folders to
 * pass over, how a scanned mail is keyed, where a mail lies in the window, and when an idle scan
 * may run. Nothing is remembered between calls. DecideIdleTick hands back the count it used but
 * never raises it, so the caller must carry it from tick to tick.
 */
#include "MailScan.h"

#include <cstdio>

namespace lumivale {
namespace mail {

bool IsExcludedFolderName(const std::wstring& name)
{
    for (const wchar_t* excluded :
         {L"Drafts", L"Outbox", L"Search Folders", L"Archive Folders", L"All Public Folders", L"Public Folders"})
        if (name == excluded)
            return true;
    return false;
}

std::wstring ScannedSetKey(const std::wstring& entryId, int year, int month, int day, int hour, int minute, int second)
{
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::wstring();
    wchar_t text[16];
    // The fields take 4 + 5 x 2 = 14 digits, which with the terminator fit the 16 characters.
    // Fixed widths keep different times from giving the same digits.
    std::swprintf(text, sizeof text / sizeof text[0], L"%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
    return entryId + text;
}

ScanStep ClassifyModification(double modified, double lst1, double lst2)
{
    // Both ends of the window belong to it: a mail changed exactly at lst1 or lst2 is checked.
    if (modified > lst2)
        return ScanStep::Skip;
    if (lst1 <= modified)
        return ScanStep::Check;
    return ScanStep::Stop;
}

bool IdleBeyond(uint32_t idle, int scanCount, uint32_t interval, uint32_t wait)
{
    const uint64_t count = scanCount > 0 ? static_cast<uint64_t>(scanCount) : 0;
    // Each scan already run pushes the next one further out. With a count of 2, an interval of
    // 60000 and a wait of 30000, the idle time must exceed 150000. A negative count is taken as 0.
    return idle > count * interval + wait;
}

IdleTick DecideIdleTick(int scanCount, uint32_t idle, uint32_t interval, uint32_t wait)
{
    IdleTick tick;
    tick.scanCount = scanCount;
    // Only a series that has begun can be broken off. Once the count is 0 the test below needs
    // idle > wait, which is false here, so userBack and scan are never both true.
    if (scanCount >= 1 && idle <= wait) {
        tick.userBack = true;
        tick.scanCount = 0;
    }
    tick.scan = IdleBeyond(idle, tick.scanCount, interval, wait);
    return tick;
}

}  // namespace mail
}  // namespace lumivale
