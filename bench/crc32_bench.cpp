// CRC-32 throughput on one core: crc32_update (and its table path alone) against zlib's
// crc32 and libdeflate's.
//
//   bench/crc32_bench [buffer MiB, default 64] [rounds, default 7]
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "unzip/crc32_paths.h"
#include "unzip/crc32.h"

// Seconds of CPU time used by the calling thread; only the difference between two calls matters.
static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);  // CPU time: fair on a busy machine
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Runs f once per round and returns the middle of the sorted times, for an even count the upper of
// the two middle ones: times[2] of 4. It needs at least one round.
template <typename F>
static double median_seconds(int rounds, F f) {
    std::vector<double> times;
    for (int r = 0; r < rounds; r++) {
        double t0 = now();
        f();
        times.push_back(now() - t0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 64;
    int rounds = argc > 2 ? atoi(argv[2]) : 7;
    std::vector<uint8_t> data(mib << 20);
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(1);
    for (uint8_t& b : data) b = (uint8_t)rng();
    // The buffer is a whole number of MiB, 32 chunks each, so the loops below never meet a shorter
    // last chunk.
    const uint32_t chunk = 32768;  // as flush_output gets it
    uint32_t ours = 0, table = 0, theirs = 0, libd = 0;
    // Each round starts again from 0 and carries the CRC from chunk to chunk, so it ends with that
    // of the whole buffer, kept for the comparison below.
    double t_ours = median_seconds(rounds, [&] {
        ours = 0;
        for (size_t off = 0; off < data.size(); off += chunk) ours = crc32_update(ours, data.data() + off, chunk);
    });
    double t_table = median_seconds(rounds, [&] {
        table = 0;
        for (size_t off = 0; off < data.size(); off += chunk) table = crc32_update_table(table, data.data() + off, chunk);
    });
    double t_zlib = median_seconds(rounds, [&] {
        theirs = 0;
        for (size_t off = 0; off < data.size(); off += chunk) theirs = (uint32_t)crc32(theirs, data.data() + off, chunk);
    });
    double t_libd = median_seconds(rounds, [&] {
        libd = 0;
        for (size_t off = 0; off < data.size(); off += chunk) libd = libdeflate_crc32(libd, data.data() + off, chunk);
    });
    // Speeds are printed only when all four results agree.
    if (ours != theirs || ours != libd || ours != table) {
        printf("CRC mismatch: %08x %08x %08x %08x\n", ours, table, theirs, libd);
        return 1;
    }
    // Sizes are given in MiB but speeds in 10^6 bytes: 64 MiB is 67.1 MB, so a median of 0.01 s
    // prints as 6711 MB/s.
    double mb = (double)data.size() / 1e6;
    printf("CRC-32 over %zu MiB in 32 KiB chunks, median of %d rounds (1 MB = 10^6 bytes):\n", mib, rounds);
    printf("  crc32_update:      %7.0f MB/s  (%s)\n", mb / t_ours,
           crc32_folding_available() ? "folding by carry-less products" : "table");
    printf("  table path alone:  %7.0f MB/s\n", mb / t_table);
    printf("  zlib crc32:        %7.0f MB/s\n", mb / t_zlib);
    printf("  libdeflate_crc32:  %7.0f MB/s\n", mb / t_libd);
    return 0;
}
