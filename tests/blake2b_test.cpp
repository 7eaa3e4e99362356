// BLAKE2b: RFC 7693's own example, and libsodium's crypto_generichash as the independent
// control for keyed and unkeyed digests of every length, whole or streamed in pieces.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sfxfront/blake2b.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string to_hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes sodium_digest(size_t out_length, const Bytes& key, const Bytes& message) {
    Bytes out(out_length);
    EXPECT_EQ(crypto_generichash(out.data(), out_length, message.data(), message.size(),
                                 key.empty() ? nullptr : key.data(), key.size()),
              0);
    return out;
}

Bytes one_shot(size_t out_length, const Bytes& key, const Bytes& message) {
    Bytes out(out_length);
    blake2b(out.data(), out_length, key.data(), key.size(), message.data(), message.size());
    return out;
}

// RFC 7693, appendix A: BLAKE2b-512 of "abc".
TEST(Blake2b, AppendixExampleOfAbc) {
    uint8_t digest[64];
    blake2b(digest, sizeof digest, nullptr, 0, "abc", 3);
    EXPECT_EQ(to_hex(digest, sizeof digest),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// Lengths on both sides of the block size, where the last block is held back; a key of any
// length is a whole block of its own.
TEST(Blake2b, MatchesLibsodiumForEveryShape) {
    std::mt19937 rng(7693);
    for (size_t message_length : {0, 1, 127, 128, 129, 255, 256, 1000}) {
        for (size_t key_length : {0, 1, 32, 64}) {
            for (size_t out_length : {1, 16, 20, 32, 48, 63, 64}) {
                SCOPED_TRACE("message " + std::to_string(message_length) + ", key " +
                             std::to_string(key_length) + ", out " + std::to_string(out_length));
                Bytes message = random_bytes(rng, message_length);
                Bytes key = random_bytes(rng, key_length);
                EXPECT_EQ(one_shot(out_length, key, message),
                          sodium_digest(out_length, key, message));
            }
        }
    }
}

// The same digest however the message is cut, including empty pieces and pieces that end
// exactly on a block.
TEST(Blake2b, StreamingInPiecesEqualsOneShot) {
    std::mt19937 rng(1);
    const Bytes message = random_bytes(rng, 3000);
    const std::vector<std::vector<size_t>> cuts = {
        {1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67},
        {128, 128, 0, 128, 1, 127},
        {127, 1, 129, 255, 0, 256},
        {1000, 1000},
        {2999},
    };
    for (size_t key_length : {0, 64}) {
        Bytes key = random_bytes(rng, key_length);
        Bytes whole = one_shot(64, key, message);
        for (const auto& pieces : cuts) {
            Blake2b s;
            blake2b_init(&s, 64, key.data(), key.size());
            size_t at = 0;
            for (size_t piece : pieces) {
                blake2b_update(&s, message.data() + at, piece);
                at += piece;
            }
            blake2b_update(&s, message.data() + at, message.size() - at);  // the rest
            Bytes streamed(64);
            blake2b_final(&s, streamed.data());
            EXPECT_EQ(streamed, whole) << "key " << key_length << ", first piece " << pieces[0];
        }
    }
}

// A payload's worth, 64 MiB in chunks of 64 KiB as the MAC takes them, against libsodium's
// own streaming.
TEST(Blake2b, LongMessageMatchesLibsodium) {
    std::mt19937 rng(64);
    const Bytes chunk = random_bytes(rng, 65536);
    Blake2b s;
    blake2b_init(&s, 32, nullptr, 0);
    crypto_generichash_state theirs;
    crypto_generichash_init(&theirs, nullptr, 0, 32);
    for (int i = 0; i < 1024; i++) {
        blake2b_update(&s, chunk.data(), chunk.size());
        crypto_generichash_update(&theirs, chunk.data(), chunk.size());
    }
    uint8_t ours[32], expected[32];
    blake2b_final(&s, ours);
    crypto_generichash_final(&theirs, expected, sizeof expected);
    EXPECT_EQ(to_hex(ours, 32), to_hex(expected, 32));
}

// The output may be the input, as Argon2id's long hash uses it.
TEST(Blake2b, OutputMayOverlapInput) {
    std::mt19937 rng(3);
    Bytes buffer = random_bytes(rng, 96);
    Bytes expected = one_shot(64, {}, Bytes(buffer.begin(), buffer.begin() + 64));
    blake2b(buffer.data() + 32, 64, nullptr, 0, buffer.data(), 64);
    EXPECT_EQ(Bytes(buffer.begin() + 32, buffer.end()), expected);
}

// blake2b_final leaves nothing of the key or state behind.
TEST(Blake2b, FinalWipesTheState) {
    const uint8_t key[32] = {1, 2, 3};
    Blake2b s;
    blake2b_init(&s, 32, key, sizeof key);
    blake2b_update(&s, "payload", 7);
    uint8_t digest[32];
    blake2b_final(&s, digest);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&s);
    EXPECT_EQ(std::count(bytes, bytes + sizeof s, 0), static_cast<long>(sizeof s));
}

}  // namespace
