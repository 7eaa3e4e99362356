/*
 * Turns a password into key material by Argon2id, for two uses that share one helper. derive_keys
 * makes a master key and draws the three payload keys from it, each under its own label.
 * reproducible_salt hashes a label and the archive's digest to a seed and runs Argon2id with that
 * seed as the salt. A reproducible pack therefore pays for two derivations: one for its salt, then
 * one for the keys under it.
 */
#include "builder/sealed_keys.h"

#include <argon2.h>
#include <string.h>

#include "builder/sodium_hash.h"
#include "builder/failure.h"
#include "sfxfront/wipe.h"

namespace {

constexpr char REPRODUCIBLE_SALT_LABEL[] = "cryptsfx reproducible salt";

// Argon2id version 0x13, as many threads as lanes, no secret and no associated data.
void argon2id(const std::string& password, const uint8_t* salt, size_t salt_size, const KdfCost& cost,
              uint8_t* out, size_t out_size) {
    int result = argon2id_hash_raw(cost.passes, cost.memory_kib, cost.lanes, password.data(), password.size(),
                                   salt, salt_size, out, out_size);
    // Refused memory gets its own message, with the KiB turned into MiB: 65536 reads as 64 MiB.
    if (result == ARGON2_MEMORY_ALLOCATION_ERROR)
        fail("cannot take the " + std::to_string(cost.memory_kib / 1024) + " MiB the key derivation asks for");
    if (result != ARGON2_OK) fail(std::string("the key derivation failed: ") + argon2_error_message(result));
}

// The label is the message and the master is the hash's key; the label goes in without its
// terminating zero.
void label_key(const uint8_t master[SEALED_MASTER_SIZE], const char* label, uint8_t key[SEALED_KEY_SIZE]) {
    sodium_blake2b(key, SEALED_KEY_SIZE, (const uint8_t*)label, strlen(label), master, SEALED_MASTER_SIZE);
}

}  // namespace

SealedKeys::~SealedKeys() { wipe_secret(this, sizeof *this); }

void derive_keys(const std::string& password, const uint8_t salt[SEALED_SALT_SIZE], const KdfCost& cost,
                 SealedKeys* keys) {
    // A struct, so that its destructor wipes the master when the scope is left, by an exception
    // too.
    struct Master {
        uint8_t bytes[SEALED_MASTER_SIZE];
        ~Master() { wipe_secret(bytes, sizeof bytes); }
    } master;
    argon2id(password, salt, SEALED_SALT_SIZE, cost, master.bytes, sizeof master.bytes);
    label_key(master.bytes, SEALED_ENCRYPTION_LABEL, keys->encryption);
    label_key(master.bytes, SEALED_CHUNK_LABEL, keys->chunk);
    label_key(master.bytes, SEALED_HEADER_LABEL, keys->header);
}

void reproducible_salt(const std::string& password, const uint8_t archive_digest[ARCHIVE_DIGEST_SIZE],
                       const KdfCost& cost, uint8_t salt[SEALED_SALT_SIZE]) {
    uint8_t seed[32];
    SodiumHash hash(sizeof seed, nullptr, 0);
    hash.update((const uint8_t*)REPRODUCIBLE_SALT_LABEL, strlen(REPRODUCIBLE_SALT_LABEL));
    hash.update(archive_digest, ARCHIVE_DIGEST_SIZE);
    hash.finish(seed);
    argon2id(password, seed, sizeof seed, cost, salt, SEALED_SALT_SIZE);
}
