// CRC-32 by folding with carry-less products, for x86 processors that have them
// (PCLMULQDQ), chosen at run time; elsewhere the table does all the work.
//
// The data is a polynomial over GF(2) whose first bit is the highest term. A 16-byte
// block loaded little-endian holds the term x^(127 - k) in bit k: the reflected order
// of the table. Moving a block X = H x^64 + L forward by D bits keeps its remainder:
// X x^D = H (x^(D+64) mod P) + L (x^D mod P), two 64 x 32-bit products that fit below
// the block, XORed into the block D bits on. A product of two reflected operands
// lands one bit lower than the reflected frame counts, so the multipliers are
// x^(D+63) and x^(D-1). Four accumulators take every fourth block (D = 512), then
// join into one (D = 128). The CRC of a remainder R is R x^32 mod P: the table's
// register after R's 16 bytes from zero, which then goes on over the last bytes.
#include "inflate/cpu_features.h"
#include "unzip/crc32_paths.h"

namespace {

constexpr uint32_t FOUR_BLOCKS = 512;  // bits
constexpr uint32_t ONE_BLOCK = 128;

}  // namespace

const Crc32FoldConstant CRC32_FOLD_CONSTANTS[4] = {
    {FOUR_BLOCKS + 63, crc32_x_power(FOUR_BLOCKS + 63)},
    {FOUR_BLOCKS - 1, crc32_x_power(FOUR_BLOCKS - 1)},
    {ONE_BLOCK + 63, crc32_x_power(ONE_BLOCK + 63)},
    {ONE_BLOCK - 1, crc32_x_power(ONE_BLOCK - 1)},
};

bool crc32_folding_available() { return cpu_has_carryless_multiply(); }

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>
#include <wmmintrin.h>

#if defined(__i386__)
// Not every 32-bit caller keeps the stack 16-byte aligned; spilled vectors need it.
#define FOLDING __attribute__((target("pclmul,sse2"), force_align_arg_pointer))
#else
#define FOLDING __attribute__((target("pclmul,sse2")))
#endif

namespace {

// H's multiplier in the low half, L's in the high; each a 32-bit reflected remainder
// in the upper 32 bits of its 64, so that the product lines up with the block.
FOLDING inline __m128i multipliers(const Crc32FoldConstant* k) {
    return _mm_set_epi32((int)k[1].value, 0, (int)k[0].value, 0);
}

FOLDING inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

FOLDING inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

FOLDING uint32_t crc32_update_folding(uint32_t crc, const uint8_t* p, uint32_t length) {
    if (length < CRC32_MIN_FOLDING_LENGTH) return crc32_update_table(crc, p, length);
    const __m128i by_four = multipliers(&CRC32_FOLD_CONSTANTS[0]);
    const __m128i by_one = multipliers(&CRC32_FOLD_CONSTANTS[2]);
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128((int)~crc));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {
        x0 = _mm_xor_si128(fold(x0, by_four), load(p));
        x1 = _mm_xor_si128(fold(x1, by_four), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, by_four), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, by_four), load(p + 48));
        p += 64;
        length -= 64;
    }
    x1 = _mm_xor_si128(fold(x0, by_one), x1);
    x2 = _mm_xor_si128(fold(x1, by_one), x2);
    x3 = _mm_xor_si128(fold(x2, by_one), x3);
    while (length >= 16) {
        x3 = _mm_xor_si128(fold(x3, by_one), load(p));
        p += 16;
        length -= 16;
    }
    uint8_t remainder[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), x3);
    return crc32_update_table(crc32_update_table(0xFFFFFFFFu, remainder, 16), p, length);
}

#else

uint32_t crc32_update_folding(uint32_t crc, const uint8_t* p, uint32_t length) {
    return crc32_update_table(crc, p, length);
}

#endif
