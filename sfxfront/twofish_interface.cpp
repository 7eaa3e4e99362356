// The AES-candidate interface over the cipher: key and IV texts in hex, ECB, CBC and
// CFB1 in both directions, with the interface's result codes and check order, and the
// rule that turns a typed password into a key through a key text. The stubs use none of
// it (they call the block paths of twofish.h directly), so it is built for size.
#include "sfxfront/twofish.h"
#include "sfxfront/twofish_words.h"
#include "sfxfront/wipe.h"

namespace {

using namespace twofish;

// ---- modes --------------------------------------------------------------------------------

// The checks shared by blockEncrypt and blockDecrypt, in the interface's order; 0 if fine.
int check_block_call(const cipherInstance* cipher, const keyInstance* key, int inputLen) {
    if (cipher == nullptr || cipher->cipherSig != TWOFISH_VALID_SIG) return BAD_CIPHER_STATE;
    if (key == nullptr || key->keySig != TWOFISH_VALID_SIG || key->numRounds < 2 ||
        key->numRounds > TWOFISH_MAX_ROUNDS || (key->numRounds & 1) != 0)
        return BAD_KEY_INSTANCE;
    if (cipher->mode != MODE_CFB1 && inputLen % TWOFISH_BLOCK_BITS != 0) return BAD_INPUT_LEN;
    // The instance may have been altered since cipherInit; refuse rather than guess a mode.
    if (cipher->mode != MODE_ECB && cipher->mode != MODE_CBC && cipher->mode != MODE_CFB1)
        return BAD_CIPHER_MODE;
    return 0;
}

// Each block is read whole before its output is written, so in-place calls are safe.
void ecb_cbc_encrypt(cipherInstance* cipher, const keyInstance* key, const uint8_t* input,
                     int blocks, uint8_t* out) {
    const bool chained = cipher->mode == MODE_CBC;
    for (int i = 0; i < blocks; ++i, input += 16, out += 16) {
        uint32_t words[4];
        load_block(input, words);
        if (chained)
            for (int j = 0; j < 4; ++j) words[j] ^= cipher->iv32[j];
        encrypt_words(key, words, words);
        if (chained)
            for (int j = 0; j < 4; ++j) cipher->iv32[j] = words[j];
        store_block(out, words);
    }
}

// Through the fast path, in place.
void ecb_decrypt(const keyInstance* key, const uint8_t* input, size_t blocks, uint8_t* out) {
    memmove(out, input, 16 * blocks);
    decrypt_blocks(key, out, blocks);
}

void cbc_decrypt(cipherInstance* cipher, const keyInstance* key, const uint8_t* input,
                 size_t blocks, uint8_t* out) {
    for (size_t i = 0; i < blocks; ++i, input += 16, out += 16) {
        uint32_t in_words[4], words[4];
        load_block(input, in_words);
        decrypt_words(key, in_words, words);
        for (int j = 0; j < 4; ++j) {
            words[j] ^= cipher->iv32[j];
            cipher->iv32[j] = in_words[j];
        }
        store_block(out, words);
    }
}

// Shifts the 16-byte register left by one bit as a big-endian number, `bit` entering at
// the low end of byte 15.
void shift_register_left(uint8_t reg[16], unsigned bit) {
    for (int i = 0; i < 15; ++i) reg[i] = static_cast<uint8_t>((reg[i] << 1) | (reg[i + 1] >> 7));
    reg[15] = static_cast<uint8_t>((reg[15] << 1) | bit);
}

// One bit per block encryption, most significant bit of each byte first. The feedback is
// the ciphertext bit: the output when encrypting, the input when decrypting.
int cfb1(cipherInstance* cipher, const keyInstance* key, const uint8_t* input, int inputLen,
         uint8_t* out, bool encrypting) {
    cipher->mode = MODE_ECB;
    for (int n = 0; n < inputLen; ++n) {
        uint32_t words[4];
        load_block(cipher->IV, words);
        encrypt_words(key, words, words);
        unsigned key_bit = (words[0] >> 7) & 1;  // top bit of the first scratch byte
        uint8_t mask = static_cast<uint8_t>(0x80 >> (n & 7));
        unsigned in_bit = (input[n / 8] & mask) != 0;
        unsigned out_bit = in_bit ^ key_bit;
        out[n / 8] = static_cast<uint8_t>((out[n / 8] & ~mask) | (out_bit ? mask : 0));
        shift_register_left(cipher->IV, encrypting ? out_bit : in_bit);
    }
    cipher->mode = MODE_CFB1;
    return inputLen;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Round count by (stated key length - 1) / 64.
constexpr int32_t kRoundsByLength[4] = {0, 16, 16, 16};

}  // namespace

int parse_hex_key(int bits, const char* text, uint32_t* words, char* copy) {
    for (int i = 0; 32 * i < bits; ++i) words[i] = 0;
    for (int i = 0; 8 * i < bits; ++i) {
        char c = text[i];
        if (copy != nullptr) copy[i] = c;
        int value = hex_digit_value(c);
        if (value < 0) return BAD_KEY_MAT;
        words[i / 8] |= static_cast<uint32_t>(value) << (4 * ((i ^ 1) & 7));
    }
    return 0;
}

int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial) {
    if (key == nullptr) return BAD_KEY_INSTANCE;
    if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
    if (keyLen > TWOFISH_MAX_KEY_BITS || keyLen < TWOFISH_MIN_KEY_BITS) return BAD_KEY_MAT;

    key->direction = direction;
    key->keyLen = (keyLen + 63) & ~63;
    key->keySig = TWOFISH_VALID_SIG;
    key->numRounds = kRoundsByLength[(keyLen - 1) / 64];
    memset(key->key32, 0, sizeof key->key32);
    key->keyMaterial[64] = '\0';

    if (keyMaterial == nullptr || keyMaterial[0] == '\0') return TWOFISH_TRUE;
    if (parse_hex_key(keyLen, keyMaterial, key->key32, key->keyMaterial) != 0) return BAD_KEY_MAT;
    return reKey(key);
}

int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV) {
    if (cipher == nullptr) return BAD_PARAMS;
    if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1) return BAD_CIPHER_MODE;
    cipher->cipherSig = TWOFISH_VALID_SIG;
    if (mode != MODE_ECB && IV != nullptr) {
        if (parse_hex_key(TWOFISH_BLOCK_BITS, IV, cipher->iv32, nullptr) != 0) return BAD_IV_MAT;
        store_block(cipher->IV, cipher->iv32);
    }
    cipher->mode = mode;
    return TWOFISH_TRUE;
}

int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer) {
    int status = check_block_call(cipher, key, inputLen);
    if (status != 0) return status;
    if (cipher->mode == MODE_CFB1) return cfb1(cipher, key, input, inputLen, outBuffer, true);
    ecb_cbc_encrypt(cipher, key, input, inputLen / TWOFISH_BLOCK_BITS, outBuffer);
    return inputLen;
}

int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer) {
    int status = check_block_call(cipher, key, inputLen);
    if (status != 0) return status;
    if (cipher->mode == MODE_CFB1) return cfb1(cipher, key, input, inputLen, outBuffer, false);
    const int blocks = inputLen > 0 ? inputLen / TWOFISH_BLOCK_BITS : 0;  // negative: none
    if (cipher->mode == MODE_ECB)
        ecb_decrypt(key, input, static_cast<size_t>(blocks), outBuffer);
    else
        cbc_decrypt(cipher, key, input, static_cast<size_t>(blocks), outBuffer);
    return inputLen;
}

int make_password_key(keyInstance* key, const char* password) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    const size_t max_bytes = TWOFISH_MAX_KEY_BITS / 16;
    size_t n = strlen(password);
    // More than 16 bytes fails on its stated length before the text is read; the clamp
    // only keeps the length from overflowing.
    int stated_bits = static_cast<int>(n > max_bytes ? max_bytes + 1 : n) * 16;
    char text[2 * max_bytes + 1];
    size_t digits = 0;
    for (size_t i = 0; i < n && i < max_bytes; ++i) {
        uint8_t byte = static_cast<uint8_t>(password[i]);
        text[digits++] = kHexDigits[byte >> 4];
        text[digits++] = kHexDigits[byte & 0xF];
    }
    text[digits] = '\0';
    int result = makeKey(key, DIR_ENCRYPT, stated_bits, text);
    wipe_secret(text, sizeof text);  // the password, spelt in hex
    return result;
}
