// The one DOS date and time conversion both extractors use, on Linux: the table of
// support/dos_time_cases.h (the Windows column is checked under Wine, in
// windows_e2e_test), and the same times in UTC.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include "platform/dos_time.h"
#include "support/dos_time_cases.h"

namespace {

void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

TEST(DosTime, EachCaseInBerlinAsPinned) {
    use_zone("Europe/Berlin");
    for (const DosTimeCase& c : DOS_TIME_CASES) {
        int64_t seconds = -1;
        int error = 0;
        int result = dos_time_to_unix(c.date, c.time, &seconds, &error);
        if (c.linux_takes) {
            EXPECT_EQ(result, DOS_TIME_OK) << c.what;
            EXPECT_EQ(seconds, c.linux_utc) << c.what;
        } else {
            EXPECT_EQ(result, DOS_TIME_NO_DATE) << c.what;
            EXPECT_EQ(error, EINVAL) << c.what;  // the zip stub prints it
            EXPECT_EQ(seconds, -1) << c.what << ": left alone";
        }
    }
}

// In UTC a time is its fields, daylight saving nowhere.
TEST(DosTime, InUtcEveryTimeIsItsFields) {
    use_zone("UTC");
    for (const DosTimeCase& c : DOS_TIME_CASES) {
        if (!c.linux_takes) continue;
        int64_t seconds = -1;
        int error = 0;
        EXPECT_EQ(dos_time_to_unix(c.date, c.time, &seconds, &error), DOS_TIME_OK) << c.what;
        EXPECT_EQ(seconds, c.local) << c.what;
    }
}

// Without TZ, the system's zone (/etc/localtime), as mktime reads it.
TEST(DosTime, ZoneOfTheSystemWhenTzIsUnset) {
    unsetenv("TZ");
    tzset();
    int64_t seconds = 0;
    int error = 0;
    ASSERT_EQ(dos_time_to_unix(0x0021, 0x0000, &seconds, &error), DOS_TIME_OK);
    struct tm fields = {};
    fields.tm_year = 80;
    fields.tm_mday = 1;
    fields.tm_isdst = -1;
    EXPECT_EQ(seconds, (int64_t)mktime(&fields));
}

}  // namespace
