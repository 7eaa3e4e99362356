// The Windows file calls the extractors use, over POSIX. See win_files.h for the rules.
#include "platform/win_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/glibc_floor.h"
#include "platform/linux/native_path.h"

namespace {

// Carries out Win32 file and time calls with POSIX ones. Paths pass through native_path first,
// descriptors travel inside HANDLE values, and a failed call leaves its reason in errno, which
// GetLastError hands back. For a file's date, DosDateTimeToFileTime unpacks the fields without
// applying a zone, LocalFileTimeToFileTime turns the result into UTC, and SetFileTime writes it
// through an open handle.
constexpr int64_t TICKS_PER_SECOND = 10000000;       // FILETIME counts 100 ns
// 134774 days of 86400 seconds: 369 years, 89 of them leap years.
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600;

int64_t to_ticks(const FILETIME* t) {
    return (int64_t)(((uint64_t)t->dwHighDateTime << 32) | t->dwLowDateTime);
}

void from_ticks(int64_t ticks, FILETIME* t) {
    t->dwLowDateTime = (DWORD)((uint64_t)ticks & 0xFFFFFFFFu);
    t->dwHighDateTime = (DWORD)((uint64_t)ticks >> 32);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last. For
    // 1980-01-01, y becomes 1979, era 4, yoe 379, doy 306 and doe 138732, so the result is 584388
    // + 138732 - 719468 = 3652 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

// month must be 1 to 12, as it indexes the table.
unsigned days_in_month(unsigned year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

timespec to_timespec(const FILETIME* t) {
    int64_t ticks = to_ticks(t);
    int64_t seconds = ticks / TICKS_PER_SECOND;
    // For ticks of zero or more the remainder is never negative, even before 1970, so tv_nsec
    // stays below one second: 5000000 ticks give 500000000 ns.
    int64_t rest = ticks % TICKS_PER_SECOND;
    timespec ts;
    ts.tv_sec = (time_t)(seconds - SECONDS_1601_TO_1970);
    ts.tv_nsec = (long)(rest * 100);
    return ts;
}

int handle_fd(HANDLE h) { return (int)(intptr_t)h; }

// Without TZ, mktime looks at /etc/localtime again on every call. Naming that same file
// in TZ gives the same zone, read once.
void settle_time_zone() {
    static bool settled = false;
    if (settled) return;
    settled = true;
    if (!getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace

// Callers get errno values, not Windows error numbers, and must ask before another call changes
// errno.
DWORD GetLastError() { return (DWORD)errno; }

DWORD GetCurrentDirectoryA(DWORD buffer_length, char* buffer) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    size_t length = strlen(cwd);
    // Too small a buffer returns the size needed with the terminator, success the length without
    // it: "/tmp" gives 5 for a buffer of 4 and 4 for a buffer of 5.
    if (length + 1 > buffer_length) return (DWORD)(length + 1);
    memcpy(buffer, cwd, length + 1);
    return (DWORD)length;
}

DWORD GetFileAttributesA(const char* path) {
    char native[PATH_MAX];
    struct stat st;
    if (!native_path(path, native, sizeof native) || sfx_stat(native, &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesA(const char* path, DWORD attributes) {
    char native[PATH_MAX];
    struct stat st;
    if (!native_path(path, native, sizeof native) || sfx_stat(native, &st) != 0) return FALSE;
    mode_t mode = mode_for_attributes(st.st_mode, attributes);
    return mode == (st.st_mode & 07777) || chmod(native, mode) == 0;
}

BOOL CreateDirectoryA(const char* path, LPSECURITY_ATTRIBUTES) {
    char native[PATH_MAX];
    return native_path(path, native, sizeof native) && mkdir(native, 0777) == 0;
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
    char native[PATH_MAX];
    if (!native_path(path, native, sizeof native)) return INVALID_HANDLE_VALUE;
    bool reading = access & GENERIC_READ, writing = access & GENERIC_WRITE;
    int flags = O_CLOEXEC | (reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
    switch (disposition) {
    case 1: flags |= O_CREAT | O_EXCL; break;  // CREATE_NEW
    case 2: flags |= O_CREAT | O_TRUNC; break;  // CREATE_ALWAYS
    case OPEN_EXISTING: break;
    case 4: flags |= O_CREAT; break;            // OPEN_ALWAYS
    case 5: flags |= O_TRUNC; break;            // TRUNCATE_EXISTING
    default: errno = EINVAL; return INVALID_HANDLE_VALUE;
    }
    if (writing && is_read_only_file(native)) {
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    int fd = open(native, flags, 0666);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    struct stat st;
    if (sfx_fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // Windows opens no directory this way
        close(fd);
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    return (HANDLE)(intptr_t)fd;
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return FALSE;
    }
    return close(handle_fd(handle)) == 0;
}

BOOL DosDateTimeToFileTime(WORD dos_date, WORD dos_time, LPFILETIME file_time) {
    // 0x5A21 gives 45, 1 and 1, which is 2025-01-01. Seconds are stored halved, so the stored
    // values 30 and 31 come out as 60 and 62 and are refused below.
    unsigned year = 1980 + (dos_date >> 9), month = (dos_date >> 5) & 15, day = dos_date & 31;
    unsigned hour = dos_time >> 11, minute = (dos_time >> 5) & 63, second = (dos_time & 31) * 2;
    // The month is tested before days_in_month is called, since || stops at the first true test.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        errno = EINVAL;
        return FALSE;
    }
    int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    from_ticks((seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND, file_time);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local_time, LPFILETIME utc_time) {
    int64_t ticks = to_ticks(local_time);
    if (ticks < 0) {
        errno = EINVAL;
        return FALSE;
    }
    // The local clock reading is split as if it were UTC, then mktime reads the same fields as
    // local time. Noon in a zone one hour ahead of UTC becomes 11:00 UTC.
    time_t naive = (time_t)(ticks / TICKS_PER_SECOND - SECONDS_1601_TO_1970);
    struct tm fields;
    if (!gmtime_r(&naive, &fields)) return FALSE;
    fields.tm_isdst = -1;  // let the zone rules decide, daylight saving included
    settle_time_zone();
    // mktime's -1 is also a valid time, one second before 1970; only a changed errno marks a
    // failure.
    errno = 0;
    time_t utc = mktime(&fields);
    if (utc == (time_t)-1 && errno != 0) return FALSE;
    // The fraction of a second, which time_t cannot hold, is added back.
    from_ticks(((int64_t)utc + SECONDS_1601_TO_1970) * TICKS_PER_SECOND + ticks % TICKS_PER_SECOND,
               utc_time);
    return TRUE;
}

HANDLE handle_of_descriptor(int fd) { return (HANDLE)(intptr_t)fd; }

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* last_access,
                 const FILETIME* last_write) {
    // Linux keeps no creation time; only access and write times can be set.
    timespec times[2];
    // UTIME_OMIT leaves that time of the file as it is, and futimens then ignores the unset
    // tv_sec.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (last_access) times[0] = to_timespec(last_access);
    if (last_write) times[1] = to_timespec(last_write);
    return futimens(handle_fd(file), times) == 0;
}
