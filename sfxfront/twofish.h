// Twofish (128-bit blocks, 16 rounds, 128/192/256-bit keys) behind the AES-candidate
// interface, and the rule that turns a typed password into a key.
//
// Blocks and keys are read as little-endian 32-bit words. Results: TRUE (1) or a
// negative code below; blockEncrypt/blockDecrypt return the bits processed.
#pragma once

#include <stdint.h>

constexpr int TWOFISH_TRUE = 1;
constexpr int BAD_KEY_DIR = -1;
constexpr int BAD_KEY_MAT = -2;
constexpr int BAD_KEY_INSTANCE = -3;
constexpr int BAD_CIPHER_MODE = -4;
constexpr int BAD_CIPHER_STATE = -5;
constexpr int BAD_INPUT_LEN = -6;
constexpr int BAD_PARAMS = -7;
constexpr int BAD_IV_MAT = -8;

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
    uint8_t direction;
    int32_t keyLen;
    char keyMaterial[68];
    uint32_t keySig;
    int32_t numRounds;
    uint32_t key32[8];
    uint32_t sboxKeys[4];
    uint32_t subKeys[TWOFISH_SUBKEY_COUNT];
    // Key-dependent S-boxes folded with the MDS matrix, filled by reKey (speed only).
    uint32_t sbox32[4][256];
};

struct cipherInstance {
    uint8_t mode;
    uint8_t IV[16];
    uint32_t cipherSig;
    uint32_t iv32[4];
};

int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial);
int reKey(keyInstance* key);
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV);
int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer);

// Hex reader shared by makeKey and cipherInit: one digit per 8 stated bits, two digits
// per byte, high nibble first. Returns 0, or BAD_KEY_MAT on a non-hex byte.
int parse_hex_key(int bits, const char* text, uint32_t* words, char* copy);

// The password's bytes are the key, zero-padded: 5-8 bytes give a 128-bit key, 9-12 a
// 192-bit and 13-16 a 256-bit one; other lengths fail. Returns makeKey's result.
int make_password_key(keyInstance* key, const char* password);
