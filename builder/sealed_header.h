// The sealed payload's 512-byte header (sfxfront/sealed_format.h), written and read
// field by field in little-endian; its checksum, its tag and the bounds a stub takes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sfxfront/sealed_format.h"

// Argon2id's cost: memory in KiB, passes and lanes (also its threads).
struct KdfCost {
    uint32_t memory_kib = SEALED_DEFAULT_MEMORY_KIB;
    uint32_t passes = SEALED_DEFAULT_PASSES;
    uint32_t lanes = SEALED_DEFAULT_LANES;
};

struct SealedHeader {
    KdfCost cost;
    uint32_t chunk_size = SEALED_DEFAULT_CHUNK_SIZE;
    uint64_t plain_size = 0;
    uint8_t salt[SEALED_SALT_SIZE] = {};
};

// True when the payload's first 16 bytes are the sealed magic (a legacy payload has
// encrypted bytes there).
bool is_sealed(const uint8_t* first_bytes, size_t size);

// The header's bytes 0..479: the fields, zeros where reserved, and the checksum. The
// tag (bytes 480..511) is left zero for put_header_tag.
void put_header_fields(const SealedHeader& header, uint8_t bytes[SEALED_HEADER_SIZE]);

// Writes the tag of bytes 0..479 under the header key.
void put_header_tag(const uint8_t header_key[SEALED_KEY_SIZE], uint8_t bytes[SEALED_HEADER_SIZE]);

// True when the stored tag is the one the header key gives (compared in constant time).
bool header_tag_matches(const uint8_t header_key[SEALED_KEY_SIZE], const uint8_t bytes[SEALED_HEADER_SIZE]);

// The fields of a sealed header, checked as a stub checks them before it takes any
// memory: version, checksum, key derivation, cost and chunk size. Fails saying which.
SealedHeader read_header_fields(const uint8_t bytes[SEALED_HEADER_SIZE]);

// What is beyond a stub's bounds in cost ("" when nothing): for sfxpack's options
// and for headers alike.
std::string cost_out_of_bounds(const KdfCost& cost);

// "Argon2id, 64 MiB, 3 passes, 4 lanes", for --list.
std::string describe_cost(const KdfCost& cost);
