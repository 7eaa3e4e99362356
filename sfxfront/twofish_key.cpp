// The Twofish key schedule: the q0/q1 byte permutations, the MDS matrix over GF(2^8)
// modulo 0x169, the Reed-Solomon code over GF(2^8) modulo 0x14D and the function h, as
// published. It runs once per key, so it is built for size; reKey also folds each
// key-dependent S-box with its MDS column into sbox32, for the block functions.
//
// Constant data is kept small for the stubs: q0/q1 (512 bytes) are built at compile time
// from their 4-bit tables, and the GF(2^8) products are computed when a key is made.
#include "sfxfront/twofish.h"
#include "sfxfront/twofish_words.h"
#include "sfxfront/wipe.h"

namespace {

using twofish::byte_of;
using twofish::rotl;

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


}  // namespace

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


int key_from_bytes(keyInstance* key, const uint8_t* bytes, int length, int bits) {
    memset(key, 0, sizeof *key);
    key->direction = DIR_ENCRYPT;
    key->keyLen = bits;
    key->keySig = TWOFISH_VALID_SIG;
    key->numRounds = TWOFISH_MAX_ROUNDS;
    uint8_t padded[32] = {};
    memcpy(padded, bytes, (size_t)length);
    for (int i = 0; i < 8; ++i) key->key32[i] = twofish::load_le32(padded + 4 * i);
    wipe_secret(padded, sizeof padded);
    return reKey(key);
}

int password_key(keyInstance* key, const char* password) {
    const int n = static_cast<int>(strnlen(password, TWOFISH_MAX_KEY_BITS / 16 + 1));
    if (n == 0 || n > TWOFISH_MAX_KEY_BITS / 16) return BAD_KEY_MAT;
    if (16 * n <= 64) return BAD_KEY_INSTANCE;
    return key_from_bytes(key, reinterpret_cast<const uint8_t*>(password), n, (16 * n + 63) & ~63);
}
