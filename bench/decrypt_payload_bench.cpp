// decrypt_payload against nettle's single-block Twofish decryption, in one run.
//
//   decrypt_payload_bench [MiB] [RUNS]   (default 64 MiB, 9 runs)
//
// A payload of MiB random bytes (made with nettle, as sfxpack lays it out) is written under
// $BENCH_DIR (default /dev/shm, so the disk does not decide). Each run decrypts it once
// with decrypt_payload (file to file: read, decrypt, write, dots to /dev/null) and once
// with nettle, one twofish_decrypt call per 16-byte block, in memory; the two alternate, so
// both see the same load on the machine. Prints MB/s of each (median run), our process CPU
// time over wall time (above 1: the second thread worked), and the median of the paired
// speed ratios (ours / nettle; the target is 1.6 or more).
#include <fcntl.h>
#include <nettle/twofish.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/low_io.h"
#include "platform/private_files.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_format.h"

namespace {

constexpr long OFFSET = 73728;  // the encrypted zip stub's
constexpr char PASSWORD[] = "benchmark-pw";  // 12 bytes: a 192-bit key

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

bool read_back(const char* name, std::vector<uint8_t>* got) {
    int fd = open_for_reading(name);
    size_t n = 0;
    ssize_t r;
    while (fd >= 0 && n < got->size() && (r = read(fd, got->data() + n, got->size() - n)) > 0) n += (size_t)r;
    if (fd >= 0) close(fd);
    remove_private_files();
    got->resize(n);
    return fd >= 0;
}

// Runs decrypt_payload with its dots sent to /dev/null; false unless it succeeded. The
// archive it made has no name on Linux: it is read back through what the run holds
// (into got, once timed), then removed.
bool run_ours(const std::string& own, const std::string& archive, std::vector<uint8_t>* got,
              double* seconds) {
    const Clock::time_point start = Clock::now();
    std::vector<char> name(NAME_BUFFER_SIZE, '\0');  // decrypt_payload may rename it
    archive.copy(name.data(), name.size() - 1);
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int result = decrypt_payload(own.c_str(), name.data(), PASSWORD, OFFSET);
    fflush(stdout);
    *seconds = seconds_since(start);
    dup2(saved, 1);
    close(saved);
    close(null);
    return result == PAYLOAD_OK && read_back(name.data(), got);
}

void run_nettle(twofish_ctx* ctx, const uint8_t* body, std::vector<uint8_t>* out) {
    for (size_t off = 0; off < out->size(); off += 16)
        twofish_decrypt(ctx, 16, out->data() + off, body + off);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 64;
    const int runs = argc > 2 ? atoi(argv[2]) : 9;
    const char* dir = getenv("BENCH_DIR") ? getenv("BENCH_DIR") : "/dev/shm";
    std::string own = std::string(dir) + "/decrypt-bench-" + std::to_string(getpid()) + ".exe";
    std::string archive = own.substr(0, own.size() - 4) + ".zip";
    if (!freopen("/dev/null", "r", stdin)) return 1;  // key waits end at once

    std::mt19937 rng(20261216);
    std::vector<uint8_t> plain(mib << 20);
    for (auto& b : plain) b = (uint8_t)rng();
    uint8_t key[24] = {0};
    memcpy(key, PASSWORD, strlen(PASSWORD));
    twofish_ctx ctx;
    twofish_set_key(&ctx, sizeof key, key);
    std::vector<uint8_t> file = make_payload(&ctx, plain);
    write_all(own, file);
    const uint8_t* body = file.data() + OFFSET + PAYLOAD_HEADER_SIZE;
    std::vector<uint8_t> out(plain.size());

    std::vector<double> ours, theirs, ratios, cpu;
    for (int run = 0; run < runs; ++run) {
        double cpu_start = cpu_seconds();
        std::vector<uint8_t> got(plain.size() + 1);
        double t_ours = 0;
        bool ok = run_ours(own, archive, &got, &t_ours);
        cpu.push_back((cpu_seconds() - cpu_start) / t_ours);
        auto start = Clock::now();
        run_nettle(&ctx, body, &out);
        double t_theirs = seconds_since(start);
        if (!ok || got != plain || out != plain) {
            fprintf(stderr, "run %d: decrypted bytes differ from the plain bytes\n", run);
            return 1;
        }
        ours.push_back(t_ours);
        theirs.push_back(t_theirs);
        ratios.push_back(t_theirs / t_ours);
    }
    unlink(own.c_str());
    unlink(archive.c_str());
    const double mb = (double)plain.size() / 1e6;
    printf("%zu MiB payload in %s, %d alternating runs, medians\n", mib, dir, runs);
    printf("decrypt_payload (file to file)   %7.1f MB/s  cpu/wall %.2f\n", mb / median(ours),
           median(cpu));
    printf("nettle, 16 B per call (memory)   %7.1f MB/s\n", mb / median(theirs));
    printf("ratio ours/nettle (speed)        %7.2f\n", median(ratios));
    return 0;
}
