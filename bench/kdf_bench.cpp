// The sealed payload's primitives against independent implementations, in the same run:
// BLAKE2b-256 keyed, as the chunk MAC uses it (64 KiB updates), beside libsodium's
// crypto_generichash; Argon2id at the default cost (64 MiB, 3 passes, 4 lanes) beside
// libargon2's argon2id_hash_raw, on one processor and on four.
//
// Runs alternate between the two implementations, so both see the same load: each figure
// is the best run. One processor means the whole process is kept to one (so ours starts
// no workers) and libargon2 is given one thread.
#include <limits.h>
#include <sched.h>
#include <sodium.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "sfxfront/argon2id.h"
#include "sfxfront/blake2b.h"

// libargon2, the control, in a namespace of its own: its names (Argon2_id, argon2_ctx)
// stay apart from ours.
namespace oracle {
#include <argon2.h>
}

namespace {

constexpr size_t MAC_BYTES = 64 << 20;
constexpr size_t MAC_CHUNK = 64 << 10;
constexpr int MAC_RUNS = 15;
constexpr uint32_t KDF_MEMORY_KIB = 64 * 1024;
constexpr uint32_t KDF_PASSES = 3;
constexpr uint32_t KDF_LANES = 4;
constexpr int KDF_RUNS = 7;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ours_mac(const uint8_t* key, const uint8_t* data, uint8_t* tag) {
    auto start = Clock::now();
    Blake2b s;
    blake2b_init(&s, 32, key, 32);
    for (size_t at = 0; at < MAC_BYTES; at += MAC_CHUNK) blake2b_update(&s, data + at, MAC_CHUNK);
    blake2b_final(&s, tag);
    return seconds_since(start);
}

double sodium_mac(const uint8_t* key, const uint8_t* data, uint8_t* tag) {
    auto start = Clock::now();
    crypto_generichash_state s;
    crypto_generichash_init(&s, key, 32, 32);
    for (size_t at = 0; at < MAC_BYTES; at += MAC_CHUNK)
        crypto_generichash_update(&s, data + at, MAC_CHUNK);
    crypto_generichash_final(&s, tag, 32);
    return seconds_since(start);
}

void bench_mac() {
    std::mt19937 rng(7693);
    std::vector<uint8_t> data(MAC_BYTES);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint8_t key[32], ours_tag[32], their_tag[32];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    double ours_best = 1e30, theirs_best = 1e30;
    for (int run = 0; run < MAC_RUNS; run++) {
        ours_best = std::min(ours_best, ours_mac(key, data.data(), ours_tag));
        theirs_best = std::min(theirs_best, sodium_mac(key, data.data(), their_tag));
        if (memcmp(ours_tag, their_tag, sizeof ours_tag) != 0) {
            fprintf(stderr, "BLAKE2b: tags differ from libsodium\n");
            exit(1);
        }
    }
    const double mb = static_cast<double>(MAC_BYTES) / 1e6;
    printf("BLAKE2b-256 keyed, 64 KiB updates, MB/s (1e6 bytes), best of %d: ours %.0f, "
           "libsodium %.0f\n",
           MAC_RUNS, mb / ours_best, mb / theirs_best);
}

const uint8_t PASSWORD[] = "correct horse battery staple";
const uint8_t SALT[32] = {1, 2, 3, 4, 5, 6, 7, 8};

double ours_kdf(uint8_t* tag) {
    Argon2Input in = {PASSWORD, sizeof PASSWORD - 1, SALT, sizeof SALT, nullptr, 0,
                      nullptr, 0, KDF_MEMORY_KIB, KDF_PASSES, KDF_LANES};
    auto start = Clock::now();
    if (argon2id(in, tag, 64) != ARGON2ID_OK) abort();
    return seconds_since(start);
}

double libargon2_kdf(uint8_t* tag, uint32_t threads) {
    auto start = Clock::now();
    int result;
    if (threads == KDF_LANES) {
        result = oracle::argon2id_hash_raw(KDF_PASSES, KDF_MEMORY_KIB, KDF_LANES, PASSWORD,
                                           sizeof PASSWORD - 1, SALT, sizeof SALT, tag, 64);
    } else {
        // argon2id_hash_raw runs a thread per lane; fewer need the context call.
        oracle::argon2_context context = {};
        context.out = tag;
        context.outlen = 64;
        context.pwd = const_cast<uint8_t*>(PASSWORD);
        context.pwdlen = sizeof PASSWORD - 1;
        context.salt = const_cast<uint8_t*>(SALT);
        context.saltlen = sizeof SALT;
        context.t_cost = KDF_PASSES;
        context.m_cost = KDF_MEMORY_KIB;
        context.lanes = KDF_LANES;
        context.threads = threads;
        context.version = oracle::ARGON2_VERSION_13;
        result = oracle::argon2_ctx(&context, oracle::Argon2_id);
    }
    if (result != oracle::ARGON2_OK) abort();
    return seconds_since(start);
}

// processors: 1, or 0 for all the process had.
void bench_kdf(int processors) {
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    if (processors == 1) {
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (!CPU_ISSET(cpu, &all)) continue;
            CPU_SET(cpu, &one);
            break;
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    uint8_t ours_tag[64], their_tag[64];
    double ours_best = 1e30, theirs_best = 1e30;
    for (int run = 0; run < KDF_RUNS; run++) {
        ours_best = std::min(ours_best, ours_kdf(ours_tag));
        theirs_best = std::min(theirs_best, libargon2_kdf(their_tag, processors == 1 ? 1 : KDF_LANES));
        if (memcmp(ours_tag, their_tag, sizeof ours_tag) != 0) {
            fprintf(stderr, "Argon2id: tags differ from libargon2\n");
            exit(1);
        }
    }
    sched_setaffinity(0, sizeof all, &all);
    printf("Argon2id m=%u KiB t=%u p=%u, %s, ms, best of %d: ours %.1f, libargon2 %.1f\n",
           KDF_MEMORY_KIB, KDF_PASSES, KDF_LANES,
           processors == 1 ? "one processor" : "all processors (4 threads)", KDF_RUNS,
           ours_best * 1e3, theirs_best * 1e3);
}

}  // namespace

int main() {
    if (sodium_init() < 0) return 1;
    bench_mac();
    bench_kdf(1);
    bench_kdf(0);
    return 0;
}
