/*
 * Packs a Unix time into MS-DOS date and time words and prints such a pair as text, both counting
 * years from FIRST_YEAR.
 */
#include "builder/dos_time.h"

#include <stdio.h>

namespace {

constexpr int FIRST_YEAR = 1980;
constexpr int LAST_YEAR = 2107;

}  // namespace

DosTime dos_time_of(time_t t) {
    struct tm local;
    if (!localtime_r(&t, &local)) return DosTime{(1 << 5) | 1, 0};
    int year = local.tm_year + 1900;
    if (year < FIRST_YEAR) return DosTime{(1 << 5) | 1, 0};
    // 2107 - 1980 is 127, the largest year the date's top seven bits hold.
    if (year > LAST_YEAR)
        return DosTime{(uint16_t)((LAST_YEAR - FIRST_YEAR) << 9 | 12 << 5 | 31),
                       (uint16_t)(23 << 11 | 59 << 5 | 29)};
    // 2024-03-05 13:07:09 gives 44 << 9 | 3 << 5 | 5 = 22629 here and 26852 for the time, which
    // prints back as 13:07:08.
    uint16_t date = (uint16_t)((year - FIRST_YEAR) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    uint16_t time = (uint16_t)(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return DosTime{date, time};
}

void format_dos_time(DosTime t, char out[20]) {
    snprintf(out, 20, "%04d-%02d-%02d %02d:%02d:%02d", FIRST_YEAR + (t.date >> 9),
             (t.date >> 5) & 15, t.date & 31, t.time >> 11, (t.time >> 5) & 63, (t.time & 31) * 2);
}
