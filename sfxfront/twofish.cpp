// Twofish as published: the q0/q1 byte permutations, the MDS matrix over GF(2^8) modulo
// 0x169, the Reed-Solomon code over GF(2^8) modulo 0x14D, the function h, the key schedule
// and the 16-round Feistel network, behind the AES-candidate calling convention.
//
// reKey folds each key-dependent S-box with its MDS column into sbox32, so g is four table
// lookups; the round function is then exactly the published one. Constant data is kept
// small for the stubs: q0/q1 (512 bytes) are built at compile time from their 4-bit tables,
// and the GF(2^8) products are computed when a key is made.
#include "sfxfront/twofish.h"
#include "sfxfront/wipe.h"

#include <string.h>

namespace {

// ---- q permutations ---------------------------------------------------------------------

// Each q is two rounds of a small Feistel-like mix over nibbles with four 4-bit S-boxes.
constexpr uint8_t kQNibbleBoxes[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

constexpr uint8_t rotate_nibble_right(uint8_t x) {
    return static_cast<uint8_t>(((x >> 1) | (x << 3)) & 0xF);
}

constexpr uint8_t q_permute(const uint8_t (&boxes)[4][16], uint8_t x) {
    uint8_t a = static_cast<uint8_t>(x >> 4);
    uint8_t b = static_cast<uint8_t>(x & 0xF);
    for (int half = 0; half < 2; ++half) {
        uint8_t mixed_a = static_cast<uint8_t>(a ^ b);
        uint8_t mixed_b = static_cast<uint8_t>(a ^ rotate_nibble_right(b) ^ ((a << 3) & 0xF));
        a = boxes[2 * half][mixed_a];
        b = boxes[2 * half + 1][mixed_b];
    }
    return static_cast<uint8_t>((b << 4) | a);
}

struct QTables {
    uint8_t q[2][256];
};

constexpr QTables build_q_tables() {
    QTables tables{};
    for (int which = 0; which < 2; ++which)
        for (int x = 0; x < 256; ++x)
            tables.q[which][x] = q_permute(kQNibbleBoxes[which], static_cast<uint8_t>(x));
    return tables;
}

constexpr QTables kQ = build_q_tables();

// Which q (0 or 1) each byte position of h passes through: the stage taking key word 3
// (256-bit keys only), word 2 (192 and 256), word 1, word 0, then the final one.
constexpr uint8_t kQChain[4][5] = {
    {1, 1, 0, 0, 1},
    {0, 1, 1, 0, 0},
    {0, 0, 0, 1, 1},
    {1, 0, 1, 1, 0},
};

// ---- GF(2^8) arithmetic -------------------------------------------------------------------

constexpr uint32_t MDS_POLY = 0x169;  // x^8 + x^6 + x^5 + x^3 + 1
constexpr uint32_t RS_POLY = 0x14D;   // x^8 + x^6 + x^3 + x^2 + 1

constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};

constexpr uint8_t kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};

uint32_t gf_multiply(uint32_t a, uint32_t b, uint32_t poly) {
    uint32_t product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1) product ^= a;
        a <<= 1;
        if (a & 0x100) a ^= poly;
    }
    return product;
}

// ---- words --------------------------------------------------------------------------------

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint8_t byte_of(uint32_t x, int n) { return static_cast<uint8_t>(x >> (8 * n)); }

// On a little-endian host a word copy is the byte order itself; compilers merge the byte
// stores of a whole block badly, which costs several per cent of throughput.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

inline uint32_t load_le32(const uint8_t* p) {
    if (kLittleEndianHost) {
        uint32_t x;
        memcpy(&x, p, 4);
        return x;
    }
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void store_le32(uint8_t* p, uint32_t x) {
    if (kLittleEndianHost) {
        memcpy(p, &x, 4);
        return;
    }
    p[0] = byte_of(x, 0);
    p[1] = byte_of(x, 1);
    p[2] = byte_of(x, 2);
    p[3] = byte_of(x, 3);
}

// ---- key schedule -------------------------------------------------------------------------

// The key-dependent S-box of byte position `pos`: the q chain with one key byte XORed in
// between stages, taking words[k-1] first and words[0] last.
uint8_t key_sbox(int pos, uint8_t x, const uint32_t* words, int k) {
    for (int stage = k - 1; stage >= 0; --stage)
        x = static_cast<uint8_t>(kQ.q[kQChain[pos][3 - stage]][x] ^ byte_of(words[stage], pos));
    return kQ.q[kQChain[pos][4]][x];
}

// Column `pos` of the MDS matrix times y, as a word (row i in byte i).
uint32_t mds_column(int pos, uint8_t y) {
    uint32_t word = 0;
    for (int row = 0; row < 4; ++row) word |= gf_multiply(kMds[row][pos], y, MDS_POLY) << (8 * row);
    return word;
}

uint32_t h(uint32_t x, const uint32_t* words, int k) {
    uint32_t z = 0;
    for (int pos = 0; pos < 4; ++pos) z ^= mds_column(pos, key_sbox(pos, byte_of(x, pos), words, k));
    return z;
}

// Reed-Solomon code of the 8 key bytes held in (even, odd).
uint32_t rs_code(uint32_t even, uint32_t odd) {
    uint32_t code = 0;
    for (int row = 0; row < 4; ++row) {
        uint32_t sum = 0;
        for (int col = 0; col < 8; ++col) {
            uint8_t m = col < 4 ? byte_of(even, col) : byte_of(odd, col - 4);
            sum ^= gf_multiply(kRs[row][col], m, RS_POLY);
        }
        code |= sum << (8 * row);
    }
    return code;
}

void build_sbox32(keyInstance* key, int k) {
    for (int pos = 0; pos < 4; ++pos)
        for (int x = 0; x < 256; ++x)
            key->sbox32[pos][x] =
                mds_column(pos, key_sbox(pos, static_cast<uint8_t>(x), key->sboxKeys, k));
}

// ---- block function -----------------------------------------------------------------------

// Table index of byte n of x, kept as a word so no widening is needed.
inline uint32_t index_of(uint32_t x, int n) { return (x >> (8 * n)) & 0xFF; }

// Paired XORs shorten the dependency chain of a round.
inline uint32_t g(const keyInstance* key, uint32_t x) {
    return (key->sbox32[0][index_of(x, 0)] ^ key->sbox32[1][index_of(x, 1)]) ^
           (key->sbox32[2][index_of(x, 2)] ^ key->sbox32[3][index_of(x, 3)]);
}

// g of x rotated left by 8, without the rotation.
inline uint32_t g_rotated(const keyInstance* key, uint32_t x) {
    return (key->sbox32[0][index_of(x, 3)] ^ key->sbox32[1][index_of(x, 0)]) ^
           (key->sbox32[2][index_of(x, 1)] ^ key->sbox32[3][index_of(x, 2)]);
}

// Two rounds per step, so the halves never need swapping: after an even number of rounds
// (a, b) and (c, d) are where the published description has them before its undone swap.
void encrypt_words(const keyInstance* key, const uint32_t in[4], uint32_t out[4]) {
    const uint32_t* sk = key->subKeys;
    uint32_t a = in[0] ^ sk[0], b = in[1] ^ sk[1], c = in[2] ^ sk[2], d = in[3] ^ sk[3];
    for (int r = 0; r < key->numRounds; r += 2) {
        const uint32_t* rk = sk + 8 + 2 * r;
        uint32_t t0 = g(key, a), t1 = g_rotated(key, b);
        c = rotr(c ^ (t0 + t1 + rk[0]), 1);
        d = rotl(d, 1) ^ (t0 + 2 * t1 + rk[1]);
        t0 = g(key, c);
        t1 = g_rotated(key, d);
        a = rotr(a ^ (t0 + t1 + rk[2]), 1);
        b = rotl(b, 1) ^ (t0 + 2 * t1 + rk[3]);
    }
    out[0] = c ^ sk[4];
    out[1] = d ^ sk[5];
    out[2] = a ^ sk[6];
    out[3] = b ^ sk[7];
}

// Blocks decrypted together by the ECB path: three keep the lookups of one core busy
// (about 2.2 times one block's speed on x86-64; four add little more but much code).
constexpr int kLanes = 3;

// N blocks at once, lane by lane within each step: the lanes are independent, so their
// table lookups overlap instead of waiting on one another. w[l] holds block l's words and
// takes its result.
template <int N>
void decrypt_lanes(const keyInstance* key, uint32_t (*w)[4]) {
    const uint32_t* sk = key->subKeys;
    uint32_t a[N], b[N], c[N], d[N];
    for (int l = 0; l < N; ++l) {
        c[l] = w[l][0] ^ sk[4];
        d[l] = w[l][1] ^ sk[5];
        a[l] = w[l][2] ^ sk[6];
        b[l] = w[l][3] ^ sk[7];
    }
    for (int r = key->numRounds - 2; r >= 0; r -= 2) {
        const uint32_t* rk = sk + 8 + 2 * r;
        for (int l = 0; l < N; ++l) {
            uint32_t t0 = g(key, c[l]), t1 = g_rotated(key, d[l]);
            a[l] = rotl(a[l], 1) ^ (t0 + t1 + rk[2]);
            b[l] = rotr(b[l] ^ (t0 + 2 * t1 + rk[3]), 1);
        }
        for (int l = 0; l < N; ++l) {
            uint32_t t0 = g(key, a[l]), t1 = g_rotated(key, b[l]);
            c[l] = rotl(c[l], 1) ^ (t0 + t1 + rk[0]);
            d[l] = rotr(d[l] ^ (t0 + 2 * t1 + rk[1]), 1);
        }
    }
    for (int l = 0; l < N; ++l) {
        w[l][0] = a[l] ^ sk[0];
        w[l][1] = b[l] ^ sk[1];
        w[l][2] = c[l] ^ sk[2];
        w[l][3] = d[l] ^ sk[3];
    }
}

inline void load_block(const uint8_t* p, uint32_t w[4]) {
    for (int i = 0; i < 4; ++i) w[i] = load_le32(p + 4 * i);
}

inline void store_block(uint8_t* p, const uint32_t w[4]) {
    for (int i = 0; i < 4; ++i) store_le32(p + 4 * i, w[i]);
}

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

// kLanes blocks per pass, then the rest one by one. Every block of a pass is loaded
// before any is stored, so in-place calls are safe.
void ecb_decrypt(const keyInstance* key, const uint8_t* input, size_t blocks, uint8_t* out) {
    size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes, input += 16 * kLanes, out += 16 * kLanes) {
        uint32_t words[kLanes][4];
        for (int l = 0; l < kLanes; ++l) load_block(input + 16 * l, words[l]);
        decrypt_lanes<kLanes>(key, words);
        for (int l = 0; l < kLanes; ++l) store_block(out + 16 * l, words[l]);
    }
    for (; i < blocks; ++i, input += 16, out += 16) {
        uint32_t words[1][4];
        load_block(input, words[0]);
        decrypt_lanes<1>(key, words);
        store_block(out, words[0]);
    }
}

void cbc_decrypt(cipherInstance* cipher, const keyInstance* key, const uint8_t* input,
                 size_t blocks, uint8_t* out) {
    for (size_t i = 0; i < blocks; ++i, input += 16, out += 16) {
        uint32_t in_words[4], words[1][4];
        load_block(input, in_words);
        memcpy(words[0], in_words, sizeof in_words);
        decrypt_lanes<1>(key, words);
        for (int j = 0; j < 4; ++j) {
            words[0][j] ^= cipher->iv32[j];
            cipher->iv32[j] = in_words[j];
        }
        store_block(out, words[0]);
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

int reKey(keyInstance* key) {
    // keyLen above 256 would index past key32 and sboxKeys: unusable like one below 128.
    if (key == nullptr || key->keyLen % 64 != 0 || key->keyLen < TWOFISH_MIN_USABLE_KEY_BITS ||
        key->keyLen > TWOFISH_MAX_KEY_BITS ||
        key->numRounds > (TWOFISH_SUBKEY_COUNT - 8) / 2)
        return BAD_KEY_INSTANCE;

    const int k = key->keyLen / 64;
    uint32_t even[4], odd[4];
    for (int i = 0; i < k; ++i) {
        even[i] = key->key32[2 * i];
        odd[i] = key->key32[2 * i + 1];
        key->sboxKeys[k - 1 - i] = rs_code(even[i], odd[i]);
    }
    for (int i = 0; i <= key->numRounds + 3; ++i) {
        const uint32_t rho = static_cast<uint32_t>(i) * 0x02020202u;
        uint32_t a = h(rho, even, k);
        uint32_t b = rotl(h(rho + 0x01010101u, odd, k), 8);
        key->subKeys[2 * i] = a + b;
        key->subKeys[2 * i + 1] = rotl(a + 2 * b, 9);
    }
    build_sbox32(key, k);
    return TWOFISH_TRUE;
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

void decrypt_blocks(const keyInstance* key, uint8_t* data, size_t blocks) {
    ecb_decrypt(key, data, blocks, data);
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
