// Twofish (128-bit blocks, 16 rounds, 128/192/256-bit keys) behind the AES-candidate
// interface, and the rule that turns a typed password into a key.
//
// Blocks and keys are read as little-endian 32-bit words. Results: TWOFISH_TRUE (1) or a
// negative code below; blockEncrypt/blockDecrypt return the bits processed. All state is in
// the caller's instances: different instances may be used from different threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int TWOFISH_TRUE = 1;
constexpr int BAD_KEY_DIR = -1;       // direction other than DIR_ENCRYPT / DIR_DECRYPT
constexpr int BAD_KEY_MAT = -2;       // stated key length out of range, or a non-hex key digit
constexpr int BAD_KEY_INSTANCE = -3;  // no key, key not made by makeKey, unusable length/rounds
constexpr int BAD_CIPHER_MODE = -4;   // mode other than ECB, CBC, CFB1
constexpr int BAD_CIPHER_STATE = -5;  // no cipher instance, or one not made by cipherInit
constexpr int BAD_INPUT_LEN = -6;     // ECB or CBC length not a multiple of 128 bits
constexpr int BAD_PARAMS = -7;        // no cipher instance given to cipherInit
constexpr int BAD_IV_MAT = -8;        // a non-hex IV digit

constexpr uint8_t DIR_ENCRYPT = 0;
constexpr uint8_t DIR_DECRYPT = 1;
constexpr uint8_t MODE_ECB = 1;
constexpr uint8_t MODE_CBC = 2;
constexpr uint8_t MODE_CFB1 = 3;

constexpr int TWOFISH_BLOCK_BITS = 128;
constexpr int TWOFISH_MAX_KEY_BITS = 256;
constexpr int TWOFISH_MIN_KEY_BITS = 8;
constexpr int TWOFISH_MIN_USABLE_KEY_BITS = 128;
constexpr int TWOFISH_MAX_ROUNDS = 16;
constexpr int TWOFISH_SUBKEY_COUNT = 40;
constexpr uint32_t TWOFISH_VALID_SIG = 0x48534946;  // "FISH" in memory order

struct keyInstance {
    uint8_t direction;  // stored, never consulted
    int32_t keyLen;     // bits, a multiple of 64
    char keyMaterial[68];  // hex digits as makeKey read them; byte 64 is NUL
    uint32_t keySig;       // TWOFISH_VALID_SIG once makeKey accepted the instance
    int32_t numRounds;
    uint32_t key32[8];     // key bytes as little-endian words, zero beyond the key
    uint32_t sboxKeys[4];  // S = (S[k-1], ..., S[0]), Reed-Solomon codes of the key halves
    uint32_t subKeys[TWOFISH_SUBKEY_COUNT];  // K0..K3 in, K4..K7 out whitening, 2 per round
    // Key-dependent S-boxes folded with the MDS matrix, filled by reKey (speed only):
    // g(X) is the XOR of sbox32[i][byte i of X].
    uint32_t sbox32[4][256];
};

struct cipherInstance {
    uint8_t mode;
    uint8_t IV[16];  // CFB1 shift register
    uint32_t cipherSig;  // TWOFISH_VALID_SIG once cipherInit accepted the instance
    uint32_t iv32[4];    // CBC chaining value: each CBC call leaves its last ciphertext here
};

// Checks, in order: key non-null, direction 0 or 1, 8 <= keyLen <= 256 (BAD_KEY_MAT). Then
// stores direction, keyLen rounded up to a multiple of 64, the tag and the round count,
// zeroes key32. A null or empty keyMaterial returns TWOFISH_TRUE at once without computing
// subkeys (fill key32 and call reKey before use); otherwise one hex digit is read per 8
// stated bits and reKey's result is returned. After the checks pass the instance is tagged
// valid even when a later step fails: go by the result, not the tag.
int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial);

// Recomputes sboxKeys, subKeys and sbox32 from key32, keyLen and numRounds. Returns
// TWOFISH_TRUE, or BAD_KEY_INSTANCE when keyLen is not 128, 192 or 256 or numRounds > 16.
int reKey(keyInstance* key);

// Null cipher: BAD_PARAMS; mode not ECB/CBC/CFB1: BAD_CIPHER_MODE. Tags the instance; for
// CBC and CFB1 a non-null IV text is read like a key of 128 stated bits (16 digits, filling
// the first 8 bytes, the rest zero) into iv32 and IV (BAD_IV_MAT on a non-hex digit).
// Without an IV text, iv32 and IV keep what they held.
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV);

// inputLen is in bits; input and outBuffer hold at least (inputLen + 7) / 8 bytes and may
// be the same buffer. ECB and CBC need a multiple of 128 bits; CFB1 takes any length and
// changes only the inputLen output bits. Checks, in order: cipher (BAD_CIPHER_STATE), key
// (BAD_KEY_INSTANCE: tag, numRounds even in 2..16), length (BAD_INPUT_LEN). Returns inputLen.
int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer);

// The stubs' paths, without the interface's key texts and mode dispatch. A key they take
// must have been made by makeKey with key material, key_from_bytes or password_key (or
// filled and reKey'd); it is only read, so threads may share it.

// Decrypts `blocks` 16-byte blocks of data in place, each on its own (ECB, the same bytes as
// blockDecrypt in ECB mode), several at a time.
void decrypt_blocks(const keyInstance* key, uint8_t* data, size_t blocks);

// Decrypts `blocks` blocks of data in place in CBC mode from an all-zero chain value.
void decrypt_chained_blocks(const keyInstance* key, uint8_t* data, size_t blocks);

// Counter mode: XORs the key stream into length bytes of data (either direction). Block j
// of the stream, which meets data[16 * (j - first_block)...], is the encryption of j as a
// 16-byte big-endian number (its top 8 bytes zero: j stays below 2^64).
void counter_crypt(const keyInstance* key, uint64_t first_block, uint8_t* data, size_t length);

// The key `bytes` (length of them, zero-padded to `bits`: 128, 192 or 256) as makeKey would
// make it from their hex text with a stated length of `bits`. Returns reKey's result.
int key_from_bytes(keyInstance* key, const uint8_t* bytes, int length, int bits);

// make_password_key without the key text: the same key and results, for 0 to any bytes.
int password_key(keyInstance* key, const char* password);

// Hex reader shared by makeKey and cipherInit: zeroes ceil(bits / 32) words, then reads
// ceil(bits / 8) digits (one per 8 stated bits), two digits per byte, high nibble first,
// bytes filling each word from its low end. Each character read is stored in copy (if
// non-null) at its index. Returns 0, or BAD_KEY_MAT on a non-hex byte (NUL included).
// words must hold ceil(bits / 32) words; text is not read past its NUL.
int parse_hex_key(int bits, const char* text, uint32_t* words, char* copy);

// The password's bytes are the key, zero-padded: 5-8 bytes give a 128-bit key, 9-12 a
// 192-bit and 13-16 a 256-bit one; 1-4 give BAD_KEY_INSTANCE, 0 and 17 or more BAD_KEY_MAT.
// The stored direction is DIR_ENCRYPT. password is NUL-terminated. Returns makeKey's result.
int make_password_key(keyInstance* key, const char* password);
