// The sealed payload's keys: the master key from the password by Argon2id (libargon2),
// the three keys drawn from it by their labels (BLAKE2b keyed with the master), and the
// salt of a reproducible pack.
#pragma once

#include <stdint.h>

#include <string>

#include "builder/sealed_header.h"
#include "sfxfront/sealed_format.h"

// Wiped however the run ends.
struct SealedKeys {
    uint8_t encryption[SEALED_KEY_SIZE];
    uint8_t chunk[SEALED_KEY_SIZE];
    uint8_t header[SEALED_KEY_SIZE];

    SealedKeys() = default;
    ~SealedKeys();
    SealedKeys(const SealedKeys&) = delete;
    SealedKeys& operator=(const SealedKeys&) = delete;
};

// Derives the keys of password under salt at cost. Fails when Argon2id cannot run (the
// memory it asks for refused).
void derive_keys(const std::string& password, const uint8_t salt[SEALED_SALT_SIZE], const KdfCost& cost,
                 SealedKeys* keys);

constexpr int ARCHIVE_DIGEST_SIZE = 64;  // BLAKE2b-512 of the archive

// The salt that makes identical inputs give identical bytes (SOURCE_DATE_EPOCH):
// Argon2id(password, S) at cost, 32 bytes, where S = BLAKE2b-256("cryptsfx reproducible
// salt" || archive_digest). Through the derivation, so that neither a password guess nor
// a guess of the content is tested for less than a full derivation.
void reproducible_salt(const std::string& password, const uint8_t archive_digest[ARCHIVE_DIGEST_SIZE],
                       const KdfCost& cost, uint8_t salt[SEALED_SALT_SIZE]);
