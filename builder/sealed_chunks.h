// The sealed payload's body: the archive cut in chunks, each XORed with a Twofish-256
// key stream in CTR mode (nettle) and followed by its tag. The writer and the reader
// both go through here.
//
// Format notes: the key stream runs over the whole archive, block j (archive bytes
// 16j..16j+15) being the encryption of j as a 16-byte big-endian number, so a chunk
// starts its counter at its byte offset / 16 (chunk sizes are multiples of 16). A tag
// covers the header tag, the chunk's index and whether it is the last, so chunks cannot
// be moved, dropped at the end or taken from another payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <nettle/twofish.h>

#include "sfxfront/sealed_format.h"

// max(1, ceil(plain_size / chunk_size)): an empty archive is one empty chunk.
uint64_t chunk_count(uint64_t plain_size, uint32_t chunk_size);

// The bytes of archive in chunk index (< chunk_count).
size_t chunk_length(uint64_t plain_size, uint32_t chunk_size, uint64_t index);

// The body's length: every chunk and its tag; UINT64_MAX when that does not fit in 64
// bits (no file holds it).
uint64_t body_length(uint64_t plain_size, uint32_t chunk_size);

// The key stream under the encryption key; its key schedule is wiped when it goes.
class ChunkCipher {
public:
    explicit ChunkCipher(const uint8_t key[SEALED_KEY_SIZE]);
    ~ChunkCipher();
    ChunkCipher(const ChunkCipher&) = delete;
    ChunkCipher& operator=(const ChunkCipher&) = delete;

    // XORs the n bytes at data, which stand at archive offset (a multiple of 16), with
    // the key stream there: encrypts and decrypts alike.
    void apply(uint64_t offset, uint8_t* data, size_t n) const;

private:
    twofish_ctx context_;
};

// tag = BLAKE2b-256 keyed with the chunk key over header tag || index (8 bytes LE) ||
// last (1 byte) || ciphertext.
void chunk_tag(const uint8_t chunk_key[SEALED_KEY_SIZE], const uint8_t header_tag[SEALED_TAG_SIZE], uint64_t index,
               bool last, const uint8_t* ciphertext, size_t n, uint8_t tag[SEALED_TAG_SIZE]);
