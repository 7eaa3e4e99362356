// CRC-32 as zip uses it (reflected polynomial 0xEDB88320, ISO-HDLC).
//
// The byte-wise table is a constant of the image. The loop reads 16 bytes per step
// through 16 derived tables ("slicing"), which are made as the program starts, so
// they cost the stub no file size; they give the same values as the byte-wise rule.
// Long buffers go four lanes at a time: each lane's register depends only on its own
// bytes, so the processor overlaps the three chains of lookups, and the registers are
// joined by moving the earlier ones over a lane's length of zero bytes (a product with
// x^(8 * LANE) modulo the polynomial). Where the processor multiplies without
// carries, long buffers fold instead (crc32_x86.cpp).
#include <string.h>

#include "unzip/crc32_paths.h"
#include "unzip/crc32.h"

namespace {

constexpr uint32_t POLYNOMIAL = CRC32_POLYNOMIAL;
constexpr int SLICES = 16;
constexpr uint32_t LANE = 2048;  // bytes per lane; a multiple of 8
constexpr uint32_t LANES = 4;
constexpr uint32_t LANE_SHIFT = crc32_x_power(8 * LANE);

struct ByteTable {
    uint32_t entry[256];
    constexpr ByteTable() : entry() {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t r = n;
            for (int k = 0; k < 8; k++) r = (r & 1) ? (r >> 1) ^ POLYNOMIAL : r >> 1;
            entry[n] = r;
        }
    }
};

constexpr ByteTable BYTE_TABLE;

// The register times x, modulo the polynomial (bit 31 holds x^0).
uint32_t times_x(uint32_t r) { return r & 1 ? (r >> 1) ^ POLYNOMIAL : r >> 1; }

// a times b modulo the polynomial; a is not 0.
uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31;; m >>= 1, b = times_x(b)) {
        if (a & m) {
            product ^= b;
            if ((a & (m - 1)) == 0) return product;
        }
    }
}

// slice[k][n]: the register after n is followed by k zero bytes.
struct SliceTables {
    uint32_t slice[SLICES][256];
    SliceTables() {
        memcpy(slice[0], BYTE_TABLE.entry, sizeof slice[0]);
        for (int k = 1; k < SLICES; k++) {
            for (int n = 0; n < 256; n++) {
                uint32_t r = slice[k - 1][n];
                slice[k][n] = (r >> 8) ^ slice[0][r & 0xFF];
            }
        }
    }
};

// Made before main, not on first use: a guarded local static alone would load the C++
// runtime library into every run of the stub.
const SliceTables SLICE_TABLES;

const SliceTables& slice_tables() { return SLICE_TABLES; }

uint32_t load_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Folds 16 bytes at a time: the register is XORed into the first four, and every byte
// is looked up in the slice for its distance from the end of the group.
uint32_t update_groups(uint32_t r, const uint8_t*& p, uint32_t& length) {
    const uint32_t(*t)[256] = slice_tables().slice;
    while (length >= SLICES) {
        uint32_t a = load_le32(p) ^ r;
        uint32_t b = load_le32(p + 4);
        uint32_t c = load_le32(p + 8);
        uint32_t d = load_le32(p + 12);
        r = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += SLICES;
        length -= SLICES;
    }
    return r;
}

// One 8-byte step of a lane's register.
inline uint32_t step8(const uint32_t (*t)[256], uint32_t r, const uint8_t* p) {
    uint32_t a = load_le32(p) ^ r;
    uint32_t b = load_le32(p + 4);
    return t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
           t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
}

// Whole groups of lanes; the later lanes start from a zero register.
uint32_t update_lanes(uint32_t r, const uint8_t*& p, uint32_t& length) {
    const uint32_t(*t)[256] = slice_tables().slice;
    while (length >= LANES * LANE) {
        uint32_t r1 = 0, r2 = 0, r3 = 0;
        for (uint32_t i = 0; i < LANE; i += 8) {
            r = step8(t, r, p + i);
            r1 = step8(t, r1, p + LANE + i);
            r2 = step8(t, r2, p + 2 * LANE + i);
            r3 = step8(t, r3, p + 3 * LANE + i);
        }
        r = multiply(LANE_SHIFT, r) ^ r1;
        r = multiply(LANE_SHIFT, r) ^ r2;
        r = multiply(LANE_SHIFT, r) ^ r3;
        p += LANES * LANE;
        length -= LANES * LANE;
    }
    return r;
}

}  // namespace

const uint32_t* crc32_table() { return BYTE_TABLE.entry; }

uint32_t crc32_update(uint32_t crc, const uint8_t* buffer, uint32_t length) {
    if (!buffer) return 0;
    if (length >= CRC32_MIN_FOLDING_LENGTH && crc32_folding_available())
        return crc32_update_folding(crc, buffer, length);
    return crc32_update_table(crc, buffer, length);
}

uint32_t crc32_update_table(uint32_t crc, const uint8_t* buffer, uint32_t length) {
    uint32_t r = ~crc;
    if (length >= LANES * LANE) r = update_lanes(r, buffer, length);
    if (length >= SLICES) r = update_groups(r, buffer, length);
    const uint32_t* table = BYTE_TABLE.entry;
    while (length--) r = table[(r ^ *buffer++) & 0xFF] ^ (r >> 8);
    return ~r;
}
