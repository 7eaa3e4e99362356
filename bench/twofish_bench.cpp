// Twofish decryption throughput against nettle's twofish_decrypt, in the same run.
//
// Two paths per key size: ECB over a 1 MiB buffer in one call, and the stubs' path of one
// 16-byte in-place CBC call per block with iv32 zeroed first (nettle: one 16-byte
// twofish_decrypt per block). Runs of one 1 MiB pass alternate between the two
// implementations, so both see the same load on the machine: MB/s is from the fastest run
// of each, the ratio (our time over nettle's; below 1.0 means we are faster) is the median
// of the ratios of neighbouring runs.
#include <nettle/twofish.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "sfxfront/twofish.h"

namespace {

constexpr size_t BUFFER_BYTES = 1 << 20;
constexpr int RUNS = 101;

using Clock = std::chrono::steady_clock;

struct Keys {
    keyInstance ours;
    twofish_ctx nettle;
};

void make_keys(Keys* keys, const uint8_t* key_bytes, int bits) {
    if (makeKey(&keys->ours, DIR_DECRYPT, bits, nullptr) != TWOFISH_TRUE) abort();
    for (int i = 0; i < 8; ++i)
        keys->ours.key32[i] = uint32_t{key_bytes[4 * i]} | uint32_t{key_bytes[4 * i + 1]} << 8 |
                              uint32_t{key_bytes[4 * i + 2]} << 16 |
                              uint32_t{key_bytes[4 * i + 3]} << 24;
    for (int i = bits / 32; i < 8; ++i) keys->ours.key32[i] = 0;
    if (reKey(&keys->ours) != TWOFISH_TRUE) abort();
    twofish_set_key(&keys->nettle, static_cast<size_t>(bits / 8), key_bytes);
}

void ours_ecb(Keys* keys, const uint8_t* in, uint8_t* out) {
    cipherInstance cipher;
    cipherInit(&cipher, MODE_ECB, nullptr);
    if (blockDecrypt(&cipher, &keys->ours, in, static_cast<int>(BUFFER_BYTES * 8), out) < 0)
        abort();
}

void nettle_ecb(Keys* keys, const uint8_t* in, uint8_t* out) {
    twofish_decrypt(&keys->nettle, BUFFER_BYTES, out, in);
}

// As the stubs do it: each block on its own, decrypted in place.
void ours_stub_cbc(Keys* keys, const uint8_t* in, uint8_t* out) {
    cipherInstance cipher;
    cipherInit(&cipher, MODE_CBC, nullptr);
    memcpy(out, in, BUFFER_BYTES);
    for (size_t off = 0; off < BUFFER_BYTES; off += 16) {
        memset(cipher.iv32, 0, sizeof cipher.iv32);
        if (blockDecrypt(&cipher, &keys->ours, out + off, 128, out + off) != 128) abort();
    }
}

void nettle_blockwise(Keys* keys, const uint8_t* in, uint8_t* out) {
    memcpy(out, in, BUFFER_BYTES);
    for (size_t off = 0; off < BUFFER_BYTES; off += 16)
        twofish_decrypt(&keys->nettle, 16, out + off, out + off);
}

using Path = void (*)(Keys*, const uint8_t*, uint8_t*);

double time_run(Path path, Keys* keys, const uint8_t* in, uint8_t* out) {
    auto start = Clock::now();
    path(keys, in, out);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


void compare(const char* label, int bits, Path ours, Path theirs, Keys* keys,
             const uint8_t* in, uint8_t* out_ours, uint8_t* out_theirs) {
    ours(keys, in, out_ours);
    theirs(keys, in, out_theirs);
    if (memcmp(out_ours, out_theirs, BUFFER_BYTES) != 0) {
        fprintf(stderr, "%s %d: outputs differ from nettle\n", label, bits);
        exit(1);
    }
    double ours_best = 1e30, theirs_best = 1e30;
    std::vector<double> ratios;
    for (int run = 0; run < RUNS; ++run) {
        double t_ours = time_run(ours, keys, in, out_ours);
        double t_theirs = time_run(theirs, keys, in, out_theirs);
        ours_best = std::min(ours_best, t_ours);
        theirs_best = std::min(theirs_best, t_theirs);
        ratios.push_back(t_ours / t_theirs);
    }
    const double mb = static_cast<double>(BUFFER_BYTES) / 1e6;
    printf("%-22s %4d  %9.1f  %9.1f  %6.3f\n", label, bits, mb / ours_best, mb / theirs_best,
           median(ratios));
}

}  // namespace

int main() {
    std::mt19937 rng(20261216);
    std::vector<uint8_t> in(BUFFER_BYTES), out_ours(BUFFER_BYTES), out_theirs(BUFFER_BYTES);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    uint8_t key_bytes[32];
    for (auto& b : key_bytes) b = static_cast<uint8_t>(rng());

    printf("Twofish decryption, MB/s (1e6 bytes): best of %d alternating 1 MiB runs; ratio: "
           "median of paired time ratios\n",
           RUNS);
    printf("%-22s %4s  %9s  %9s  %6s\n", "path", "key", "ours", "nettle", "ratio");
    Keys keys;
    for (int bits : {128, 192, 256}) {
        make_keys(&keys, key_bytes, bits);
        compare("ECB 1 MiB per call", bits, ours_ecb, nettle_ecb, &keys, in.data(),
                out_ours.data(), out_theirs.data());
        compare("CBC 16 B, iv32 zeroed", bits, ours_stub_cbc, nettle_blockwise, &keys,
                in.data(), out_ours.data(), out_theirs.data());
    }
    return 0;
}
