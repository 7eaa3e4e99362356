// A member's MS-DOS date and time, as both archive kinds store them: local time to two
// seconds, 1980 to 2107. Both extractors make it Unix time here, by the rules of the
// system they run on, which differ:
//   - Linux: fields that name no date or time (month 0 or 13, day 0 or past the
//     month's last, hour 24, minute 60, second 60 or 62) fail with EINVAL; the local
//     time is made UTC by the zone's rules for that date, daylight saving included
//     (mktime's: a time the spring change skips is taken in the offset before it);
//   - Windows: the system's DosDateTimeToFileTime and LocalFileTimeToFileTime judge
//     and convert, so the offset in force now is taken whatever the date's (and Wine
//     takes Feb 29 of any year), with the system's last error on a failure.
#pragma once

#include <stdint.h>

enum DosTimeResult {
    DOS_TIME_OK = 0,      // *seconds: the time, UTC
    DOS_TIME_NO_DATE = 1, // the fields name no time; *seconds is left alone
    DOS_TIME_NOT_UTC = 2, // a local time that could not be made UTC: *seconds is it read as UTC
};

// date: (year - 1980) << 9 | month << 5 | day; time: hour << 11 | minute << 5 |
// second / 2. Returns a DosTimeResult; on a failure *error is the system's error code
// (errno, or GetLastError on Windows).
int dos_time_to_unix(uint16_t date, uint16_t time, int64_t* seconds, int* error);
