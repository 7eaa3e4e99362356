// DOS date and time to Unix time as Windows itself converts them.
#include "platform/dos_time.h"

#include "platform/windows/file_time.h"

int dos_time_to_unix(uint16_t date, uint16_t time, int64_t* seconds, int* error) {
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(date, time, &local)) {
        *error = (int)GetLastError();
        return DOS_TIME_NO_DATE;
    }
    if (!LocalFileTimeToFileTime(&local, &utc)) {
        *error = (int)GetLastError();
        *seconds = unix_seconds_of(local);
        return DOS_TIME_NOT_UTC;
    }
    *seconds = unix_seconds_of(utc);
    return DOS_TIME_OK;
}
