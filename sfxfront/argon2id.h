// Argon2id, version 0x13 (RFC 9106): the memory-hard key derivation of the sealed payload.
//
// The lanes of each slice are filled on as many threads as there are processors, up to the
// lanes and MAX_WORKERS in all; the tag is the same for any number of them.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Argon2Input {
    const uint8_t* password; size_t password_length;
    const uint8_t* salt; size_t salt_length;
    const uint8_t* secret; size_t secret_length;   // may be null/0
    const uint8_t* data; size_t data_length;       // associated data, may be null/0
    uint32_t memory_kib, passes, lanes;
};

constexpr int ARGON2ID_OK = 0;
constexpr int ARGON2ID_NO_MEMORY = 1;       // the memory could not be allocated
constexpr int ARGON2ID_BAD_PARAMETERS = 2;  // see the limits below

// Limits, besides passes of at least 1. Lanes beyond 16 buy nothing on the MAX_WORKERS
// threads a stub may run; a lane needs at least two blocks in each of its four segments.
constexpr uint32_t ARGON2ID_MAX_LANES = 16;
constexpr uint32_t ARGON2ID_MIN_MEMORY_KIB_PER_LANE = 8;
constexpr size_t ARGON2ID_MIN_TAG = 4;

// Writes the tag_length-byte tag of in to tag. memory_kib is rounded down to a multiple of
// 4 * lanes blocks of 1 KiB, taken from argon2_memory (malloc) and wiped and given back
// before the return. ARGON2ID_BAD_PARAMETERS: lanes 0 or above ARGON2ID_MAX_LANES, passes 0,
// memory_kib below ARGON2ID_MIN_MEMORY_KIB_PER_LANE * lanes, tag_length below
// ARGON2ID_MIN_TAG, or a length that does not fit 32 bits. ARGON2ID_NO_MEMORY: the blocks
// could not be had (or addressed). On either, nothing is taken and tag is untouched. The
// pointers of lengths 0 may be null.
int argon2id(const Argon2Input& in, uint8_t* tag, size_t tag_length);

// Where argon2id takes its blocks and gives them back, wiped: malloc and free. Tests put
// others in, to make the allocation fail or see what comes back.
struct Argon2Memory {
    void* (*allocate)(size_t bytes);
    void (*release)(void* memory);
};
extern Argon2Memory argon2_memory;
