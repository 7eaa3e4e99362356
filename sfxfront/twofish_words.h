// Inside the cipher: word helpers and the single-block functions that the key schedule,
// the fast paths and the AES-candidate interface share.
#pragma once

#include <stdint.h>
#include <string.h>

#include "sfxfront/twofish.h"

namespace twofish {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint8_t byte_of(uint32_t x, int n) { return static_cast<uint8_t>(x >> (8 * n)); }

// On a little-endian host a word copy is the byte order itself; compilers merge the byte
// stores of a whole block badly, which costs several per cent of throughput.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

inline uint32_t load_le32(const uint8_t* p) {
    if (kLittleEndianHost) {
        uint32_t x;
        memcpy(&x, p, 4);
        return x;
    }
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void store_le32(uint8_t* p, uint32_t x) {
    if (kLittleEndianHost) {
        memcpy(p, &x, 4);
        return;
    }
    p[0] = byte_of(x, 0);
    p[1] = byte_of(x, 1);
    p[2] = byte_of(x, 2);
    p[3] = byte_of(x, 3);
}

inline void load_block(const uint8_t* p, uint32_t w[4]) {
    for (int i = 0; i < 4; ++i) w[i] = load_le32(p + 4 * i);
}

inline void store_block(uint8_t* p, const uint32_t w[4]) {
    for (int i = 0; i < 4; ++i) store_le32(p + 4 * i, w[i]);
}

// One block through the rounds of a key reKey has filled; in and out may be the same.
void encrypt_words(const keyInstance* key, const uint32_t in[4], uint32_t out[4]);
void decrypt_words(const keyInstance* key, const uint32_t in[4], uint32_t out[4]);

}  // namespace twofish
