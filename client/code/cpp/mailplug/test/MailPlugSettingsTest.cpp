// The e-mail add-in's settings: the text rules of "lastscan.datetime", the scope and the intervals,
// and the ai.config accessors against a real file in the data folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

#include "MailPlugSettings.h"
#include "TestSupport.h"

using namespace lumivale;

namespace {

// A text, whether it should be accepted, and the expected fields, which are compared only when it
// is accepted.
struct ParseCase {
    const wchar_t* text;
    bool ok;
    ScanTime time;
};

// The texts put the month first, while ScanTime lists the year first: "7/4/2005 13:5:9" is {2005,
// 7, 4, 13, 5, 9}.
const ParseCase kParseCases[] = {
    {L"7/4/2005 13:5:9", true, {2005, 7, 4, 13, 5, 9}},         // as the add-in writes it: month first, unpadded
    {L"12/31/1999 23:59:59", true, {1999, 12, 31, 23, 59, 59}},
    {L" 07/04/2005  13:05:09 ", true, {2005, 7, 4, 13, 5, 9}},  // padded and blanks around
    {L"2/29/2004 0:0:0", true, {2004, 2, 29, 0, 0, 0}},         // a leap day
    {L"1/1/1900 0:0:0", true, {1900, 1, 1, 0, 0, 0}},
    {L"7/4/2005", true, {2005, 7, 4, 0, 0, 0}},                 // no time: midnight
    {L"2/29/2005 0:0:0", false, {}},                            // no such day
    {L"13/4/2005 1:2:3", false, {}},                            // month 13 (a day-first text)
    {L"4.7.2005 13:05:09", false, {}},                          // another locale's form
    {L"7/4/2005 24:0:0", false, {}},
    {L"7/4/2005 13:5", false, {}},
    {L"7/4/2005 13:5:9 PM", false, {}},
    {L"7/4/20055 1:2:3", false, {}},
    {L"7/4/99 1:2:3", false, {}},                               // years below 100 are not the add-in's
    {L"", false, {}},
    {L"abc", false, {}},
};

bool Same(const ScanTime& a, const ScanTime& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

}  // namespace

// The text is read numerically whatever the thread's locale: a German locale would read 7/4 as
// the 7th of April through the system's date parser.
TEST(MailPlugSettings, LastScanTextIsReadTheSameUnderEveryLocale)
{
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    const LCID us = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
    // The locale belongs to the thread and would carry over into later tests. The loop uses EXPECT
    // only, so a failed case does not return early and skip restoring it.
    const LCID saved = ::GetThreadLocale();
    // Runs the whole table under both locales, which differ in whether day or month comes first in
    // a date.
    for (LCID locale : {us, german}) {
        ::SetThreadLocale(locale);
        for (const ParseCase& c : kParseCases) {
            ScanTime time = {};
            EXPECT_EQ(c.ok, ParseScanTime(c.text, time)) << std::string(c.text, c.text + wcslen(c.text)) << " locale " << locale;
            if (c.ok) {
                EXPECT_TRUE(Same(c.time, time)) << std::string(c.text, c.text + wcslen(c.text));
            }
        }
    }
    ::SetThreadLocale(saved);
}

// Only the first time has its exact text pinned. The others must merely survive being written and
// read, which the 2nd of January would not if one side put the day first.
TEST(MailPlugSettings, LastScanTextIsWrittenUnpaddedMonthFirstAndReadsBack)
{
    // The last entry covers midnight, where the three time fields are zero and must still be read
    // back.
    const ScanTime times[] = {{2005, 7, 4, 13, 5, 9}, {1999, 12, 31, 23, 59, 59}, {2026, 1, 2, 0, 0, 0}};
    EXPECT_EQ(L"7/4/2005 13:5:9", FormatScanTime(times[0]));
    for (const ScanTime& t : times) {
        ScanTime back = {};
        ASSERT_TRUE(ParseScanTime(FormatScanTime(t), back));
        EXPECT_TRUE(Same(t, back));
    }
}

TEST(MailPlugSettings, ScopeTextsAreComparedWithoutCase)
{
    struct {
        const wchar_t* text;
        bool known;
        int scope;
    } cases[] = {{L"InboxOnly", true, 0}, {L"mailboxonly", true, 1}, {L"ALL", true, 2}, {L"Everything", false, 7}, {L"", false, 7}};
    for (const auto& c : cases) {
        // 7 is no scope, so finding it unchanged after an unknown or empty text proves that the
        // caller's value is left alone on failure.
        int scope = 7;
        EXPECT_EQ(c.known, ScopeFromText(c.text, scope));
        EXPECT_EQ(c.scope, scope);
    }
    // The reverse lookup gives the canonical capitals, and a number past the last scope, 2, gives
    // null instead of a text.
    EXPECT_STREQ(L"MailboxOnly", ScopeText(1));
    EXPECT_EQ(nullptr, ScopeText(3));
}

TEST(MailPlugSettings, SecondsBecomeMillisecondsWithoutWrappingRound)
{
    EXPECT_EQ(120000u, SecondsToMilliseconds(120));
    EXPECT_EQ(0u, SecondsToMilliseconds(0));
    // The largest whole number of seconds that fits: 4294967 * 1000 = 4294967000, just under the
    // 32-bit limit of 4294967295. One second more must stop at the maximum, since a wrapped
    // interval would be very short.
    EXPECT_EQ(4294967000u, SecondsToMilliseconds(4294967));
    EXPECT_EQ(UINT32_MAX, SecondsToMilliseconds(4294968));  // 4294968000 would wrap to 704
    EXPECT_EQ(UINT32_MAX, SecondsToMilliseconds(INT32_MAX));
}

// Works on a real file in order: reads first, then writes that change it, then the same accessors
// after the file has been deleted.
TEST(MailPlugSettings, AccessorsReadAndWriteAiConfig)
{
    testsupport::DataFolder data;
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\nidletime.waittime=-5\r\nidletimescan.interval=abc\r\n"
                                         "monitoredfolder.maxnumber= 12x\r\nhuge=99999999999\r\nempty=\r\nname=0123456789\r\n"));
    // The result and the value are separate. "-5" is delivered although the call reports false,
    // "abc" reads as 0 and succeeds, " 12x" stops at the x and gives 12, and 99999999999 is held
    // at INT32_MAX. An empty value, an absent key and an empty key name leave the 77 set
    // beforehand.
    struct {
        const wchar_t* key;
        bool ok;
        int value;
    } ints[] = {{L"idletime.waittime", false, -5}, {L"idletimescan.interval", true, 0}, {L"monitoredfolder.maxnumber", true, 12},
                {L"huge", true, INT32_MAX}, {L"empty", false, 77}, {L"absent", false, 77}, {L"", false, 77}};
    for (const auto& c : ints) {
        int value = 77;
        EXPECT_EQ(c.ok, ReadAiConfigInt(c.key, value)) << std::string(c.key, c.key + wcslen(c.key));
        EXPECT_EQ(c.value, value) << std::string(c.key, c.key + wcslen(c.key));
    }

    // Room for the ten characters of "0123456789" and the terminator. With a capacity of 10 the
    // terminator no longer fits, and the read fails instead of cutting the value short.
    wchar_t buffer[11];
    EXPECT_TRUE(ReadAiConfigString(buffer, 11, L"name"));
    EXPECT_STREQ(L"0123456789", buffer);
    EXPECT_FALSE(ReadAiConfigString(buffer, 10, L"name")) << "a value must be shorter than the capacity";
    EXPECT_FALSE(ReadAiConfigString(buffer, 0, L"name"));
    EXPECT_FALSE(ReadAiConfigString(nullptr, 11, L"name"));

    EXPECT_TRUE(WriteAiConfigInt(L"idletime.waittime", 300));
    EXPECT_TRUE(WriteScopeSetting(L"All"));
    // Success here does not mean that anything was stored: the call returns true, and the key must
    // not appear in the file read below.
    EXPECT_TRUE(WriteAiConfigString(L"skipped", L"")) << "an empty value writes nothing";
    EXPECT_FALSE(WriteAiConfigInt(L"", 1));
    const std::string text = data.Read(L"ai.config");
    // Position 0 requires the file to begin with these two lines, so the new 300 replaced the old
    // -5 in its place and was not appended.
    EXPECT_EQ(0u, text.find("user.id=u1\r\nidletime.waittime=300\r\n")) << "an existing key keeps its place:\n" << text;
    EXPECT_NE(std::string::npos, text.find("monitoredfolder.scope=All\r\n"));
    EXPECT_EQ(std::string::npos, text.find("skipped"));

    ::DeleteFileW(data.File(L"ai.config").c_str());
    // With the file gone, writing reports failure for both text and numbers, and reading fails
    // too.
    EXPECT_FALSE(WriteAiConfigString(L"key", L"value")) << "a missing ai.config is a failed write";
    EXPECT_FALSE(WriteAiConfigInt(L"key", 1));
    EXPECT_FALSE(ReadAiConfigString(buffer, 11, L"name"));
}
