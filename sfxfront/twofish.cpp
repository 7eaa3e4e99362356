// The Twofish block function: the 16-round Feistel network as published, over the S-boxes
// that reKey folded with the MDS matrix (g is four table lookups). Everything here runs
// for every block, so it is built for speed: the fast paths work on several blocks at
// once, and the AES-candidate interface (twofish_interface.cpp) uses the single blocks.
#include "sfxfront/twofish.h"
#include "sfxfront/twofish_words.h"
#include "sfxfront/wipe.h"

namespace {

using namespace twofish;

// Table index of byte n of x, kept as a word so no widening is needed.
inline uint32_t index_of(uint32_t x, int n) { return (x >> (8 * n)) & 0xFF; }

// Paired XORs shorten the dependency chain of a round.
inline uint32_t g(const keyInstance* key, uint32_t x) {
    return (key->sbox32[0][index_of(x, 0)] ^ key->sbox32[1][index_of(x, 1)]) ^
           (key->sbox32[2][index_of(x, 2)] ^ key->sbox32[3][index_of(x, 3)]);
}

// g of x rotated left by 8, without the rotation.
inline uint32_t g_rotated(const keyInstance* key, uint32_t x) {
    return (key->sbox32[0][index_of(x, 3)] ^ key->sbox32[1][index_of(x, 0)]) ^
           (key->sbox32[2][index_of(x, 1)] ^ key->sbox32[3][index_of(x, 2)]);
}

// Blocks handled together by the fast paths: three keep the lookups of one core busy
// (about 2.2 times one block's speed on x86-64; four add little more but much code).
constexpr int kLanes = 3;

// N blocks at once, lane by lane within each step: the lanes are independent, so their
// table lookups overlap instead of waiting on one another. w[l] holds block l's words and
// takes its result. Two rounds per step, so the halves never need swapping: after an even
// number of rounds (a, b) and (c, d) are where the published description has them before
// its undone swap.
template <int N>
void encrypt_lanes(const keyInstance* key, uint32_t (*w)[4]) {
    const uint32_t* sk = key->subKeys;
    uint32_t a[N], b[N], c[N], d[N];
    for (int l = 0; l < N; ++l) {
        a[l] = w[l][0] ^ sk[0];
        b[l] = w[l][1] ^ sk[1];
        c[l] = w[l][2] ^ sk[2];
        d[l] = w[l][3] ^ sk[3];
    }
    for (int r = 0; r < key->numRounds; r += 2) {
        const uint32_t* rk = sk + 8 + 2 * r;
        for (int l = 0; l < N; ++l) {
            uint32_t t0 = g(key, a[l]), t1 = g_rotated(key, b[l]);
            c[l] = rotr(c[l] ^ (t0 + t1 + rk[0]), 1);
            d[l] = rotl(d[l], 1) ^ (t0 + 2 * t1 + rk[1]);
        }
        for (int l = 0; l < N; ++l) {
            uint32_t t0 = g(key, c[l]), t1 = g_rotated(key, d[l]);
            a[l] = rotr(a[l] ^ (t0 + t1 + rk[2]), 1);
            b[l] = rotl(b[l], 1) ^ (t0 + 2 * t1 + rk[3]);
        }
    }
    for (int l = 0; l < N; ++l) {
        w[l][0] = c[l] ^ sk[4];
        w[l][1] = d[l] ^ sk[5];
        w[l][2] = a[l] ^ sk[6];
        w[l][3] = b[l] ^ sk[7];
    }
}

template <int N>
void decrypt_lanes(const keyInstance* key, uint32_t (*w)[4]) {
    const uint32_t* sk = key->subKeys;
    uint32_t a[N], b[N], c[N], d[N];
    for (int l = 0; l < N; ++l) {
        c[l] = w[l][0] ^ sk[4];
        d[l] = w[l][1] ^ sk[5];
        a[l] = w[l][2] ^ sk[6];
        b[l] = w[l][3] ^ sk[7];
    }
    for (int r = key->numRounds - 2; r >= 0; r -= 2) {
        const uint32_t* rk = sk + 8 + 2 * r;
        for (int l = 0; l < N; ++l) {
            uint32_t t0 = g(key, c[l]), t1 = g_rotated(key, d[l]);
            a[l] = rotl(a[l], 1) ^ (t0 + t1 + rk[2]);
            b[l] = rotr(b[l] ^ (t0 + 2 * t1 + rk[3]), 1);
        }
        for (int l = 0; l < N; ++l) {
            uint32_t t0 = g(key, a[l]), t1 = g_rotated(key, b[l]);
            c[l] = rotl(c[l], 1) ^ (t0 + t1 + rk[0]);
            d[l] = rotr(d[l] ^ (t0 + 2 * t1 + rk[1]), 1);
        }
    }
    for (int l = 0; l < N; ++l) {
        w[l][0] = a[l] ^ sk[0];
        w[l][1] = b[l] ^ sk[1];
        w[l][2] = c[l] ^ sk[2];
        w[l][3] = d[l] ^ sk[3];
    }
}

// The counter block of key-stream block j: j as a 16-byte big-endian number.
inline void counter_words(uint64_t j, uint32_t w[4]) {
    w[0] = 0;
    w[1] = 0;
    w[2] = __builtin_bswap32(static_cast<uint32_t>(j >> 32));
    w[3] = __builtin_bswap32(static_cast<uint32_t>(j));
}

}  // namespace

namespace twofish {

void encrypt_words(const keyInstance* key, const uint32_t in[4], uint32_t out[4]) {
    uint32_t w[1][4] = {{in[0], in[1], in[2], in[3]}};
    encrypt_lanes<1>(key, w);
    for (int i = 0; i < 4; ++i) out[i] = w[0][i];
}

void decrypt_words(const keyInstance* key, const uint32_t in[4], uint32_t out[4]) {
    uint32_t w[1][4] = {{in[0], in[1], in[2], in[3]}};
    decrypt_lanes<1>(key, w);
    for (int i = 0; i < 4; ++i) out[i] = w[0][i];
}

}  // namespace twofish

// kLanes blocks per pass, then the rest one by one. Every block of a pass is loaded
// before any is stored, so in-place calls are safe.
void decrypt_blocks(const keyInstance* key, uint8_t* data, size_t blocks) {
    size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes, data += 16 * kLanes) {
        uint32_t words[kLanes][4];
        for (int l = 0; l < kLanes; ++l) load_block(data + 16 * l, words[l]);
        decrypt_lanes<kLanes>(key, words);
        for (int l = 0; l < kLanes; ++l) store_block(data + 16 * l, words[l]);
    }
    for (; i < blocks; ++i, data += 16) {
        uint32_t words[4];
        load_block(data, words);
        decrypt_words(key, words, words);
        store_block(data, words);
    }
}

void decrypt_chained_blocks(const keyInstance* key, uint8_t* data, size_t blocks) {
    uint32_t chain[4] = {};
    for (size_t i = 0; i < blocks; ++i, data += 16) {
        uint32_t in[4], out[4];
        load_block(data, in);
        decrypt_words(key, in, out);
        for (int j = 0; j < 4; ++j) {
            out[j] ^= chain[j];
            chain[j] = in[j];
        }
        store_block(data, out);
    }
}

void counter_crypt(const keyInstance* key, uint64_t first_block, uint8_t* data, size_t length) {
    const size_t step = 16 * kLanes;
    uint32_t words[kLanes][4];
    uint8_t stream[step];
    for (; length > 0; first_block += kLanes, data += step) {
        for (int l = 0; l < kLanes; ++l) counter_words(first_block + l, words[l]);
        encrypt_lanes<kLanes>(key, words);
        for (int l = 0; l < kLanes; ++l) store_block(stream + 16 * l, words[l]);
        size_t n = length < step ? length : step;
        for (size_t i = 0; i < n; ++i) data[i] ^= stream[i];
        length -= n;
    }
    wipe_secret(stream, sizeof stream);  // the key stream tells the plain bytes
    wipe_secret(words, sizeof words);
}
