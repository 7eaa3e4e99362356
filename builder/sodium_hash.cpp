/*
 * Computes BLAKE2b through libsodium, keyed or, with a null key of size 0, unkeyed. An object
 * serves one hash: the constructor starts it, update may be called repeatedly, and finish ends it.
 */
#include "builder/sodium_hash.h"

#include "builder/failure.h"
#include "sfxfront/wipe.h"

namespace {

// sodium_init picks the fastest code for this processor; it may run any number of times.
void start_sodium() {
    // Only a negative result is a failure; 1 means that the library was already started.
    if (sodium_init() < 0) fail("libsodium cannot start");
}

}  // namespace

SodiumHash::SodiumHash(size_t out_size, const uint8_t* key, size_t key_size) : out_size_(out_size) {
    start_sodium();
    if (crypto_generichash_init(&state_, key, key_size, out_size) != 0) fail("BLAKE2b refuses its sizes");
}

// With a key, the state holds data derived from it, so it is wiped like the key.
SodiumHash::~SodiumHash() { wipe_secret(&state_, sizeof state_); }

void SodiumHash::update(const uint8_t* p, size_t n) { crypto_generichash_update(&state_, p, n); }

// Writes out_size_ bytes, the size given at the start, which BLAKE2b mixes into the hash: a
// shorter digest is not a prefix of a longer one.
void SodiumHash::finish(uint8_t* out) { crypto_generichash_final(&state_, out, out_size_); }

void sodium_blake2b(uint8_t* out, size_t out_size, const uint8_t* in, size_t n, const uint8_t* key, size_t key_size) {
    SodiumHash hash(out_size, key, key_size);
    hash.update(in, n);
    hash.finish(out);
}
