// What dos_time_to_unix makes of each case of tests/support/dos_time_cases.h on
// Windows, one line a case: "result seconds error". The last error is set to 1234
// first, so the line shows what the system left in it.
#include <stdio.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/dos_time.h"
#include "tests/support/dos_time_cases.h"

namespace {

// The C runtime's printf may not know 64-bit values.
void print_decimal(int64_t value) {
    char digits[24];
    int n = 0;
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    do digits[n++] = (char)('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    if (value < 0) putchar('-');
    while (n > 0) putchar(digits[--n]);
}

}  // namespace

int main() {
    for (const DosTimeCase& c : DOS_TIME_CASES) {
        int64_t seconds = -1;
        int error = 0;
        SetLastError(1234);
        int result = dos_time_to_unix(c.date, c.time, &seconds, &error);
        printf("%d ", result);
        print_decimal(seconds);
        printf(" %d\n", error);
    }
    return 0;
}
