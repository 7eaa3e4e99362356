// The sealed payload's view against the first format's, in one run.
//
//   sealed_payload_bench SFXPACK [MiB] [RUNS]   (default 64 MiB, 9 runs)
//
// sfxpack packs the same MiB of random bytes twice behind a stand-in of the encrypted zip
// stub, under $BENCH_DIR (default /dev/shm): once in the first format, once sealed with
// the cheapest derivation (8 MiB, one pass, one lane). Each run, alternating, opens both
// with open_payload (the cabinet stub's 3 helpers) and reads the whole archive through
// the view by one reader, then by four on threads, each a quarter. The sealed open's
// derivation is timed alone (a wrong password costs exactly it and the header) and taken
// off, so what is compared is the body: the sealed checking pass, then reading (each
// chunk checked again and decrypted as it is loaded). Prints MB/s of each (medians) and
// the median of the paired ratios (sealed / first format, speed, one reader).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench/view_reading.h"
#include "platform/low_io.h"
#include "sfxfront/payload.h"
#include "view/archive_view.h"

namespace {

constexpr long OFFSET = 73728;  // the encrypted zip stub's
constexpr char PASSWORD[] = "benchmark-pw";
constexpr int HELPERS = 3;

using bench::Clock;
using bench::seconds_since;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

void pack(const std::string& sfxpack, const std::string& stub, const std::string& plain,
          const std::string& out, const char* options) {
    std::string command = "printf '%s\\n' '" + std::string(PASSWORD) + "' | " + sfxpack +
                          " -q --force --password-stdin " + options + " " + stub + " " + plain + " " + out;
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", command.c_str());
        exit(1);
    }
}

// What one run of a payload took: the open, and the reads after it.
struct Timing {
    double open = -1, read = -1;
};

// open_payload on own (its path own_path), then the whole archive by `readers` readers
// into out, compared with plain. Negative times when the open failed (a right password),
// succeeded (a wrong one), or the bytes differ.
Timing run(int own, const std::string& own_path, const char* password, int readers, const std::string& plain,
           std::vector<uint8_t>* out) {
    Timing t;
    const Clock::time_point start = Clock::now();
    ArchiveView view;
    const int result = bench::open_quietly(own, own_path.c_str(), password, OFFSET, HELPERS, &view);
    const double opened = seconds_since(start);
    if (strcmp(password, PASSWORD) != 0) {
        if (result != PAYLOAD_OK) t.open = opened;
        return t;
    }
    if (result != PAYLOAD_OK) return t;
    const Clock::time_point reading = Clock::now();
    const bool whole = view.size == (long long)plain.size() && bench::read_view(&view, readers, out->data());
    const double read = seconds_since(reading);
    close_payload(&view);
    if (whole && memcmp(out->data(), plain.data(), plain.size()) == 0) t = {opened, read};
    return t;
}

int open_own(const std::string& path) {
    int own = open_system_file(path.c_str());
    if (own < 0) {
        perror(path.c_str());
        exit(1);
    }
    return own;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SFXPACK [MiB] [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string sfxpack = argv[1];
    const size_t mib = argc > 2 ? (size_t)atoi(argv[2]) : 64;
    const int runs = argc > 3 ? atoi(argv[3]) : 9;
    const std::string dir = getenv("BENCH_DIR") ? getenv("BENCH_DIR") : "/dev/shm";
    const std::string base = dir + "/sealed-bench-" + std::to_string(getpid());
    if (!freopen("/dev/null", "r", stdin)) return 1;  // key waits end at once

    const std::string marker = "[cryptsfx stub zipsfx-crypt]";
    write_file(base + ".stub", std::string(OFFSET - marker.size(), 'S') + marker);
    std::mt19937 rng(20270104);
    std::string plain(mib << 20, '\0');
    for (auto& c : plain) c = (char)rng();
    write_file(base + ".plain", plain);
    pack(sfxpack, base + ".stub", base + ".plain", base + "-legacy.exe", "--legacy-payload");
    pack(sfxpack, base + ".stub", base + ".plain", base + "-sealed.exe",
         "--kdf-memory 8 --kdf-passes 1 --kdf-lanes 1");

    const int legacy_own = open_own(base + "-legacy.exe"), sealed_own = open_own(base + "-sealed.exe");
    std::vector<uint8_t> out(plain.size());
    std::vector<double> legacy_one, legacy_four, check, sealed_one, sealed_four, ratios;
    for (int i = 0; i < runs; i++) {
        Timing first = run(legacy_own, base + "-legacy.exe", PASSWORD, 1, plain, &out);
        Timing first_four = run(legacy_own, base + "-legacy.exe", PASSWORD, 4, plain, &out);
        Timing derivation = run(sealed_own, base + "-sealed.exe", "wrong", 1, plain, &out);
        Timing whole = run(sealed_own, base + "-sealed.exe", PASSWORD, 1, plain, &out);
        Timing whole_four = run(sealed_own, base + "-sealed.exe", PASSWORD, 4, plain, &out);
        if (first.read < 0 || first_four.read < 0 || derivation.open < 0 || whole.read < 0 || whole_four.read < 0) {
            fprintf(stderr, "a run failed\n");
            return 1;
        }
        legacy_one.push_back(first.open + first.read);
        legacy_four.push_back(first_four.open + first_four.read);
        check.push_back(whole.open - derivation.open);
        sealed_one.push_back(whole.read);
        sealed_four.push_back(whole_four.read);
        ratios.push_back((first.open + first.read) / (whole.open - derivation.open + whole.read));
    }
    sfx_close(legacy_own);
    sfx_close(sealed_own);
    for (const char* suffix : {".stub", ".plain", "-legacy.exe", "-sealed.exe"}) unlink((base + suffix).c_str());
    const double mb = (double)plain.size() / 1e6;
    printf("%zu MiB archive in %s, %d alternating runs, %d helpers, medians\n", mib, dir.c_str(), runs, HELPERS);
    printf("first format, open and one reader       %7.1f MB/s\n", mb / median(legacy_one));
    printf("first format, open and four readers     %7.1f MB/s\n", mb / median(legacy_four));
    printf("sealed, checking pass (no derivation)   %7.1f MB/s\n", mb / median(check));
    printf("sealed, one reader after it             %7.1f MB/s\n", mb / median(sealed_one));
    printf("sealed, four readers after it           %7.1f MB/s\n", mb / median(sealed_four));
    printf("sealed, pass and one reader             %7.1f MB/s\n", mb / (median(check) + median(sealed_one)));
    printf("ratio sealed / first format (speed)     %7.2f\n", median(ratios));
    return 0;
}
