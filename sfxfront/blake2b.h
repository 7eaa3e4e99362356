// BLAKE2b (RFC 7693): the payload's MAC and checksum, and the hash inside Argon2id.
//
// Keyed or not, with any output length from 1 to 64 bytes. The digest depends on the
// output and key lengths as well as the bytes, so a short digest is not a cut-off long one.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t BLAKE2B_BLOCK_SIZE = 128;
constexpr size_t BLAKE2B_MAX_OUT = 64;
constexpr size_t BLAKE2B_MAX_KEY = 64;

// One hash under way. The last block is held back until blake2b_final, which must know
// it is the last.
struct Blake2b {
    uint64_t h[8];
    uint64_t counter[2];  // bytes compressed so far, low word first
    uint8_t block[BLAKE2B_BLOCK_SIZE];
    size_t filled;  // bytes waiting in block
    size_t out_length;
};

// Starts a hash of out_length bytes (1..BLAKE2B_MAX_OUT), keyed by key_length bytes at key
// (0..BLAKE2B_MAX_KEY; key may be null when key_length is 0). The caller keeps to the ranges.
void blake2b_init(Blake2b* s, size_t out_length, const void* key, size_t key_length);

// Adds length bytes at data (data may be null when length is 0).
void blake2b_update(Blake2b* s, const void* data, size_t length);

// Writes the out_length-byte digest to out and wipes s.
void blake2b_final(Blake2b* s, uint8_t* out);

// The three steps at once. All of data is read before out is written, so the two may overlap.
void blake2b(uint8_t* out, size_t out_length, const void* key, size_t key_length,
             const void* data, size_t length);
