/*
 * Does the arithmetic that cuts an archive into chunks, and the encryption and tagging of one
 * chunk. The counting functions agree on one layout, in which an empty archive still has one chunk
 * and so one tag. ChunkCipher holds only the key schedule and takes the position with each call,
 * so chunks can be handled in any order. chunk_tag works on ciphertext: a writer calls it after
 * apply, a reader can call it before.
 */
#include "builder/sealed_chunks.h"

#include <nettle/ctr.h>

#include "builder/sodium_hash.h"
#include "builder/little_endian.h"
#include "sfxfront/wipe.h"

namespace {

constexpr int BLOCK_SIZE = 16;

// nettle's cipher callback, without casting one function type to another.
void encrypt_blocks(const void* context, size_t n, uint8_t* dst, const uint8_t* src) {
    twofish_encrypt((const twofish_ctx*)context, n, dst, src);
}

}  // namespace

uint64_t chunk_count(uint64_t plain_size, uint32_t chunk_size) {
    // Subtracting first avoids the overflow that adding chunk_size - 1 could bring near
    // UINT64_MAX. With chunks of 4096, 4096 bytes give 1 and 4097 give 2.
    return plain_size == 0 ? 1 : (plain_size - 1) / chunk_size + 1;
}

size_t chunk_length(uint64_t plain_size, uint32_t chunk_size, uint64_t index) {
    // Needs index < chunk_count; beyond that the subtraction below would wrap.
    uint64_t start = index * chunk_size;
    return (size_t)(plain_size - start < chunk_size ? plain_size - start : chunk_size);
}

uint64_t body_length(uint64_t plain_size, uint32_t chunk_size) {
    uint64_t tags = chunk_count(plain_size, chunk_size) * SEALED_TAG_SIZE;  // at most 2^52 * 32
    // Compared by subtraction, since the sum itself could wrap.
    return plain_size > UINT64_MAX - tags ? UINT64_MAX : plain_size + tags;
}

ChunkCipher::ChunkCipher(const uint8_t key[SEALED_KEY_SIZE]) { twofish256_set_key(&context_, key); }

ChunkCipher::~ChunkCipher() { wipe_secret(&context_, sizeof context_); }

// nettle's CTR counts the whole 16-byte block as one big-endian number, as the format does.
void ChunkCipher::apply(uint64_t offset, uint8_t* data, size_t n) const {
    uint8_t counter[BLOCK_SIZE] = {};
    uint64_t block = offset / BLOCK_SIZE;
    // Fills the low eight bytes from the end; the upper eight stay zero. Offset 4096 is block 256,
    // which sets counter[14] to 1.
    for (int i = 0; i < 8; i++) counter[BLOCK_SIZE - 1 - i] = (uint8_t)(block >> (8 * i));
    ctr_crypt(&context_, encrypt_blocks, BLOCK_SIZE, counter, n, data, data);
}

void chunk_tag(const uint8_t chunk_key[SEALED_KEY_SIZE], const uint8_t header_tag[SEALED_TAG_SIZE], uint64_t index,
               bool last, const uint8_t* ciphertext, size_t n, uint8_t tag[SEALED_TAG_SIZE]) {
    uint8_t position[9];
    store_le64(position, index);
    position[8] = last ? 1 : 0;
    SodiumHash hash(SEALED_TAG_SIZE, chunk_key, SEALED_KEY_SIZE);
    hash.update(header_tag, SEALED_TAG_SIZE);
    hash.update(position, sizeof position);
    hash.update(ciphertext, n);
    hash.finish(tag);
}
