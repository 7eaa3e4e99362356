// Copying between files through a buffer of the process: what copy_file_bytes comes down
// to where the system offers nothing better.
#include "platform/low_io.h"

long long copy_file_bytes_through_memory(int from, long long position, int to, unsigned count) {
    static char buffer[65536];
    long long done = 0;
    while (done < count) {
        const long long left = count - done;
        unsigned want = left < (long long)sizeof buffer ? (unsigned)left : (unsigned)sizeof buffer;
        int got = read_at(from, buffer, want, position + done);
        if (got <= 0) return done > 0 || got == 0 ? done : -1;
        int put = _write(to, buffer, (unsigned)got);
        if (put < 0) return done > 0 ? done : -1;
        done += put;
        if (put < got) break;
    }
    return done;
}
