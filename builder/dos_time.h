// MS-DOS dates and times, in local time, as both archive kinds store them.
#pragma once

#include <stdint.h>
#include <time.h>

struct DosTime {
    uint16_t date;  // (year - 1980) << 9 | month << 5 | day
    uint16_t time;  // hour << 11 | minute << 5 | second / 2
};

// The local time of t, seconds rounded down to even; times before 1980 become
// 1980-01-01 00:00:00 and after 2107 2107-12-31 23:59:58, the format's ends.
DosTime dos_time_of(time_t t);

// "YYYY-MM-DD HH:MM:SS".
void format_dos_time(DosTime t, char out[20]);
