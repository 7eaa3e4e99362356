// BLAKE2b through libsodium (crypto_generichash): the checksum, the tags and the keys
// drawn from the master key. sfxpack checks the stubs with a library of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <sodium.h>

// One hash of out_size bytes (at most 64), keyed when key_size is not 0 (at most 64
// key bytes). The state is wiped however the hash ends.
class SodiumHash {
public:
    SodiumHash(size_t out_size, const uint8_t* key, size_t key_size);
    ~SodiumHash();
    SodiumHash(const SodiumHash&) = delete;
    SodiumHash& operator=(const SodiumHash&) = delete;

    void update(const uint8_t* p, size_t n);
    void finish(uint8_t* out);

private:
    crypto_generichash_state state_;
    size_t out_size_;
};

// The hash of n bytes in one call.
void sodium_blake2b(uint8_t* out, size_t out_size, const uint8_t* in, size_t n, const uint8_t* key = nullptr,
             size_t key_size = 0);
