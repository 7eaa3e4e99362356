/*
 * Converts between SealedHeader and the fixed bytes of a sealed payload's header, and checks them.
 * Two seals guard those bytes: a checksum without a key, which can be tested before any password
 * is known, and a tag under the header key. A writer calls put_header_fields first and
 * put_header_tag second, because the first clears the whole buffer. A reader takes the cost and
 * salt from read_header_fields, and once it has the key asks header_tag_matches.
 */
#include "builder/sealed_header.h"

#include <string.h>

#include "builder/sodium_hash.h"
#include "builder/failure.h"
#include "builder/little_endian.h"

namespace {

// Covers the bytes before SEALED_CHECKSUM_AT, so a field placed after that offset would not be
// checked by it.
void checksum_of(const uint8_t bytes[SEALED_HEADER_SIZE], uint8_t sum[SEALED_TAG_SIZE]) {
    sodium_blake2b(sum, SEALED_TAG_SIZE, bytes, SEALED_CHECKSUM_AT);
}

void tag_of(const uint8_t header_key[SEALED_KEY_SIZE], const uint8_t bytes[SEALED_HEADER_SIZE],
            uint8_t tag[SEALED_TAG_SIZE]) {
    sodium_blake2b(tag, SEALED_TAG_SIZE, bytes, SEALED_TAG_AT, header_key, SEALED_KEY_SIZE);
}

std::string chunk_size_out_of_bounds(uint32_t size) {
    // The last test refuses sizes inside the range that are no multiple: 8192 passes, 6000 leaves
    // 1904 and does not. Whole multiples of 4096 also start each chunk on a cipher block, as
    // ChunkCipher::apply needs.
    if (size >= SEALED_MIN_CHUNK_SIZE && size <= SEALED_MAX_CHUNK_SIZE && size % SEALED_MIN_CHUNK_SIZE == 0) return "";
    return "chunks of " + std::to_string(size) + " bytes (the stubs take multiples of 4096 from 4096 to 1048576)";
}

[[noreturn]] void refuse(const std::string& what) { fail("the payload's header " + what); }

}  // namespace

bool is_sealed(const uint8_t* first_bytes, size_t size) {
    // The size is tested first, so that memcmp does not read past a short buffer.
    return size >= (size_t)SEALED_MAGIC_SIZE && memcmp(first_bytes, SEALED_MAGIC, SEALED_MAGIC_SIZE) == 0;
}

void put_header_fields(const SealedHeader& header, uint8_t bytes[SEALED_HEADER_SIZE]) {
    // Bytes that no field fills are thereby zero, and equal headers give equal bytes.
    memset(bytes, 0, SEALED_HEADER_SIZE);
    memcpy(bytes, SEALED_MAGIC, SEALED_MAGIC_SIZE);
    store_le32(bytes + SEALED_VERSION_AT, SEALED_VERSION);
    store_le32(bytes + SEALED_KDF_AT, SEALED_KDF_ARGON2ID);
    store_le32(bytes + SEALED_MEMORY_AT, header.cost.memory_kib);
    store_le32(bytes + SEALED_PASSES_AT, header.cost.passes);
    store_le32(bytes + SEALED_LANES_AT, header.cost.lanes);
    store_le32(bytes + SEALED_CHUNK_SIZE_AT, header.chunk_size);
    store_le64(bytes + SEALED_PLAIN_SIZE_AT, header.plain_size);
    memcpy(bytes + SEALED_SALT_AT, header.salt, SEALED_SALT_SIZE);
    // Last, as it sums up the fields stored above.
    checksum_of(bytes, bytes + SEALED_CHECKSUM_AT);
}

void put_header_tag(const uint8_t header_key[SEALED_KEY_SIZE], uint8_t bytes[SEALED_HEADER_SIZE]) {
    tag_of(header_key, bytes, bytes + SEALED_TAG_AT);
}

bool header_tag_matches(const uint8_t header_key[SEALED_KEY_SIZE], const uint8_t bytes[SEALED_HEADER_SIZE]) {
    uint8_t tag[SEALED_TAG_SIZE];
    tag_of(header_key, bytes, tag);
    // sodium_memcmp takes the same time wherever the tags differ; the checksum, which holds no
    // secret, is compared with plain memcmp.
    return sodium_memcmp(tag, bytes + SEALED_TAG_AT, SEALED_TAG_SIZE) == 0;
}

// The version first: a later one may lay its header out otherwise. The checksum next,
// so that damage is called damage and not an odd cost.
SealedHeader read_header_fields(const uint8_t bytes[SEALED_HEADER_SIZE]) {
    uint32_t version = le32(bytes + SEALED_VERSION_AT);
    if (version != SEALED_VERSION)
        refuse("states version " + std::to_string(version) + ", which this sfxpack does not read (damaged, or made "
               "by a later sfxpack)");
    uint8_t sum[SEALED_TAG_SIZE];
    checksum_of(bytes, sum);
    if (memcmp(sum, bytes + SEALED_CHECKSUM_AT, SEALED_TAG_SIZE) != 0) fail("the payload is damaged or was modified");
    uint32_t kdf = le32(bytes + SEALED_KDF_AT);
    if (kdf != SEALED_KDF_ARGON2ID) refuse("names key derivation " + std::to_string(kdf) + ", which no stub knows");
    SealedHeader header;
    // The braces fill KdfCost by position: memory, passes, lanes.
    header.cost = {le32(bytes + SEALED_MEMORY_AT), le32(bytes + SEALED_PASSES_AT),
                   le32(bytes + SEALED_LANES_AT)};
    header.chunk_size = le32(bytes + SEALED_CHUNK_SIZE_AT);
    header.plain_size = le64(bytes + SEALED_PLAIN_SIZE_AT);
    memcpy(header.salt, bytes + SEALED_SALT_AT, SEALED_SALT_SIZE);
    // A matching checksum shows only that the bytes are undamaged, not that the stubs take such
    // values, so the bounds are tested as well.
    std::string beyond = cost_out_of_bounds(header.cost);
    if (beyond.empty()) beyond = chunk_size_out_of_bounds(header.chunk_size);
    if (!beyond.empty()) refuse("asks for " + beyond + "; refused before any memory is taken");
    return header;
}

std::string cost_out_of_bounds(const KdfCost& cost) {
    // Lanes come first because the least memory depends on them: 4 lanes need 32 KiB. Once they
    // are at most 16, that product cannot overflow either.
    if (cost.lanes < 1 || cost.lanes > SEALED_MAX_LANES)
        return std::to_string(cost.lanes) + " lanes (the stubs take 1 to 16)";
    if (cost.passes < 1 || cost.passes > SEALED_MAX_PASSES)
        return std::to_string(cost.passes) + " passes (the stubs take 1 to 16)";
    if (cost.memory_kib > SEALED_MAX_MEMORY_KIB || cost.memory_kib < SEALED_MIN_MEMORY_KIB_PER_LANE * cost.lanes)
        return std::to_string(cost.memory_kib) + " KiB of memory (the stubs take 8 KiB a lane to 1 GiB)";
    return "";
}

std::string describe_cost(const KdfCost& cost) {
    // Only whole mebibytes are shown as MiB: 65536 KiB reads "64 MiB", while 1000 KiB stays as it
    // is instead of being rounded.
    std::string memory = cost.memory_kib % 1024 == 0 ? std::to_string(cost.memory_kib / 1024) + " MiB"
                                                     : std::to_string(cost.memory_kib) + " KiB";
    return "Argon2id, " + memory + ", " + std::to_string(cost.passes) + (cost.passes == 1 ? " pass, " : " passes, ") +
           std::to_string(cost.lanes) + (cost.lanes == 1 ? " lane" : " lanes");
}
