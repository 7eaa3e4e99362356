#include "sfxfront/blake2b.h"

#include <string.h>

#include "sfxfront/blake2b_round.h"
#include "sfxfront/wipe.h"

namespace {

// SHA-512's initial hash value.
constexpr uint64_t IV[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// The order each round takes the message words in; rounds 10 and 11 repeat 0 and 1.
constexpr uint8_t SIGMA[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};
constexpr int ROUNDS = 12;

uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// F: folds one block into h. The last block inverts word 14, so that no message is
// the prefix state of a longer one.
void compress(Blake2b* s, const uint8_t* block, bool last) {
    struct {
        uint64_t m[16], v[16];  // the block's words, the working vector
    } work;  // wiped at once: key and state pass through it
    uint64_t* m = work.m;
    uint64_t* v = work.v;
    for (int i = 0; i < 16; i++) m[i] = load_le64(block + 8 * i);
    for (int i = 0; i < 8; i++) {
        v[i] = s->h[i];
        v[i + 8] = IV[i];
    }
    v[12] ^= s->counter[0];
    v[13] ^= s->counter[1];
    if (last) v[14] = ~v[14];
    for (int round = 0; round < ROUNDS; round++) {
        const uint8_t* order = SIGMA[round % 10];
        blake2b_g<false>(v, 0, 4, 8, 12, m[order[0]], m[order[1]]);
        blake2b_g<false>(v, 1, 5, 9, 13, m[order[2]], m[order[3]]);
        blake2b_g<false>(v, 2, 6, 10, 14, m[order[4]], m[order[5]]);
        blake2b_g<false>(v, 3, 7, 11, 15, m[order[6]], m[order[7]]);
        blake2b_g<false>(v, 0, 5, 10, 15, m[order[8]], m[order[9]]);
        blake2b_g<false>(v, 1, 6, 11, 12, m[order[10]], m[order[11]]);
        blake2b_g<false>(v, 2, 7, 8, 13, m[order[12]], m[order[13]]);
        blake2b_g<false>(v, 3, 4, 9, 14, m[order[14]], m[order[15]]);
    }
    for (int i = 0; i < 8; i++) s->h[i] ^= v[i] ^ v[i + 8];
    wipe_secret(&work, sizeof work);
}

// The counter is 128 bits wide; it counts the key block too.
void count(Blake2b* s, size_t bytes) {
    s->counter[0] += bytes;
    if (s->counter[0] < bytes) s->counter[1]++;
}

}  // namespace

void blake2b_init(Blake2b* s, size_t out_length, const void* key, size_t key_length) {
    for (int i = 0; i < 8; i++) s->h[i] = IV[i];
    // The parameter block's first word: digest and key lengths, fanout 1, depth 1; its
    // other words (salt, personalisation, tree fields) are zero.
    s->h[0] ^= 0x01010000 ^ key_length << 8 ^ out_length;
    s->counter[0] = s->counter[1] = 0;
    s->out_length = out_length;
    s->filled = 0;
    memset(s->block, 0, sizeof s->block);
    // The key, zero-padded, is the first block of the message.
    if (key_length) {
        memcpy(s->block, key, key_length);
        s->filled = BLAKE2B_BLOCK_SIZE;
    }
}

void blake2b_update(Blake2b* s, const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // More follows, so the block held back is not the last.
        if (s->filled == BLAKE2B_BLOCK_SIZE) {
            count(s, BLAKE2B_BLOCK_SIZE);
            compress(s, s->block, false);
            s->filled = 0;
        }
        // Whole blocks straight from data, all but one that may end the message.
        for (; s->filled == 0 && length > BLAKE2B_BLOCK_SIZE; in += BLAKE2B_BLOCK_SIZE) {
            count(s, BLAKE2B_BLOCK_SIZE);
            compress(s, in, false);
            length -= BLAKE2B_BLOCK_SIZE;
        }
        size_t take = BLAKE2B_BLOCK_SIZE - s->filled;
        if (take > length) take = length;
        memcpy(s->block + s->filled, in, take);
        s->filled += take;
        in += take;
        length -= take;
    }
}

void blake2b_final(Blake2b* s, uint8_t* out) {
    count(s, s->filled);
    memset(s->block + s->filled, 0, BLAKE2B_BLOCK_SIZE - s->filled);
    compress(s, s->block, true);
    for (size_t i = 0; i < s->out_length; i++) out[i] = (uint8_t)(s->h[i / 8] >> 8 * (i % 8));
    wipe_secret(s, sizeof *s);
}

void blake2b(uint8_t* out, size_t out_length, const void* key, size_t key_length,
             const void* data, size_t length) {
    Blake2b s;
    blake2b_init(&s, out_length, key, key_length);
    blake2b_update(&s, data, length);
    blake2b_final(&s, out);
}
