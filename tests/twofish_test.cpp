// Twofish and the password key: published known answers, nettle as the independent control
// for the cipher and key schedule, and the interface's result codes and check order.
#include <gtest/gtest.h>
#include <nettle/ctr.h>
#include <nettle/twofish.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "sfxfront/twofish.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the text two digits at a time, so "9F58" becomes {0x9F, 0x58}. An unpaired last digit is
// dropped without notice, and std::stoi throws if a pair does not start with something it can
// read, so keep the literals even in length and purely hex.
Bytes from_hex(const char* hex) {
    Bytes out;
    // hex[i] is tested before hex[i + 1], so the loop stops at the terminator and does not read
    // past it.
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Assembles the word lowest byte first whatever the host's byte order: 41 62 31 FF gives
// 0xFF316241. Each byte is widened to uint32_t before its shift, which keeps p[3] << 24 out of the
// sign bit of an int.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The key bytes as key32 words, zero-padded to 32 bytes.
void put_key32(keyInstance* key, const Bytes& bytes) {
    uint8_t padded[32] = {};
    // There is no bounds check: the caller must pass at most 32 bytes, the size of the local
    // buffer. Shorter keys keep the zeros that the initializer put there.
    memcpy(padded, bytes.data(), bytes.size());
    for (int i = 0; i < 8; ++i) key->key32[i] = le32(padded + 4 * i);
}

// The known-answer route: makeKey without text, the key in key32, then reKey.
void make_raw_key(keyInstance* key, const Bytes& bytes) {
    // With no text makeKey accepts the length and tags the instance but computes no subkeys, so
    // the reKey below is what makes the key usable. A failing ASSERT in here returns only from
    // this helper; the calling test carries on.
    ASSERT_EQ(makeKey(key, DIR_ENCRYPT, static_cast<int>(bytes.size() * 8), nullptr),
              TWOFISH_TRUE);
    // This has to come after makeKey, which zeroes key32 when it gets no text, and before reKey,
    // which derives the schedule from key32.
    put_key32(key, bytes);
    ASSERT_EQ(reKey(key), TWOFISH_TRUE);
}

// A password key as nettle should see it: the bytes, zero-padded to 16, 24 or 32 (the
// stated length is 16 bits per password byte, rounded up to a multiple of 64).
Bytes password_key_bytes(const std::string& password) {
    // The steps follow from 16 bits per password byte: 8 bytes state 128 bits, 9 state 144 and
    // round up to 192, 13 state 208 and round up to 256. Passwords under 5 or over 16 bytes get a
    // size here too, although make_password_key refuses them, so pass usable lengths only.
    Bytes key(password.begin(), password.end());
    key.resize(password.size() <= 8 ? 16 : password.size() <= 12 ? 24 : 32, 0);
    return key;
}

twofish_ctx nettle_key(const Bytes& bytes) {
    // The context is filled in full by twofish_set_key, so it needs no clearing first. The byte
    // count has to be a real Twofish key size; the callers pad to 16, 24 or 32 beforehand.
    twofish_ctx ctx;
    twofish_set_key(&ctx, bytes.size(), bytes.data());
    return ctx;
}

// Passing low = 1 leaves out zero bytes, which passwords need: they travel through c_str(), and an
// embedded NUL would cut them short. The distribution works on int because the standard does not
// allow uint8_t as its type, hence the cast on each draw.
Bytes random_bytes(std::mt19937& rng, size_t n, int low = 0) {
    std::uniform_int_distribution<int> dist(low, 255);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(dist(rng));
    return out;
}

// The block calls count in bits and take an int, while vectors count bytes in size_t; 512 bytes
// become 4096.
int bits_of(const Bytes& b) { return static_cast<int>(b.size() * 8); }

// Field by field: padding bytes are not part of the state.
bool same_key(const keyInstance& a, const keyInstance& b) {
    return a.direction == b.direction && a.keyLen == b.keyLen &&
           memcmp(a.keyMaterial, b.keyMaterial, sizeof a.keyMaterial) == 0 &&
           a.keySig == b.keySig && a.numRounds == b.numRounds &&
           memcmp(a.key32, b.key32, sizeof a.key32) == 0 &&
           memcmp(a.sboxKeys, b.sboxKeys, sizeof a.sboxKeys) == 0 &&
           memcmp(a.subKeys, b.subKeys, sizeof a.subKeys) == 0 &&
           memcmp(a.sbox32, b.sbox32, sizeof a.sbox32) == 0;
}

bool same_cipher(const cipherInstance& a, const cipherInstance& b) {
    // Both forms of the chaining value are compared, since CBC keeps its state in iv32 and CFB1 in
    // the IV bytes. Checking just one would miss a change made in the other mode.
    return a.mode == b.mode && memcmp(a.IV, b.IV, sizeof a.IV) == 0 &&
           a.cipherSig == b.cipherSig && memcmp(a.iv32, b.iv32, sizeof a.iv32) == 0;
}

// Clearing first matters because cipherInit without an IV text leaves iv32 as it was. The result
// is an instance that chains from zero. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
cipherInstance make_cipher(uint8_t mode) {
    cipherInstance cipher;
    memset(&cipher, 0, sizeof cipher);
    EXPECT_EQ(cipherInit(&cipher, mode, nullptr), TWOFISH_TRUE);
    return cipher;
}

// Nettle's own cipher, chained as CBC decryption from a zero start.
Bytes nettle_cbc_decrypt(const twofish_ctx& ctx, const Bytes& in) {
    Bytes out(in.size());
    // twofish_decrypt treats every block on its own, so the chaining is added below: each block
    // from the second on is XORed with the ciphertext block before it. The first block would be
    // XORed with a zero start, which changes nothing, so the loop begins at 16. The ciphertext is
    // read from in, which stays intact because out is a separate buffer.
    twofish_decrypt(&ctx, in.size(), out.data(), in.data());
    for (size_t i = 16; i < in.size(); ++i) out[i] ^= in[i - 16];
    return out;
}

// CFB1 built on nettle's block encryption: one key-stream bit (the top bit of the first
// byte) per data bit, the ciphertext bit shifted into the register.
void nettle_cfb1(const twofish_ctx& ctx, uint8_t iv[16], const uint8_t* in, int bits,
                 uint8_t* out, bool encrypting) {
    // One full block encryption is spent per data bit. iv is the caller's register and is changed
    // in place, so after the loop it holds the state from which a following call would continue.
    for (int n = 0; n < bits; ++n) {
        uint8_t stream[16];
        twofish_encrypt(&ctx, 16, stream, iv);
        // Bits are taken from the top of each byte downwards: n = 10 selects byte 1 with mask
        // 0x20.
        uint8_t mask = static_cast<uint8_t>(0x80 >> (n % 8));
        // The input bit is fetched before the output byte is written, so the result stays right
        // even if in and out are the same buffer.
        int in_bit = (in[n / 8] & mask) != 0;
        int out_bit = in_bit ^ (stream[0] >> 7);
        // Only the masked bit is set or cleared. The other bits of the output byte keep their old
        // contents, which the sentinel comparison in the CFB1 test relies on for lengths that end
        // inside a byte.
        out[n / 8] = static_cast<uint8_t>(out_bit ? out[n / 8] | mask : out[n / 8] & ~mask);
        // The register takes in the ciphertext bit in both directions: that is the output when
        // encrypting and the input when decrypting. Feeding back anything else would make the two
        // sides drift apart after the first bit.
        int feedback = encrypting ? out_bit : in_bit;
        // Shifts the 128-bit register left by one, carrying the top bit of each byte into the one
        // before it. Going upwards is needed, since iv[i + 1] must still hold its old value when
        // iv[i] is computed.
        for (int i = 0; i < 15; ++i) iv[i] = static_cast<uint8_t>(iv[i] << 1 | iv[i + 1] >> 7);
        iv[15] = static_cast<uint8_t>(iv[15] << 1 | feedback);
    }
}

// ---- cipher against published answers and nettle --------------------------------------------

TEST(TwofishKnownAnswer, ZeroPlaintextUnderPublishedKeys) {
    struct Case {
        const char* key;
        const char* ciphertext;
    };
    // One case for each key size: 32, 48 and 64 hex digits give 128, 192 and 256 bits.
    const Case cases[] = {
        {"00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
        {"0123456789ABCDEFFEDCBA98765432100011223344556677",
         "CFD1D2E5A9BE9CDF501F13B892BD2248"},
        {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF",
         "37527BE0052334B89F0CFCCAE87CFA20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        keyInstance key;
        make_raw_key(&key, from_hex(c.key));
        cipherInstance cipher = make_cipher(MODE_ECB);
        uint8_t zero[16] = {}, out[16], back[16];
        // On success the block calls return the number of bits processed, not TWOFISH_TRUE, so the
        // expected value here is 128.
        ASSERT_EQ(blockEncrypt(&cipher, &key, zero, 128, out), 128);
        EXPECT_EQ(Bytes(out, out + 16), from_hex(c.ciphertext));
        ASSERT_EQ(blockDecrypt(&cipher, &key, out, 128, back), 128);
        EXPECT_EQ(Bytes(back, back + 16), Bytes(16, 0));
    }
}

// Each trial makes the same key in both libraries and compares whole buffers in ECB mode, where no
// chaining can hide or spread a difference between blocks.
TEST(TwofishAgainstNettle, RandomKeysOfEverySizeBothDirections) {
    // The seed is fixed, so a failing trial named by SCOPED_TRACE can be run again with the same
    // library. Each test has its own generator and does not depend on which tests ran before.
    std::mt19937 rng(1);
    for (size_t key_bytes : {16u, 24u, 32u}) {
        for (int trial = 0; trial < 25; ++trial) {
            Bytes key_material = random_bytes(rng, key_bytes);
            SCOPED_TRACE(testing::Message() << key_bytes * 8 << "-bit key, trial " << trial);
            keyInstance key;
            make_raw_key(&key, key_material);
            twofish_ctx ctx = nettle_key(key_material);
            Bytes plain = random_bytes(rng, 16 * 32), ours(plain.size()), theirs(plain.size());

            cipherInstance cipher = make_cipher(MODE_ECB);
            ASSERT_EQ(blockEncrypt(&cipher, &key, plain.data(), bits_of(plain), ours.data()),
                      bits_of(plain));
            twofish_encrypt(&ctx, plain.size(), theirs.data(), plain.data());
            ASSERT_EQ(ours, theirs);

            // The random plaintext itself is decrypted, not the ciphertext from above. That checks
            // decryption against nettle directly; a round trip would also pass if both directions
            // shared the same mistake.
            ASSERT_EQ(blockDecrypt(&cipher, &key, plain.data(), bits_of(plain), ours.data()),
                      bits_of(plain));
            twofish_decrypt(&ctx, plain.size(), theirs.data(), plain.data());
            ASSERT_EQ(ours, theirs);
        }
    }
}

// Nettle keeps the same expanded key (K0..K39) and the same MDS-folded S-boxes.
TEST(TwofishAgainstNettle, KeyScheduleMatches) {
    std::mt19937 rng(2);
    for (size_t key_bytes : {16u, 24u, 32u}) {
        Bytes key_material = random_bytes(rng, key_bytes);
        keyInstance key;
        make_raw_key(&key, key_material);
        twofish_ctx ctx = nettle_key(key_material);
        // The comparison takes its length from nettle's arrays: 40 subkey words, then four S-box
        // tables of 256 words. It is a raw memory comparison, so subKeys and sbox32 must keep the
        // same order and word layout as nettle, with the four tables one after another. Reordering
        // them for speed would fail here even if the cipher still gave correct output.
        EXPECT_EQ(memcmp(key.subKeys, ctx.keys, sizeof ctx.keys), 0) << key_bytes;
        EXPECT_EQ(memcmp(key.sbox32, ctx.s_box, sizeof ctx.s_box), 0) << key_bytes;
    }
}

// Every usable password length, with bytes of all values but NUL, and the stubs' path:
// CBC from a zero iv32 over four header blocks.
TEST(TwofishAgainstNettle, PasswordKeysOfEveryUsableLength) {
    std::mt19937 rng(3);
    for (size_t n = 5; n <= 16; ++n) {
        for (int trial = 0; trial < 8; ++trial) {
            Bytes pass = random_bytes(rng, n, 1);
            std::string password(pass.begin(), pass.end());
            SCOPED_TRACE(testing::Message() << n << "-byte password, trial " << trial);
            keyInstance key;
            ASSERT_EQ(make_password_key(&key, password.c_str()), TWOFISH_TRUE);
            twofish_ctx ctx = nettle_key(password_key_bytes(password));

            Bytes stored = random_bytes(rng, 64), ours = stored;
            cipherInstance cipher = make_cipher(MODE_CBC);
            // This repeats the stubs' step. make_cipher already leaves iv32 at zero, but an
            // instance that had been used before would hold the last ciphertext block.
            memset(cipher.iv32, 0, sizeof cipher.iv32);
            // 512 bits are four blocks, decrypted in place: each ciphertext block has to be kept
            // for chaining before its plaintext overwrites it. The untouched copy in stored feeds
            // the nettle side.
            ASSERT_EQ(blockDecrypt(&cipher, &key, ours.data(), 512, ours.data()), 512);
            EXPECT_EQ(ours, nettle_cbc_decrypt(ctx, stored));

            cipherInstance ecb = make_cipher(MODE_ECB);
            Bytes theirs(64);
            // The same key instance now encrypts, after having decrypted above; one schedule
            // serves both directions. ours is reused as plain output space.
            ASSERT_EQ(blockEncrypt(&ecb, &key, stored.data(), 512, ours.data()), 512);
            twofish_encrypt(&ctx, 64, theirs.data(), stored.data());
            EXPECT_EQ(ours, theirs);
        }
    }
}

// ---- the stubs' paths -------------------------------------------------------------------------

// The stubs make their keys without the key text; every length gives what the interface's
// rule gives: the same result and, where one is made, the same subkeys and S-boxes.
TEST(TwofishStubPaths, PasswordKeyEqualsTheKeyTextRule) {
    std::mt19937 rng(11);
    // The range runs past both ends of the usable lengths, 5 to 16, so that the two functions must
    // also agree on the error code: an empty password and one of 17 bytes give BAD_KEY_MAT, one of
    // 4 bytes gives BAD_KEY_INSTANCE.
    for (size_t n = 0; n <= 20; ++n) {
        Bytes pass = random_bytes(rng, n, 1);
        std::string password(pass.begin(), pass.end());
        SCOPED_TRACE(testing::Message() << n << "-byte password");
        keyInstance by_text, direct;
        memset(&by_text, 0, sizeof by_text);
        memset(&direct, 0, sizeof direct);
        int expected = make_password_key(&by_text, password.c_str());
        ASSERT_EQ(password_key(&direct, password.c_str()), expected);
        // After a refusal just the result code is compared; what the two functions leave in the
        // instance may differ.
        if (expected != TWOFISH_TRUE) continue;
        // Only the length, the round count and the computed tables are compared. keyMaterial is
        // left out on purpose, since password_key does not work from the key text.
        EXPECT_EQ(direct.keyLen, by_text.keyLen);
        EXPECT_EQ(direct.numRounds, by_text.numRounds);
        EXPECT_EQ(memcmp(direct.subKeys, by_text.subKeys, sizeof direct.subKeys), 0);
        EXPECT_EQ(memcmp(direct.sbox32, by_text.sbox32, sizeof direct.sbox32), 0);
    }
}

TEST(TwofishStubPaths, ChainedHeaderDecryptionMatchesNettle) {
    std::mt19937 rng(12);
    // These are both ends of each key size: 5 and 8 bytes give 128 bits, 9 and 12 give 192, 13 and
    // 16 give 256.
    for (size_t n : {5, 8, 9, 12, 13, 16}) {
        std::string password(n, 'p');
        keyInstance key;
        ASSERT_EQ(password_key(&key, password.c_str()), TWOFISH_TRUE);
        Bytes stored = random_bytes(rng, 64), ours = stored;
        // The last argument counts blocks, not bits or bytes: 4 blocks are the 64 bytes of the
        // buffer. The chain starts from zero, as the comparison with nettle_cbc_decrypt requires.
        decrypt_chained_blocks(&key, ours.data(), 4);
        EXPECT_EQ(ours, nettle_cbc_decrypt(nettle_key(password_key_bytes(password)), stored));
    }
}

// Counter mode against nettle's, whose counter is the block as a big-endian number: every
// length around the three-block step, from counters that carry across 32 and 64 bits.
TEST(TwofishStubPaths, CounterModeMatchesNettle) {
    std::mt19937 rng(13);
    // The two large starts reach their carry at the third block: 0xFFFFFFFE, 0xFFFFFFFF, then
    // 0x100000000. The last one stays within a 64-bit block number, but its byte offset, 16 times
    // as large, passes 2^64 at the same point, which would show up if an offset in bytes were used
    // anywhere.
    const uint64_t starts[] = {0, 1, 0xFFFFFFFEull, 0x0FFFFFFFFFFFFFFEull};  // 2^60 blocks: 2^64 bytes
    for (uint64_t first : starts) {
        // The lengths sit around one block (16), one three-block step (48) and two steps (96),
        // plus an empty buffer, a length ending inside a block (1000) and a long run.
        for (size_t length : {0, 1, 15, 16, 17, 47, 48, 49, 95, 96, 1000, 65536}) {
            SCOPED_TRACE(testing::Message() << "counter " << first << ", " << length << " bytes");
            Bytes key_bytes = random_bytes(rng, 32);
            keyInstance key;
            ASSERT_EQ(key_from_bytes(&key, key_bytes.data(), 32, 256), TWOFISH_TRUE);
            twofish_ctx ctx = nettle_key(key_bytes);
            // Rebuilt for each length because nettle advances the counter block as it goes. The
            // block number fills the low eight bytes, most significant first, so a start of 1 sets
            // counter[15] to 1; the upper eight bytes stay zero.
            uint8_t counter[16] = {};
            for (int i = 0; i < 8; ++i) counter[15 - i] = static_cast<uint8_t>(first >> (8 * i));
            Bytes plain = random_bytes(rng, length), ours = plain, theirs(length);
            counter_crypt(&key, first, ours.data(), length);
            ::ctr_crypt(&ctx, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), 16, counter,
                        length, theirs.data(), plain.data());
            EXPECT_EQ(ours, theirs);
            // The key stream is XORed onto the data, so a second pass from the same block number
            // restores the plaintext. Starting from any other number would not.
            counter_crypt(&key, first, ours.data(), length);
            EXPECT_EQ(ours, plain);
        }
    }
}

// A stream cut anywhere on a block boundary continues where the counter says.
TEST(TwofishStubPaths, CounterModeSplitsOnBlocks) {
    std::mt19937 rng(14);
    Bytes key_bytes = random_bytes(rng, 32);
    keyInstance key;
    ASSERT_EQ(key_from_bytes(&key, key_bytes.data(), 32, 256), TWOFISH_TRUE);
    // 325 bytes: twenty full blocks and a tail of five, so the last piece also ends inside a
    // block.
    Bytes whole = random_bytes(rng, 16 * 20 + 5);
    // The copy must be taken before the next line, which encrypts whole in place.
    Bytes pieces = whole;
    counter_crypt(&key, 7, whole.data(), whole.size());
    // Each piece starts at the number where the previous one stopped: four blocks from 7 use 7 to
    // 10, one block uses 11, and the remaining 245 bytes go on from 12. A cut inside a block could
    // not be expressed this way, because the caller passes a block number and no offset within it.
    counter_crypt(&key, 7, pieces.data(), 16 * 4);
    counter_crypt(&key, 11, pieces.data() + 16 * 4, 16);
    counter_crypt(&key, 12, pieces.data() + 16 * 5, pieces.size() - 16 * 5);
    EXPECT_EQ(pieces, whole);
}

// ---- password key -----------------------------------------------------------------------------

TEST(TwofishPasswordKey, ResultByLength) {
    struct Case {
        size_t length;
        int result;
        int key_bits;  // checked on success
    };
    // Lengths on each side of every boundary. 4 bytes state 64 bits, a length that is accepted as
    // a statement but too short for a key schedule, hence BAD_KEY_INSTANCE; 17 bytes would state
    // 272 bits, above the limit of 256, hence BAD_KEY_MAT.
    const Case cases[] = {
        {0, BAD_KEY_MAT, 0},       {4, BAD_KEY_INSTANCE, 0}, {5, TWOFISH_TRUE, 128},
        {8, TWOFISH_TRUE, 128},    {9, TWOFISH_TRUE, 192},   {12, TWOFISH_TRUE, 192},
        {13, TWOFISH_TRUE, 256},   {16, TWOFISH_TRUE, 256},  {17, BAD_KEY_MAT, 0},
        {1000, BAD_KEY_MAT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // High bytes too: the key is the password's bytes, unchanged.
        std::string password;
        // The values fall from 0xF9 to 0x32 and then repeat, so the 1000-byte password holds no
        // NUL either and c_str() passes it in full.
        for (size_t i = 0; i < c.length; ++i) password.push_back(static_cast<char>(0xF9 - i % 200));
        keyInstance key;
        // The filler makes sure the fields checked below were really set by the call and are not
        // leftovers that happen to be right.
        memset(&key, 0x5A, sizeof key);
        ASSERT_EQ(make_password_key(&key, password.c_str()), c.result);
        if (c.result != TWOFISH_TRUE) continue;
        EXPECT_EQ(key.keyLen, c.key_bits);
        EXPECT_EQ(key.numRounds, 16);
        EXPECT_EQ(key.direction, DIR_ENCRYPT);
        keyInstance expected;
        // Only key32 of this instance is filled and read; its other fields stay uninitialized and
        // must not be compared.
        put_key32(&expected, Bytes(password.begin(), password.end()));
        EXPECT_EQ(memcmp(key.key32, expected.key32, sizeof key.key32), 0);
        std::string digits;
        // Iterating as unsigned char matters: a plain char of 0xF9 may be negative and would print
        // as eight digits, cut to "FF" by the three-byte buffer.
        for (unsigned char ch : password) {
            char pair[3];
            snprintf(pair, sizeof pair, "%02X", ch);
            digits += pair;
        }
        // The key text is two uppercase digits per password byte. The key reader takes one digit
        // per 8 stated bits, which is why a password states 16 bits for each byte: 5 bytes state
        // 80 bits, and all ten digits are read.
        EXPECT_EQ(std::string(key.keyMaterial, digits.size()), digits);
    }
}

TEST(TwofishPasswordKey, FiveBytesArePaddedWithElevenZeros) {
    keyInstance key;
    ASSERT_EQ(make_password_key(&key, "Ab1\xff\x80"), TWOFISH_TRUE);
    EXPECT_EQ(key.keyLen, 128);
    // The bytes 41 62 31 FF 80 load lowest first: four make word 0 and the fifth starts word 1.
    // Words 2 and 3 are the rest of the 128-bit key, and words 4 to 7 lie beyond it but must be
    // zero as well.
    const uint32_t expected[8] = {0xFF316241u, 0x00000080u, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(key.key32, expected, sizeof expected), 0);
}

// ---- hex reader -------------------------------------------------------------------------------

TEST(TwofishHex, DigitRules) {
    // Words still holding this filler show how far parse_hex_key clears: one word per 32 stated
    // bits, rounded up. 40 bits clear two words, 32 bits only one.
    constexpr uint32_t F = 0xA5A5A5A5u;  // never written
    struct Case {
        int bits;
        const char* text;
        int result;
        uint32_t words[8];
    };
    // Tracing {24, "123"}: 24 stated bits mean three digits; 1 and 2 make the byte 0x12, and 3
    // becomes the high half of the next byte, 0x30. Read lowest byte first, that is 0x00003012.
    const Case cases[] = {
        {64, "89abcdef", 0, {0xEFCDAB89, 0, F, F, F, F, F, F}},
        {64, "89ABCDEF", 0, {0xEFCDAB89, 0, F, F, F, F, F, F}},
        {64, "89aBcDeF", 0, {0xEFCDAB89, 0, F, F, F, F, F, F}},
        // One digit per 8 stated bits; text past those digits is not looked at.
        {64, "0123456789abcdef", 0, {0x67452301, 0, F, F, F, F, F, F}},
        {32, "0011zz", 0, {0x00001100, F, F, F, F, F, F, F}},
        // An odd digit count leaves a high nibble alone.
        {8, "A", 0, {0x000000A0, F, F, F, F, F, F, F}},
        {24, "123", 0, {0x00003012, F, F, F, F, F, F, F}},
        {40, "0102030405", 0, {0x00000201, 0, F, F, F, F, F, F}},
        {256, "00112233445566778899aabbccddeeffzz", 0,
         {0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC, 0, 0, 0, 0}},
        {64, "0123456g", BAD_KEY_MAT, {}},
        {64, "01 23", BAD_KEY_MAT, {}},
        {16, "0x", BAD_KEY_MAT, {}},
        {16, "-1", BAD_KEY_MAT, {}},
        {16, "\xb0" "1", BAD_KEY_MAT, {}},
        {64, "0123", BAD_KEY_MAT, {}},  // ends early: the NUL is not a digit
        {8, "", BAD_KEY_MAT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, \"" << c.text << '"');
        uint32_t words[8];
        for (auto& w : words) w = F;
        // The copy target is optional, and null means no copy. When the call fails the words are
        // not examined, as they may be partly filled.
        ASSERT_EQ(parse_hex_key(c.bits, c.text, words, nullptr), c.result);
        if (c.result == 0) {
            for (int i = 0; i < 8; ++i) EXPECT_EQ(words[i], c.words[i]) << "word " << i;
        }
    }
}

TEST(TwofishHex, CopiesEachCharacterReadIncludingTheOneThatFails) {
    uint32_t words[2];
    char copy[8];
    memset(copy, '#', sizeof copy);
    // Eight digits are due, but the third character is bad: it is copied, then reading stops, so
    // the fourth place keeps its filler.
    EXPECT_EQ(parse_hex_key(64, "12g45678", words, copy), BAD_KEY_MAT);
    EXPECT_EQ(std::string(copy, 4), "12g#");

    memset(copy, '#', sizeof copy);
    EXPECT_EQ(parse_hex_key(64, "12", words, copy), BAD_KEY_MAT);
    // The explicit length is needed to build an expected string with a NUL inside; without it the
    // string would end after "12" and the filler would not be checked.
    EXPECT_EQ(std::string(copy, 4), std::string("12\0#", 4));

    memset(copy, '#', sizeof copy);
    // 24 bits read three digits and stop. No terminator is added to the copy, so a caller that
    // wants a string must supply one.
    EXPECT_EQ(parse_hex_key(24, "abcdef", words, copy), 0);
    EXPECT_EQ(std::string(copy, 4), "abc#");
}

// ---- makeKey and reKey ------------------------------------------------------------------------

TEST(TwofishMakeKey, ChecksInOrderAndWhatTheyStore) {
    struct Case {
        bool no_instance;
        uint8_t direction;
        int key_len;
        const char* text;
        int result;
        int stored_len;  // checked when the first three checks pass
        int rounds;
    };
    // Accepted lengths are rounded up to a multiple of 64: 8 becomes 64, 65 becomes 128 and 200
    // becomes 256. The last five of the first checks' neighbours matter too: 7 is refused and 257
    // is over the limit. A stored length of 64 goes with zero rounds, and 0 in stored_len marks a
    // case refused before anything was stored.
    const Case cases[] = {
        {true, 2, 0, "zz", BAD_KEY_INSTANCE, 0, 0},  // instance before direction
        {false, 2, 0, "zz", BAD_KEY_DIR, 0, 0},      // direction before length
        {false, 255, 128, nullptr, BAD_KEY_DIR, 0, 0},
        {false, 1, 257, nullptr, BAD_KEY_MAT, 0, 0},
        {false, 0, 7, nullptr, BAD_KEY_MAT, 0, 0},
        {false, 0, 0, nullptr, BAD_KEY_MAT, 0, 0},
        {false, 0, -128, nullptr, BAD_KEY_MAT, 0, 0},
        {false, 0, 8, nullptr, TWOFISH_TRUE, 64, 0},
        {false, 1, 64, "", TWOFISH_TRUE, 64, 0},
        {false, 0, 65, nullptr, TWOFISH_TRUE, 128, 16},
        {false, 0, 120, nullptr, TWOFISH_TRUE, 128, 16},
        {false, 0, 200, nullptr, TWOFISH_TRUE, 256, 16},
        {false, 0, 256, nullptr, TWOFISH_TRUE, 256, 16},
        {false, 0, 64, "0011223344556677", BAD_KEY_INSTANCE, 64, 0},  // 64 bits is too short
        {false, 0, 128, "0123456789abcdeF", TWOFISH_TRUE, 128, 16},
        {false, 0, 120, "0123456789abcde", TWOFISH_TRUE, 128, 16},
        {false, 0, 128, "0123456789abcdeG", BAD_KEY_MAT, 128, 16},
        {false, 0, 128, "01234567", BAD_KEY_MAT, 128, 16},
        {false, 0, 192, "000102030405060708090a0b", TWOFISH_TRUE, 192, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << int{c.direction} << ", length "
                                        << c.key_len << ", text " << (c.text ? c.text : "none"));
        keyInstance key, before;
        memset(&key, 0x5A, sizeof key);
        before = key;
        ASSERT_EQ(makeKey(c.no_instance ? nullptr : &key, c.direction, c.key_len, c.text),
                  c.result);
        // A nonzero stored_len with an error result means that the first checks passed and reading
        // the text or computing the subkeys failed afterwards. Such an instance has been changed
        // and tagged, so it is held to the checks below instead of being compared with the old
        // copy.
        bool checks_passed = c.result == TWOFISH_TRUE || (c.stored_len != 0);
        if (!checks_passed) {
            EXPECT_TRUE(same_key(key, before)) << "instance changed";
            continue;
        }
        EXPECT_EQ(key.keySig, TWOFISH_VALID_SIG);  // tagged even when a later step fails
        EXPECT_EQ(key.direction, c.direction);
        EXPECT_EQ(key.keyLen, c.stored_len);
        EXPECT_EQ(key.numRounds, c.rounds);
        EXPECT_EQ(key.keyMaterial[64], '\0');
    }
}

TEST(TwofishMakeKey, EmptyTextTagsTheInstanceWithoutComputingSubkeys) {
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        keyInstance key;
        memset(&key, 0x5A, sizeof key);
        ASSERT_EQ(makeKey(&key, DIR_DECRYPT, 128, text), TWOFISH_TRUE);
        EXPECT_EQ(key.keySig, TWOFISH_VALID_SIG);
        for (uint32_t w : key.key32) EXPECT_EQ(w, 0u);
        // The filler still being in subKeys and sboxKeys proves that no schedule was computed. An
        // instance made this way carries a valid tag all the same, so the caller has to fill key32
        // and call reKey before using it.
        for (uint32_t w : key.subKeys) EXPECT_EQ(w, 0x5A5A5A5Au);
        for (uint32_t w : key.sboxKeys) EXPECT_EQ(w, 0x5A5A5A5Au);
    }
}

// A stated 128 bits reads 16 digits: 8 key bytes, the other 8 zero. 256 stated bits read 32
// digits, a 16-byte key padded to a 256-bit one.
TEST(TwofishMakeKey, KeyTextReadsOneDigitPerEightStatedBits) {
    const char* text = "0123456789abcdef00112233445566778899aabbccddeeff";
    struct Case {
        int stated;
        size_t key_bytes;   // bytes read from text
        size_t cipher_key;  // full key size
    };
    for (const Case& c : {Case{128, 8, 16}, Case{192, 12, 24}, Case{256, 16, 32}}) {
        SCOPED_TRACE(c.stated);
        keyInstance key;
        ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, c.stated, text), TWOFISH_TRUE);
        EXPECT_EQ(std::string(key.keyMaterial, 2 * c.key_bytes), std::string(text, 2 * c.key_bytes));
        Bytes full = from_hex(text);
        // The two resizes do different work: the first cuts the key to the bytes that makeKey
        // reads, the second pads with zeros to the full key size. For 128 stated bits that is 01
        // 23 45 67 89 AB CD EF followed by eight zeros. A single resize to 16 would keep text
        // bytes that makeKey ignores.
        full.resize(c.key_bytes);
        full.resize(c.cipher_key, 0);
        twofish_ctx ctx = nettle_key(full);
        uint8_t block[16] = {1, 2, 3}, ours[16], theirs[16];
        cipherInstance cipher = make_cipher(MODE_ECB);
        ASSERT_EQ(blockEncrypt(&cipher, &key, block, 128, ours), 128);
        twofish_encrypt(&ctx, 16, theirs, block);
        EXPECT_EQ(memcmp(ours, theirs, 16), 0);
    }
}

TEST(TwofishReKey, RefusesUnusableLengthsAndRoundCounts) {
    struct Case {
        int key_len;
        int rounds;
        int result;
    };
    // 100 and 136 are not multiples of 64. 320 and -128 are, so a divisibility test alone would
    // let them through; the range has to be checked too.
    const Case cases[] = {
        {128, 16, TWOFISH_TRUE}, {192, 16, TWOFISH_TRUE},  {256, 16, TWOFISH_TRUE},
        {64, 16, BAD_KEY_INSTANCE}, {0, 16, BAD_KEY_INSTANCE}, {100, 16, BAD_KEY_INSTANCE},
        {136, 16, BAD_KEY_INSTANCE}, {128, 17, BAD_KEY_INSTANCE},
        // Longer than the key words can hold.
        {320, 16, BAD_KEY_INSTANCE}, {-128, 16, BAD_KEY_INSTANCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key_len << " bits, " << c.rounds << " rounds");
        keyInstance key;
        ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, 128, nullptr), TWOFISH_TRUE);
        // Set directly in the instance, because makeKey would round or refuse these values and
        // reKey would not get to see them.
        key.keyLen = c.key_len;
        key.numRounds = c.rounds;
        EXPECT_EQ(reKey(&key), c.result);
    }
    EXPECT_EQ(reKey(nullptr), BAD_KEY_INSTANCE);
}

TEST(TwofishReKey, RecomputesTheSameValues) {
    keyInstance key;
    // Fifteen bytes state 240 bits, which rounds up to a 256-bit key, the longest schedule.
    ASSERT_EQ(make_password_key(&key, "rekey twice 256"), TWOFISH_TRUE);
    keyInstance first = key;
    // reKey must derive everything from key32 and leave its inputs alone. If it altered key32 or
    // built on the old tables, the second run would give different values.
    ASSERT_EQ(reKey(&key), TWOFISH_TRUE);
    EXPECT_TRUE(same_key(key, first));
}

// sboxKeys holds S[k-1] first: the code of the last 8 key bytes comes first.
TEST(TwofishReKey, SboxKeysRunFromTheLastKeyHalf) {
    Bytes tail_only(16, 0);
    // Byte 12 lies in the second group of eight, the last one of a 16-byte key, so its code lands
    // in sboxKeys[0]. The code is linear, so the all-zero first group gives a zero word in
    // sboxKeys[1].
    tail_only[12] = 0x80;
    keyInstance key;
    make_raw_key(&key, tail_only);
    EXPECT_NE(key.sboxKeys[0], 0u);
    EXPECT_EQ(key.sboxKeys[1], 0u);

    Bytes head_only(32, 0);
    // In a 32-byte key there are four groups; byte 0 is in the first, whose code goes last, into
    // sboxKeys[3].
    head_only[0] = 1;
    make_raw_key(&key, head_only);
    EXPECT_EQ(key.sboxKeys[0], 0u);
    EXPECT_EQ(key.sboxKeys[1], 0u);
    EXPECT_EQ(key.sboxKeys[2], 0u);
    EXPECT_NE(key.sboxKeys[3], 0u);
}

// ---- cipherInit -------------------------------------------------------------------------------

TEST(TwofishCipherInit, ResultsAndIvText) {
    constexpr uint32_t F = 0xA5A5A5A5u;
    struct Case {
        bool no_instance;
        uint8_t mode;
        const char* iv;
        int result;
        uint32_t iv32[4];  // checked on success
    };
    // An IV text is loaded like key bytes: "a0b1c2d3..." gives 0xD3C2B1A0 in word 0. Its 16 digits
    // cover words 0 and 1, while words 2 and 3 are cleared. Without a text, or in ECB mode, the
    // filler stays in all four words, so a caller wanting a zero start has to set it.
    const Case cases[] = {
        {true, 0, nullptr, BAD_PARAMS, {}},  // instance before mode
        {false, 0, nullptr, BAD_CIPHER_MODE, {}},
        {false, 4, nullptr, BAD_CIPHER_MODE, {}},
        {false, MODE_ECB, "not hex", TWOFISH_TRUE, {F, F, F, F}},  // ECB ignores the IV text
        {false, MODE_CBC, nullptr, TWOFISH_TRUE, {F, F, F, F}},    // no text: kept
        {false, MODE_CBC, "zz", BAD_IV_MAT, {}},
        {false, MODE_CFB1, "", BAD_IV_MAT, {}},
        // An IV text is read like a 128-bit key text: 16 digits, 8 bytes.
        {false, MODE_CBC, "0011223344556677ffffffffffffffff", TWOFISH_TRUE,
         {0x33221100, 0x77665544, 0, 0}},
        {false, MODE_CFB1, "a0b1c2d3e4f50617", TWOFISH_TRUE, {0xD3C2B1A0, 0x1706F5E4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << ", IV "
                                        << (c.iv ? c.iv : "none"));
        cipherInstance cipher;
        memset(&cipher, 0xA5, sizeof cipher);
        ASSERT_EQ(cipherInit(c.no_instance ? nullptr : &cipher, c.mode, c.iv), c.result);
        if (c.result != TWOFISH_TRUE) continue;
        EXPECT_EQ(cipher.cipherSig, TWOFISH_VALID_SIG);
        EXPECT_EQ(cipher.mode, c.mode);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(cipher.iv32[i], c.iv32[i]) << "word " << i;
        // The IV bytes are the same value as iv32, lowest byte first: byte 5 is bits 8 to 15 of
        // word 1, so 0x77665544 gives 0x55. They are checked only where a text was read.
        if (c.mode != MODE_ECB && c.iv != nullptr) {
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(cipher.IV[i], static_cast<uint8_t>(c.iv32[i / 4] >> (8 * (i % 4))));
        }
    }
}

// ---- block calls: check order and lengths -----------------------------------------------------

using BlockCall = int (*)(cipherInstance*, keyInstance*, const uint8_t*, int, uint8_t*);

TEST(TwofishBlockCalls, ChecksInOrderBothDirections) {
    enum CipherState { CIPHER_NONE, CIPHER_UNTAGGED, CIPHER_OK };
    enum KeyState { KEY_NONE, KEY_UNTAGGED, KEY_OK };
    struct Case {
        CipherState cipher_state;
        uint8_t mode;
        KeyState key_state;
        int rounds;
        int bits;
        int result;
    };
    // Several cases break more than one rule at once, and the result shows which check comes
    // first: cipher, then key and its rounds, then length. ECB and CBC need a multiple of 128
    // bits, while CFB1 takes any count. A zero or negative count that passes is handed back
    // unchanged with nothing processed.
    const Case cases[] = {
        {CIPHER_NONE, MODE_CBC, KEY_NONE, 16, 120, BAD_CIPHER_STATE},
        {CIPHER_UNTAGGED, MODE_CBC, KEY_OK, 16, 128, BAD_CIPHER_STATE},
        {CIPHER_OK, MODE_CBC, KEY_NONE, 16, 120, BAD_KEY_INSTANCE},  // key before length
        {CIPHER_OK, MODE_ECB, KEY_UNTAGGED, 16, 128, BAD_KEY_INSTANCE},
        {CIPHER_OK, MODE_ECB, KEY_OK, 0, 128, BAD_KEY_INSTANCE},
        {CIPHER_OK, MODE_ECB, KEY_OK, 1, 128, BAD_KEY_INSTANCE},
        {CIPHER_OK, MODE_ECB, KEY_OK, 15, 128, BAD_KEY_INSTANCE},
        {CIPHER_OK, MODE_ECB, KEY_OK, 18, 128, BAD_KEY_INSTANCE},
        {CIPHER_OK, MODE_CFB1, KEY_OK, -2, 8, BAD_KEY_INSTANCE},
        {CIPHER_OK, MODE_CBC, KEY_OK, 16, 120, BAD_INPUT_LEN},
        {CIPHER_OK, MODE_ECB, KEY_OK, 16, 8, BAD_INPUT_LEN},
        {CIPHER_OK, MODE_ECB, KEY_OK, 16, -1, BAD_INPUT_LEN},
        {CIPHER_OK, MODE_CBC, KEY_OK, 16, 0, 0},
        {CIPHER_OK, MODE_ECB, KEY_OK, 16, -128, -128},  // nothing processed
        {CIPHER_OK, MODE_CFB1, KEY_OK, 16, 0, 0},
        {CIPHER_OK, MODE_CFB1, KEY_OK, 16, -5, -5},
    };
    keyInstance good;
    ASSERT_EQ(make_password_key(&good, "sixteen byte key"), TWOFISH_TRUE);
    for (BlockCall call : {blockEncrypt, blockDecrypt}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (call == blockEncrypt ? "encrypt" : "decrypt") << ": cipher "
                         << c.cipher_state << ", mode " << int{c.mode} << ", key "
                         << c.key_state << ", rounds " << c.rounds << ", bits " << c.bits);
            cipherInstance cipher = make_cipher(c.mode);
            if (c.cipher_state == CIPHER_UNTAGGED) cipher.cipherSig = 0;
            // Each case starts from a fresh copy, so a changed round count or tag does not carry
            // over to the next one.
            keyInstance key = good;
            key.numRounds = c.rounds;
            if (c.key_state == KEY_UNTAGGED) key.keySig = TWOFISH_VALID_SIG + 1;
            uint8_t in[32] = {1, 2, 3, 4}, out[32];
            memset(out, 0xEE, sizeof out);
            cipherInstance cipher_before = cipher;
            int result = call(c.cipher_state == CIPHER_NONE ? nullptr : &cipher,
                              c.key_state == KEY_NONE ? nullptr : &key, in, c.bits, out);
            EXPECT_EQ(result, c.result);
            // This holds for the accepted cases as well, because their counts are zero or
            // negative. Adding a case that really processes data would need a different check
            // here.
            for (uint8_t b : out) ASSERT_EQ(b, 0xEE) << "output written";
            EXPECT_TRUE(same_cipher(cipher, cipher_before)) << "instance changed";
        }
    }
}

TEST(TwofishBlockCalls, KeyMadeTooShortIsRefused) {
    keyInstance key;
    // Four bytes state only 64 bits. The instance is not cleared beforehand, so the refusal below
    // depends on what the failed call left in it; makeKey stores zero rounds for a 64-bit length,
    // and the block calls reject that count.
    ASSERT_EQ(make_password_key(&key, "four"), BAD_KEY_INSTANCE);
    cipherInstance cipher = make_cipher(MODE_CBC);
    uint8_t block[16] = {};
    EXPECT_EQ(blockDecrypt(&cipher, &key, block, 128, block), BAD_KEY_INSTANCE);
}

// A mode byte that cipherInit would have refused, set behind its back.
TEST(TwofishBlockCalls, AlteredModeIsRefused) {
    keyInstance key;
    ASSERT_EQ(make_password_key(&key, "password"), TWOFISH_TRUE);
    cipherInstance cipher = make_cipher(MODE_CBC);
    cipher.mode = 9;
    uint8_t block[16] = {}, out[16] = {};
    EXPECT_EQ(blockDecrypt(&cipher, &key, block, 128, out), BAD_CIPHER_MODE);
    EXPECT_EQ(blockEncrypt(&cipher, &key, block, 128, out), BAD_CIPHER_MODE);
    // With a bad length and a bad mode together the length is reported, so the mode is looked at
    // after the length check.
    EXPECT_EQ(blockEncrypt(&cipher, &key, block, 120, out), BAD_INPUT_LEN);
}

// ---- CBC --------------------------------------------------------------------------------------

class TwofishCbc : public testing::Test {
protected:
    // Runs before each test of the fixture: the same 12-byte password becomes a 192-bit key in
    // both libraries, and a fixed seed gives every test the same four blocks.
    void SetUp() override {
        ASSERT_EQ(make_password_key(&key_, "cbc chaining"), TWOFISH_TRUE);
        ctx_ = nettle_key(password_key_bytes("cbc chaining"));
        std::mt19937 rng(4);
        stored_ = random_bytes(rng, 64);
    }
    keyInstance key_;
    twofish_ctx ctx_;
    Bytes stored_;
};

TEST_F(TwofishCbc, OneCallEqualsFourCallsLeftChained) {
    cipherInstance one = make_cipher(MODE_CBC), four = make_cipher(MODE_CBC);
    memset(one.iv32, 0, sizeof one.iv32);
    memset(four.iv32, 0, sizeof four.iv32);
    Bytes whole(64), pieces(64);
    ASSERT_EQ(blockDecrypt(&one, &key_, stored_.data(), 512, whole.data()), 512);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(blockDecrypt(&four, &key_, stored_.data() + 16 * i, 128, pieces.data() + 16 * i),
                  128);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole, nettle_cbc_decrypt(ctx_, stored_));
    // After decryption iv32 holds the last ciphertext block, bytes 48 to 63, as little-endian
    // words. This is what lets the four separate calls above carry on from one another.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(one.iv32[i], le32(stored_.data() + 48 + 4 * i));
}

// The stubs' body: each block decrypted on its own.
TEST_F(TwofishCbc, ZeroingIv32BeforeEachCallDecryptsEachBlockAlone) {
    cipherInstance cipher = make_cipher(MODE_CBC);
    Bytes ours(64), theirs(64);
    for (int i = 0; i < 4; ++i) {
        // With a zero chaining value the XOR changes nothing, so CBC gives the plain block
        // decryption that nettle computes below. Without this line each block after the first
        // would be XORed with the ciphertext before it.
        memset(cipher.iv32, 0, sizeof cipher.iv32);
        ASSERT_EQ(blockDecrypt(&cipher, &key_, stored_.data() + 16 * i, 128, ours.data() + 16 * i),
                  128);
    }
    twofish_decrypt(&ctx_, 64, theirs.data(), stored_.data());
    EXPECT_EQ(ours, theirs);
}

TEST_F(TwofishCbc, InPlaceEqualsSeparateBuffers) {
    for (BlockCall call : {blockEncrypt, blockDecrypt}) {
        cipherInstance a = make_cipher(MODE_CBC), b = make_cipher(MODE_CBC);
        // A nonzero start makes the XOR of the first block count; with zeros, an error in how it
        // is applied could go unseen.
        memset(a.iv32, 0x11, sizeof a.iv32);
        memset(b.iv32, 0x11, sizeof b.iv32);
        Bytes separate(64), in_place = stored_;
        ASSERT_EQ(call(&a, &key_, stored_.data(), 512, separate.data()), 512);
        ASSERT_EQ(call(&b, &key_, in_place.data(), 512, in_place.data()), 512);
        EXPECT_EQ(separate, in_place);
        EXPECT_EQ(memcmp(a.iv32, b.iv32, sizeof a.iv32), 0);
    }
}

TEST_F(TwofishCbc, EncryptionChainsFromTheIvTextAndDecryptionRestores) {
    cipherInstance enc, dec;
    ASSERT_EQ(cipherInit(&enc, MODE_CBC, "0f1e2d3c4b5a6978"), TWOFISH_TRUE);
    ASSERT_EQ(cipherInit(&dec, MODE_CBC, "0f1e2d3c4b5a6978"), TWOFISH_TRUE);
    Bytes cipher_text(64), expected(64), restored(64);
    ASSERT_EQ(blockEncrypt(&enc, &key_, stored_.data(), 512, cipher_text.data()), 512);
    // The 16 digits of the IV text give eight bytes; the other eight are zero, as the initializer
    // leaves them.
    uint8_t chain[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
    for (int i = 0; i < 4; ++i) {
        uint8_t mixed[16];
        // CBC by hand: the plaintext block is XORed with the previous ciphertext, then encrypted.
        // Since twofish_encrypt writes its result into chain, the next round picks it up without
        // another copy.
        for (int j = 0; j < 16; ++j) mixed[j] = static_cast<uint8_t>(stored_[16 * i + j] ^ chain[j]);
        twofish_encrypt(&ctx_, 16, chain, mixed);
        memcpy(expected.data() + 16 * i, chain, 16);
    }
    EXPECT_EQ(cipher_text, expected);
    ASSERT_EQ(blockDecrypt(&dec, &key_, cipher_text.data(), 512, restored.data()), 512);
    EXPECT_EQ(restored, stored_);
}

// ---- CFB1 -------------------------------------------------------------------------------------

TEST(TwofishCfb1, MatchesNettleModelAndRoundTripsAnyBitLength) {
    std::mt19937 rng(5);
    Bytes key_material = random_bytes(rng, 24);
    keyInstance key;
    make_raw_key(&key, key_material);
    twofish_ctx ctx = nettle_key(key_material);
    for (int bits : {1, 3, 7, 8, 9, 13, 127, 128, 130, 333}) {
        SCOPED_TRACE(bits);
        // Rounded up to whole bytes: 13 bits need 2 and 333 need 42.
        const size_t bytes = static_cast<size_t>(bits + 7) / 8;
        Bytes plain = random_bytes(rng, bytes), iv = random_bytes(rng, 16);
        Bytes sentinel = random_bytes(rng, bytes);  // output bits past `bits` must survive

        cipherInstance enc = make_cipher(MODE_CFB1);
        // CFB1 takes its register from the IV bytes, not from iv32, so the full 16 random bytes
        // are set here directly; an IV text could supply only eight.
        memcpy(enc.IV, iv.data(), 16);
        Bytes ours = sentinel;
        ASSERT_EQ(blockEncrypt(&enc, &key, plain.data(), bits, ours.data()), bits);
        EXPECT_EQ(enc.mode, MODE_CFB1);

        Bytes theirs = sentinel;
        uint8_t model_iv[16];
        memcpy(model_iv, iv.data(), 16);
        nettle_cfb1(ctx, model_iv, plain.data(), bits, theirs.data(), true);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(memcmp(enc.IV, model_iv, 16), 0);

        // Decrypt in place from the same starting register.
        cipherInstance dec = make_cipher(MODE_CFB1);
        memcpy(dec.IV, iv.data(), 16);
        ASSERT_EQ(blockDecrypt(&dec, &key, ours.data(), bits, ours.data()), bits);
        // The expected buffer is the plaintext in the first bits and the sentinel after them. For
        // 13 bits, the last three bits of byte 1 come from the sentinel.
        Bytes expected = sentinel;
        for (int n = 0; n < bits; ++n) {
            uint8_t mask = static_cast<uint8_t>(0x80 >> (n % 8));
            expected[n / 8] = static_cast<uint8_t>((expected[n / 8] & ~mask) | (plain[n / 8] & mask));
        }
        EXPECT_EQ(ours, expected);
        // Both directions shift the ciphertext into the register, so the two instances must end in
        // the same state.
        EXPECT_EQ(memcmp(dec.IV, enc.IV, 16), 0);
    }
}

TEST(TwofishCfb1, SplitCallsContinueTheStream) {
    keyInstance key;
    ASSERT_EQ(make_password_key(&key, "split stream"), TWOFISH_TRUE);
    std::mt19937 rng(6);
    Bytes plain = random_bytes(rng, 3);
    cipherInstance whole = make_cipher(MODE_CFB1), split = make_cipher(MODE_CFB1);
    // Both buffers start from zero because the last three bits of the 24 are not written and are
    // still part of the comparison.
    Bytes one(3, 0), two(3, 0);
    ASSERT_EQ(blockEncrypt(&whole, &key, plain.data(), 21, one.data()), 21);
    ASSERT_EQ(blockEncrypt(&split, &key, plain.data(), 8, two.data()), 8);
    // 8 + 13 makes the 21 bits of the single call. Each call begins at the top bit of its buffers,
    // so the first part has to end on a byte boundary for the second to continue at the next byte;
    // the register is carried over in split.
    ASSERT_EQ(blockEncrypt(&split, &key, plain.data() + 1, 13, two.data() + 1), 13);
    EXPECT_EQ(one, two);
}

}  // namespace
