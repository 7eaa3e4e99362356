// DOS dates and times at the corners of dos_time_to_unix, with what each target made of
// them when the conversion was first written down, in Europe/Berlin. Plain data: the
// Linux test reads it in process, a Windows helper (tests/windows/dos_time_table.cpp)
// under Wine.
#pragma once

#include <stdint.h>

struct DosTimeCase {
    const char* what;
    uint16_t date;       // (year - 1980) << 9 | month << 5 | day
    uint16_t time;       // hour << 11 | minute << 5 | second / 2
    bool linux_takes;    // a time on Linux
    bool windows_takes;  // a time under Wine
    int64_t local;       // its fields read as UTC, where either takes it
    int64_t linux_utc;   // Linux: the offset Berlin had on that date; Windows takes today's
};

// Berlin was UTC+1, and UTC+2 in summer time (1980 from April 6 to September 28; 2021
// from March 28, 02:00 to October 31, 03:00).
constexpr DosTimeCase DOS_TIME_CASES[] = {
    {"the DOS epoch, 1980-01-01 00:00:00", 0x0021, 0x0000, true, true, 315532800, 315529200},
    {"the last DOS time, 2107-12-31 23:59:58", 0xFF9F, 0xBF7D, true, true, 4354819198, 4354815598},
    {"1980-01-31", 0x003F, 0x0000, true, true, 318124800, 318121200},
    {"1980-04-30, in 1980's summer time", 0x009E, 0x0000, true, true, 325900800, 325893600},
    {"second 58", 0x0021, 0x001D, true, true, 315532858, 315529258},
    {"all zero: month 0, day 0", 0x0000, 0x0000, false, false, 0, 0},
    {"month 0", 0x0001, 0x0000, false, false, 0, 0},
    {"month 13", 0x01A1, 0x0000, false, false, 0, 0},
    {"month 15", 0x01E1, 0x0000, false, false, 0, 0},
    {"day 0", 0x0020, 0x0000, false, false, 0, 0},
    {"April 31", 0x009F, 0x0000, false, false, 0, 0},
    {"February 30", 0x005E, 0x0000, false, false, 0, 0},
    // Wine takes February 29 of a common year (as March 1); Linux does not.
    {"1981-02-29, a common year", 0x025D, 0x0000, false, true, 352252800, 0},
    {"2100-02-29, a common year", 0xF05D, 0x0000, false, true, 4107542400, 0},
    {"1984-02-29 12:00, a leap year", 0x085D, 0x6000, true, true, 446904000, 446900400},
    {"2104-02-29, a leap year", 0xF85D, 0x0000, true, true, 4233686400, 4233682800},
    {"second 60", 0x0021, 0x001E, false, false, 0, 0},
    {"second 62", 0x0021, 0x001F, false, false, 0, 0},
    {"minute 60", 0x0021, 0x0780, false, false, 0, 0},
    {"hour 24", 0x0021, 0xC000, false, false, 0, 0},
    {"every time bit set", 0x0021, 0xFFFF, false, false, 0, 0},
    {"2021-01-15 12:00, winter", 0x522F, 0x6000, true, true, 1610712000, 1610708400},
    {"2021-07-01 12:00, summer", 0x52E1, 0x6000, true, true, 1625140800, 1625133600},
    {"2021-03-28 01:59:58, before the spring change", 0x527C, 0x0F7D, true, true, 1616896798, 1616893198},
    // 02:00 to 03:00 of that day do not exist: mktime takes them in winter time, so
    // 02:00 and 03:00 give one instant.
    {"2021-03-28 02:00:00, skipped", 0x527C, 0x1000, true, true, 1616896800, 1616893200},
    {"2021-03-28 02:30:00, skipped", 0x527C, 0x13C0, true, true, 1616898600, 1616895000},
    {"2021-03-28 03:00:00, summer time", 0x527C, 0x1800, true, true, 1616900400, 1616893200},
    {"2021-10-31 01:59:58, before the autumn change", 0x535F, 0x0F7D, true, true, 1635645598, 1635638398},
    // 02:00 to 03:00 of that day come twice: mktime takes the first, in summer time.
    {"2021-10-31 02:00:00, twice", 0x535F, 0x1000, true, true, 1635645600, 1635638400},
    {"2021-10-31 02:30:00, twice", 0x535F, 0x13C0, true, true, 1635647400, 1635640200},
    {"2021-10-31 03:00:00, winter time", 0x535F, 0x1800, true, true, 1635649200, 1635645600},
};
