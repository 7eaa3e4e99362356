// DOS date and time to Unix time through the C library's idea of local time.
#include "platform/dos_time.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

unsigned days_in_month(unsigned year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Without TZ, mktime looks at /etc/localtime again on every call. Naming that same file
// in TZ gives the same zone, read once.
void settle_time_zone() {
    static bool settled = false;
    if (settled) return;
    settled = true;
    if (!getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
}

// The local time `naive` (its fields read as UTC) made UTC by the zone's rules.
bool local_to_utc(int64_t naive, int64_t* utc) {
    time_t t = (time_t)naive;
    struct tm fields;
    if (!gmtime_r(&t, &fields)) return false;
    fields.tm_isdst = -1;  // let the zone rules decide, daylight saving included
    settle_time_zone();
    errno = 0;
    time_t made = mktime(&fields);
    if (made == (time_t)-1 && errno != 0) return false;
    *utc = (int64_t)made;
    return true;
}

}  // namespace

int dos_time_to_unix(uint16_t date, uint16_t time, int64_t* seconds, int* error) {
    unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
    unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        *error = EINVAL;
        return DOS_TIME_NO_DATE;
    }
    int64_t naive = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    if (local_to_utc(naive, seconds)) return DOS_TIME_OK;
    *error = errno;
    *seconds = naive;
    return DOS_TIME_NOT_UTC;
}
