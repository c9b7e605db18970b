/*
 * Checks the conversions between boost's ptime and the Windows SYSTEMTIME and FILETIME. Values
 * pass through without a time zone shift; what gets lost is precision, below the microsecond when
 * reading a FILETIME and below the millisecond when producing either Windows type.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "DateTime.h"

using namespace lumivale;
using boost::posix_time::time_from_string;

TEST(DateTime, SystemTimeKeepsCalendarFieldsToTheMillisecond)
{
    // `fields` follows the order of `got` below. The third entry, the day of the week, is expected
    // to stay 0 and is not computed from the date.
    struct Case { const char* time; WORD fields[8]; };
    const Case cases[] = {
        {"2006-03-04 05:06:07.089999", {2006, 3, 0, 4, 5, 6, 7, 89}},
        {"1999-12-31 23:59:59.999", {1999, 12, 0, 31, 23, 59, 59, 999}},
        {"2024-02-29 00:00:00", {2024, 2, 0, 29, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SYSTEMTIME st = ToSystemTime(time_from_string(c.time));
        const WORD got[8] = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
        EXPECT_EQ(0, memcmp(c.fields, got, sizeof got)) << c.time;
    }
    try {
        ToSystemTime(boost::posix_time::ptime());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(nullptr, strstr(e.what(), " - invalid_argument : !pt.is_not_a_date_time()")) << e.what();
    }
}

TEST(DateTime, FileTimesConvertWithoutTimeZone)
{
    // 2004-07-15 09:30:00.1234567 as a FILETIME, as LibreOffice stores it.
    FILETIME ft;
    ft.dwLowDateTime = 0x4cc5b287;
    ft.dwHighDateTime = 0x01c46a4e;
    EXPECT_EQ(time_from_string("2004-07-15 09:30:00.123456"), FromFileTime(ft));
    const FILETIME back = ToFileTime(FromFileTime(ft));
    const ULONGLONG value = (ULONGLONG(back.dwHighDateTime) << 32) | back.dwLowDateTime;
    // A FILETIME counts 100 ns ticks: .1234567 s is 1234567 ticks, the result keeps 1230000, so
    // 4567 are gone.
    EXPECT_EQ(0x01c46a4e4cc5b287ull - 4567, value);  // whole milliseconds
    const boost::posix_time::ptime now = UtcNow();
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, now.date().year());
}
