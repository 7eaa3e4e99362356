// The sealed payload's body against the first format's, file to file, in one run.
//
//   sealed_payload_bench SFXPACK [MiB] [RUNS]   (default 64 MiB, 9 runs)
//
// sfxpack packs the same MiB of random bytes twice behind a stand-in of the encrypted zip
// stub, under $BENCH_DIR (default /dev/shm): once in the first format, once sealed with
// the cheapest derivation (8 MiB, one pass, one lane). Each run decrypts both with
// decrypt_payload, alternating; the sealed run's derivation is timed alone (a wrong
// password costs exactly it and the header) and taken off, so what is compared is the
// body: reading, checking, decrypting and writing. Prints MB/s of each (medians) and the
// median of the paired ratios (sealed / first format, speed).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/private_files.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"

namespace {

constexpr long OFFSET = 73728;  // the encrypted zip stub's
constexpr char PASSWORD[] = "benchmark-pw";

using Clock = std::chrono::steady_clock;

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

// decrypt_payload with its dots sent to /dev/null; the seconds it took, negative when it
// failed (a right password) or succeeded (a wrong one).
double run(const std::string& own, const std::string& archive, const char* password) {
    std::vector<char> name(NAME_BUFFER_SIZE, '\0');
    archive.copy(name.data(), name.size() - 1);
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const Clock::time_point start = Clock::now();
    int result = decrypt_payload(own.c_str(), name.data(), password, OFFSET);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    remove_private_files();
    const bool right = strcmp(password, PASSWORD) == 0;
    return (result == PAYLOAD_OK) == right ? seconds : -1;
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

    std::vector<double> legacy, sealed, ratios;
    for (int i = 0; i < runs; i++) {
        double first = run(base + "-legacy.exe", base + "-legacy.zip", PASSWORD);
        double derivation = run(base + "-sealed.exe", base + "-sealed.zip", "wrong");
        double whole = run(base + "-sealed.exe", base + "-sealed.zip", PASSWORD);
        if (first < 0 || derivation < 0 || whole < 0) {
            fprintf(stderr, "a run failed\n");
            return 1;
        }
        double body = whole - derivation;
        legacy.push_back(first);
        sealed.push_back(body);
        ratios.push_back(first / body);
    }
    for (const char* suffix : {".stub", ".plain", "-legacy.exe", "-sealed.exe"}) unlink((base + suffix).c_str());
    const double mb = (double)plain.size() / 1e6;
    printf("%zu MiB archive in %s, %d alternating runs, medians\n", mib, dir.c_str(), runs);
    printf("first format (file to file)            %7.1f MB/s\n", mb / median(legacy));
    printf("sealed, less its derivation             %7.1f MB/s\n", mb / median(sealed));
    printf("ratio sealed / first format (speed)     %7.2f\n", median(ratios));
    return 0;
}
