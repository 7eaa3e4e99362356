// The first format's view against nettle's single-block Twofish decryption, in one run.
//
//   decrypt_payload_bench [MiB] [RUNS] [HELPERS]   (default 64 MiB, 9 runs, 3 helpers)
//
// A payload of MiB random bytes (made with nettle, as sfxpack lays it out) is written under
// $BENCH_DIR (default /dev/shm, so the disk does not decide). Each run opens it with
// open_payload (the password checked, the dots to /dev/null; HELPERS as the stub asks,
// the cabinet stub's by default) and reads the whole archive through the view: once by
// one reader, once by four readers on threads, each a quarter; and decrypts it once with
// nettle, one twofish_decrypt call per 16-byte block, in memory. They alternate, so all
// see the same load on the machine. Prints MB/s of each (median run, open and reads
// together), our process CPU time over wall time for one reader (above 1: the helpers
// worked), and the median of the paired speed ratios (one reader / nettle).
#include <nettle/twofish.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench/view_reading.h"
#include "platform/low_io.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_format.h"
#include "view/archive_view.h"

namespace {

constexpr long OFFSET = 73728;  // the encrypted zip stub's
constexpr char PASSWORD[] = "benchmark-pw";  // 12 bytes: a 192-bit key

using bench::Clock;
using bench::seconds_since;

double cpu_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);  // every thread of the process
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write_all(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

// Stub bytes, the header (signature and size, CBC from zero) and the ECB body.
std::vector<uint8_t> make_payload(twofish_ctx* ctx, const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> file((size_t)OFFSET + PAYLOAD_HEADER_SIZE + plain.size(), 'S');
    uint8_t* header = file.data() + OFFSET;
    memset(header, 0, PAYLOAD_HEADER_SIZE);
    memcpy(header, payload_signature, sizeof payload_signature);
    uint32_t size = (uint32_t)plain.size();
    for (int i = 0; i < 4; ++i) header[PAYLOAD_SIZE_FIELD + i] = (uint8_t)(size >> (8 * i));
    uint8_t chain[16] = {0};
    for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < 16; ++i) header[16 * b + i] ^= chain[i];
        twofish_encrypt(ctx, 16, header + 16 * b, header + 16 * b);
        memcpy(chain, header + 16 * b, 16);
    }
    twofish_encrypt(ctx, plain.size(), header + PAYLOAD_HEADER_SIZE, plain.data());
    return file;
}

// open_payload, then the whole archive through the view by `readers` readers into got;
// false unless every step gave what it should.
bool run_ours(int own, const char* own_path, int helpers, int readers, std::vector<uint8_t>* got,
              double* seconds) {
    const Clock::time_point start = Clock::now();
    ArchiveView view;
    if (bench::open_quietly(own, own_path, PASSWORD, OFFSET, helpers, &view) != PAYLOAD_OK) return false;
    bool whole = view.size == (long long)got->size() && bench::read_view(&view, readers, got->data());
    close_payload(&view);
    *seconds = seconds_since(start);
    return whole;
}

void run_nettle(twofish_ctx* ctx, const uint8_t* body, std::vector<uint8_t>* out) {
    for (size_t off = 0; off < out->size(); off += 16)
        twofish_decrypt(ctx, 16, out->data() + off, body + off);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 64;
    const int runs = argc > 2 ? atoi(argv[2]) : 9;
    const int helpers = argc > 3 ? atoi(argv[3]) : 3;
    const char* dir = getenv("BENCH_DIR") ? getenv("BENCH_DIR") : "/dev/shm";
    std::string own_path = std::string(dir) + "/decrypt-bench-" + std::to_string(getpid()) + ".exe";
    if (!freopen("/dev/null", "r", stdin)) return 1;  // key waits end at once

    std::mt19937 rng(20261216);
    std::vector<uint8_t> plain(mib << 20);
    for (auto& b : plain) b = (uint8_t)rng();
    uint8_t key[24] = {0};
    memcpy(key, PASSWORD, strlen(PASSWORD));
    twofish_ctx ctx;
    twofish_set_key(&ctx, sizeof key, key);
    std::vector<uint8_t> file = make_payload(&ctx, plain);
    write_all(own_path, file);
    const uint8_t* body = file.data() + OFFSET + PAYLOAD_HEADER_SIZE;
    std::vector<uint8_t> out(plain.size());
    int own = open_system_file(own_path.c_str());
    if (own < 0) {
        perror(own_path.c_str());
        return 1;
    }

    std::vector<double> one, four, theirs, ratios, cpu;
    for (int run = 0; run < runs; ++run) {
        std::vector<uint8_t> got(plain.size()), got_four(plain.size());
        double cpu_start = cpu_seconds();
        double t_one = 0, t_four = 0;
        bool ok = run_ours(own, own_path.c_str(), helpers, 1, &got, &t_one);
        cpu.push_back((cpu_seconds() - cpu_start) / t_one);
        ok = run_ours(own, own_path.c_str(), helpers, 4, &got_four, &t_four) && ok;
        auto start = Clock::now();
        run_nettle(&ctx, body, &out);
        double t_theirs = seconds_since(start);
        if (!ok || got != plain || got_four != plain || out != plain) {
            fprintf(stderr, "run %d: decrypted bytes differ from the plain bytes\n", run);
            return 1;
        }
        one.push_back(t_one);
        four.push_back(t_four);
        theirs.push_back(t_theirs);
        ratios.push_back(t_theirs / t_one);
    }
    sfx_close(own);
    unlink(own_path.c_str());
    const double mb = (double)plain.size() / 1e6;
    printf("%zu MiB payload in %s, %d alternating runs, %d helpers, medians\n", mib, dir, runs, helpers);
    printf("view, one reader                 %7.1f MB/s  cpu/wall %.2f\n", mb / median(one), median(cpu));
    printf("view, four readers on threads    %7.1f MB/s\n", mb / median(four));
    printf("nettle, 16 B per call (memory)   %7.1f MB/s\n", mb / median(theirs));
    printf("ratio one reader/nettle (speed)  %7.2f\n", median(ratios));
    return 0;
}
