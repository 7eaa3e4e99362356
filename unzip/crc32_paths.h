// The two ways crc32_update takes (crc32.cpp, crc32_x86.cpp), open to tests and
// benchmarks so that each can be checked on its own.
#pragma once

#include <stdint.h>

// Register polynomial of CRC-32 in reflected order: bit 31 is x^0.
constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;

// x^n modulo the polynomial, reflected (x^0 is 1 << 31).
constexpr uint32_t crc32_x_power(uint32_t n) {
    uint32_t r = 1u << 31;
    for (; n > 0; n--) r = r & 1 ? (r >> 1) ^ CRC32_POLYNOMIAL : r >> 1;
    return r;
}

// Shorter buffers are not worth folding.
constexpr uint32_t CRC32_MIN_FOLDING_LENGTH = 64;

// The table-driven update; buffer is not null.
uint32_t crc32_update_table(uint32_t crc, const uint8_t* buffer, uint32_t length);

// Whether this processor multiplies without carries (x86 PCLMULQDQ); asked once.
bool crc32_folding_available();

// The update by folding with carry-less products; only when crc32_folding_available().
// Buffer is not null.
uint32_t crc32_update_folding(uint32_t crc, const uint8_t* buffer, uint32_t length);

// The multipliers of the folding steps, x^power modulo the polynomial, for the test
// that checks them against a plain long division.
struct Crc32FoldConstant {
    uint32_t power;
    uint32_t value;
};
extern const Crc32FoldConstant CRC32_FOLD_CONSTANTS[4];
