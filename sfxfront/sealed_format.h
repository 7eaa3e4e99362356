// The sealed payload (version 2): a memory-hard key derivation, Twofish-256 in CTR mode
// and every chunk authenticated. The first payload format (payload_format.h) is still
// read; the stub tells the two apart by the magic below, which stands in the clear where
// the first format has encrypted bytes.
//
// Header, 512 bytes at the payload offset, all stored in the clear, little-endian:
//     0  16  magic "cryptsfx payload"
//    16   4  version (2)
//    20   4  key derivation (1: Argon2id, version 0x13)
//    24   4  memory in KiB     } Argon2id's m, t and p
//    28   4  passes            }
//    32   4  lanes             }
//    36   4  chunk size in bytes
//    40   8  plain size: the archive's length
//    48  32  salt
//    80 368  reserved, zero
//   448  32  checksum: BLAKE2b-256 of bytes 0..447 (no key): tells damage from a wrong
//            password, and costs a guess nothing, knowing nothing of the password
//   480  32  header tag: BLAKE2b-256 keyed with the header key, of bytes 0..479
//
// Keys: master = Argon2id(password, salt, m, t, p), 64 bytes, no secret, no associated
// data. Each key is BLAKE2b-256 keyed with the master over its label (below).
//
// Body, from payload offset + 512: n = max(1, ceil(plain size / chunk size)) chunks,
// each its ciphertext (chunk size bytes, the last one the rest, 0 for an empty archive)
// followed by its 32-byte tag:
//   tag_i = BLAKE2b-256 keyed with the chunk key over
//           header tag (32) || i as 8 bytes LE || 1 if the last chunk else 0 (1 byte) || ciphertext_i
// The ciphertext is the archive XOR a Twofish-256 key stream under the encryption key:
// block j of the key stream (archive bytes 16j..16j+15) encrypts the counter j as a
// 16-byte big-endian number. Bytes after the last tag are not read (a signature's).
#pragma once

#include <stdint.h>

constexpr int SEALED_HEADER_SIZE = 512;
constexpr char SEALED_MAGIC[] = "cryptsfx payload";  // the 16 characters, not the NUL
constexpr int SEALED_MAGIC_SIZE = 16;
constexpr uint32_t SEALED_VERSION = 2;
constexpr uint32_t SEALED_KDF_ARGON2ID = 1;

// Field offsets in the header.
constexpr int SEALED_VERSION_AT = 16;
constexpr int SEALED_KDF_AT = 20;
constexpr int SEALED_MEMORY_AT = 24;
constexpr int SEALED_PASSES_AT = 28;
constexpr int SEALED_LANES_AT = 32;
constexpr int SEALED_CHUNK_SIZE_AT = 36;
constexpr int SEALED_PLAIN_SIZE_AT = 40;
constexpr int SEALED_SALT_AT = 48;
constexpr int SEALED_SALT_SIZE = 32;
constexpr int SEALED_CHECKSUM_AT = 448;
constexpr int SEALED_TAG_AT = 480;
constexpr int SEALED_TAG_SIZE = 32;  // header and chunk tags alike
constexpr int SEALED_MASTER_SIZE = 64;
constexpr int SEALED_KEY_SIZE = 32;

constexpr char SEALED_ENCRYPTION_LABEL[] = "cryptsfx payload encryption key";
constexpr char SEALED_CHUNK_LABEL[] = "cryptsfx payload chunk tag key";
constexpr char SEALED_HEADER_LABEL[] = "cryptsfx payload header tag key";

// What sfxpack writes unless told otherwise: RFC 9106's second recommended option.
constexpr uint32_t SEALED_DEFAULT_MEMORY_KIB = 64 * 1024;
constexpr uint32_t SEALED_DEFAULT_PASSES = 3;
constexpr uint32_t SEALED_DEFAULT_LANES = 4;
constexpr uint32_t SEALED_DEFAULT_CHUNK_SIZE = 64 * 1024;

// What a stub accepts; anything else is refused before any memory is taken.
constexpr uint32_t SEALED_MAX_MEMORY_KIB = 1024 * 1024;  // 1 GiB
constexpr uint32_t SEALED_MIN_MEMORY_KIB_PER_LANE = 8;   // Argon2id's own floor
constexpr uint32_t SEALED_MAX_PASSES = 16;
constexpr uint32_t SEALED_MAX_LANES = 16;
constexpr uint32_t SEALED_MIN_CHUNK_SIZE = 4096;
constexpr uint32_t SEALED_MAX_CHUNK_SIZE = 512 * 1024;  // a multiple of 4096 between

// Passwords of the sealed payload: UTF-8, 1 to 1023 bytes, no control characters.
constexpr int SEALED_PASSWORD_MAX_BYTES = 1023;
