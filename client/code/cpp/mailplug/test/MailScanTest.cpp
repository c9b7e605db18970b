// The scans' rules: excluded folders, the scanned set's key, the scan window, the idle series.
#include <gtest/gtest.h>

#include "MailScan.h"

using namespace lumivale::mail;

TEST(MailScan, ExcludedFolderNamesAreWholeAndCaseSensitive)
{
    for (const wchar_t* name : {L"Drafts", L"Outbox", L"Search Folders", L"Archive Folders", L"All Public Folders", L"Public Folders"})
        EXPECT_TRUE(IsExcludedFolderName(name)) << name;
    for (const wchar_t* name : {L"drafts", L"Drafts ", L"My Drafts", L"Inbox", L"Sent Items", L"Deleted Items", L"Public", L""})
        EXPECT_FALSE(IsExcludedFolderName(name)) << name;
}

TEST(MailScan, ScannedSetKeyIsTheEntryIdAndTheTime)
{
    EXPECT_EQ(ScannedSetKey(L"00AB", 2005, 7, 4, 13, 5, 9), L"00AB20050704130509");
    EXPECT_EQ(ScannedSetKey(L"00AB", 2005, 7, 4, 13, 5, 10), L"00AB20050704130510") << "a changed mail gets a new key";
    EXPECT_EQ(ScannedSetKey(L"", 1999, 12, 31, 23, 59, 59), L"19991231235959");
    EXPECT_EQ(ScannedSetKey(L"00AB", 2005, 13, 4, 13, 5, 9), L"");
    EXPECT_EQ(ScannedSetKey(L"00AB", 10000, 1, 1, 0, 0, 0), L"");
}

TEST(MailScan, ModificationTimeAgainstTheWindow)
{
    const double lst1 = 100.0, lst2 = 200.0;
    struct Case {
        double modified;
        ScanStep step;
    } cases[] = {
        {200.5, ScanStep::Skip},  // changed after the scan began
        {200.0, ScanStep::Check}, {150.0, ScanStep::Check}, {100.0, ScanStep::Check},
        {99.99, ScanStep::Stop},  // older than the last completed scan
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyModification(c.modified, lst1, lst2), c.step) << c.modified;
}

TEST(MailScan, IdleSeriesWithTheDefaultTimes)
{
    const uint32_t wait = 120000, interval = 1800000;
    struct Case {
        int count;
        uint32_t idle;
        bool userBack, scan;
        int countAfter;
    } cases[] = {
        {0, 120000, false, false, 0},  // not yet more than 120 s
        {0, 120001, false, true, 0},   // first scan
        {1, 1920000, false, false, 1},
        {1, 1920001, false, true, 1},  // second scan after more than 1920 s
        {2, 3720001, false, true, 2},
        {1, 120000, true, false, 0},   // the user was back: the series starts again
        {3, 5000, true, false, 0},
        {1, 0xFFFFFFFFu, false, true, 1},
        {3000, 0xFFFFFFFFu, false, false, 3000},  // count x interval passes 32 bits: no wrap to a scan
    };
    for (const Case& c : cases) {
        const IdleTick tick = DecideIdleTick(c.count, c.idle, interval, wait);
        EXPECT_EQ(tick.userBack, c.userBack) << c.count << " " << c.idle;
        EXPECT_EQ(tick.scan, c.scan) << c.count << " " << c.idle;
        EXPECT_EQ(tick.scanCount, c.countAfter) << c.count << " " << c.idle;
    }
    EXPECT_TRUE(IdleBeyond(120001, 0, interval, wait));
    EXPECT_FALSE(IdleBeyond(120000, 0, interval, wait));
}
