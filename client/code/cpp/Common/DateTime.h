// Conversions between boost::posix_time::ptime and the system's SYSTEMTIME and FILETIME. Calendar
// fields pass unchanged: no time-zone conversion happens here.
#pragma once

#include <windows.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace lumivale {

// Date and time of day to the millisecond (finer digits dropped); wDayOfWeek is always 0.
// Throws std::invalid_argument for not-a-date-time.
SYSTEMTIME ToSystemTime(const boost::posix_time::ptime& pt);
// ToSystemTime, then SystemTimeToFileTime: the FILETIME holds whole milliseconds.
FILETIME ToFileTime(const boost::posix_time::ptime& pt);
// A FILETIME at microsecond resolution (the 100-ns digit is dropped).
boost::posix_time::ptime FromFileTime(const FILETIME& ft);
// The current time in UTC, at microsecond resolution.
boost::posix_time::ptime UtcNow();

}  // namespace lumivale
