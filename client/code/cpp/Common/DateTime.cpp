/*
 * Converts by calendar fields in one direction, ptime to SYSTEMTIME to FILETIME, and through
 * Boost's from_ftime in the other.
 */
#include "DateTime.h"

#include <boost/date_time/posix_time/conversion.hpp>

#include "Exceptions.h"

namespace lumivale {

SYSTEMTIME ToSystemTime(const boost::posix_time::ptime& pt)
{
    // A not-a-date-time has no year, month or day to copy, so it is refused before date() is used.
    CHECK_ARGUMENT(!pt.is_not_a_date_time());
    const boost::gregorian::date date = pt.date();
    const boost::posix_time::time_duration time = pt.time_of_day();
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(date.year());
    st.wMonth = static_cast<WORD>(date.month());
    st.wDay = static_cast<WORD>(date.day());
    // SystemTimeToFileTime ignores this field, so it need not be computed.
    st.wDayOfWeek = 0;
    st.wHour = static_cast<WORD>(time.hours());
    st.wMinute = static_cast<WORD>(time.minutes());
    st.wSecond = static_cast<WORD>(time.seconds());
    // Ticks are scaled to milliseconds, multiplying first because the integer division would
    // otherwise give 0. At 1,000,000 ticks per second, 123,456 ticks become 123 ms.
    st.wMilliseconds = static_cast<WORD>(time.fractional_seconds() * 1000 /
                                         boost::posix_time::time_duration::ticks_per_second());
    return st;
}

FILETIME ToFileTime(const boost::posix_time::ptime& pt)
{
    const SYSTEMTIME st = ToSystemTime(pt);
    FILETIME ft = {};
    ::SystemTimeToFileTime(&st, &ft);
    return ft;
}

boost::posix_time::ptime FromFileTime(const FILETIME& ft)
{
    return boost::posix_time::from_ftime<boost::posix_time::ptime>(ft);
}

boost::posix_time::ptime UtcNow()
{
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return FromFileTime(ft);
}

}  // namespace lumivale
