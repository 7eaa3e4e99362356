// BLAKE2b's G, shared with Argon2id's permutation, which makes its additions multiply.
#pragma once

#include <stdint.h>

// A round's 16 words stay in registers when they are 64 bits wide and the round is one
// piece of code. With 32-bit registers most of them live in memory anyway: one piece is
// then only a third faster, for 2 KB more (BLAKE2b and Argon2id together), not worth the
// room in a stub of fixed size.
// A stub built size first (SFX_SIZE_FIRST) keeps to the small form everywhere.
#if UINTPTR_MAX > 0xFFFFFFFF && !defined(SFX_SIZE_FIRST)
constexpr bool BLAKE2B_WIDE_REGISTERS = true;
#define BLAKE2B_ROUND_PART __attribute__((always_inline)) inline
#else
constexpr bool BLAKE2B_WIDE_REGISTERS = false;
#define BLAKE2B_ROUND_PART inline
#endif

// Loops over a round's words are unrolled when the words can be registers.
constexpr int BLAKE2B_ROUND_UNROLL = BLAKE2B_WIDE_REGISTERS ? 16 : 1;

BLAKE2B_ROUND_PART uint64_t blake2b_rotr(uint64_t x, int n) { return x >> n | x << (64 - n); }

// a + b, plus twice the product of their low halves when `multiply` (Argon2's BlaMka: the
// multiplications keep custom hardware from running a round much faster than a processor).
template <bool multiply>
BLAKE2B_ROUND_PART uint64_t blake2b_add(uint64_t a, uint64_t b) {
    return a + b + (multiply ? 2 * (uint64_t)(uint32_t)a * (uint32_t)b : 0);
}

// G: mixes message words x and y into words a, b, c and d of v, a column or a diagonal of
// the 4 x 4 working vector.
template <bool multiply>
BLAKE2B_ROUND_PART void blake2b_g(uint64_t* v, int a, int b, int c, int d, uint64_t x,
                                  uint64_t y) {
    v[a] = blake2b_add<multiply>(v[a], v[b]) + x;
    v[d] = blake2b_rotr(v[d] ^ v[a], 32);
    v[c] = blake2b_add<multiply>(v[c], v[d]);
    v[b] = blake2b_rotr(v[b] ^ v[c], 24);
    v[a] = blake2b_add<multiply>(v[a], v[b]) + y;
    v[d] = blake2b_rotr(v[d] ^ v[a], 16);
    v[c] = blake2b_add<multiply>(v[c], v[d]);
    v[b] = blake2b_rotr(v[b] ^ v[c], 63);
}
