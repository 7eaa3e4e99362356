// Decode tables of the inflate decoder (inflate.cpp), exposed for its tests.
//
// A code is decoded through one array of 32-bit entries: a root table indexed by the
// next root-bits bits of the stream (least significant first, so by the bit-reversed
// code), and behind it the sub-tables of the codes longer than the root, each as
// small as the codes under its prefix allow. An entry:
//   bits 0..7    the bits to drop for it: its code's length at this level, plus the
//                extra bits of a length or distance (a link: the root bits)
//   bits 8..11   its code's length at this level (a link: its sub-table's bits)
//   bits 12..15  flags: EXCEPTIONAL on links, end of block and invalid codes; with it
//                SUBTABLE on links and END_OF_BLOCK on the end-of-block code
//   bits 16..31  the value: a literal (with LITERAL, bit 31), a length or distance
//                base, a code-length symbol, or a link's sub-table start
// The extra bits of a length or distance are thus the entry's bits 8..11 up to its
// bits 0..7 of the stream as it stood before the entry was dropped.
#pragma once

#include <stdint.h>

constexpr uint32_t ENTRY_LITERAL = 0x80000000u;
constexpr uint32_t ENTRY_EXCEPTIONAL = 0x8000u;
constexpr uint32_t ENTRY_SUBTABLE = 0x4000u;
constexpr uint32_t ENTRY_END_OF_BLOCK = 0x2000u;

constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned LITLEN_ROOT_BITS = 11;
constexpr unsigned DISTANCE_ROOT_BITS = 8;
constexpr unsigned CODE_LENGTH_ROOT_BITS = 7;
constexpr unsigned CODE_LENGTH_TABLE_SIZE = 1u << CODE_LENGTH_ROOT_BITS;

// What a code's symbols decode to.
enum CodeKind : unsigned {
    CODE_LENGTH_CODE,  // the symbol itself
    LITLEN_CODE,       // 0..255 literals, 256 end of block, 257..285 lengths, others invalid
    DISTANCE_CODE,     // 0..29 distances, others invalid
};

// Builds the table for n code lengths (each 0..15; n up to 288 for literals and
// lengths, 32 for distances, 19 for code lengths) into table, with a root of root_bits
// (LITLEN_ROOT_BITS, DISTANCE_ROOT_BITS or CODE_LENGTH_ROOT_BITS; a code shorter than
// the root fills every root entry it is the prefix of), which holds room for
// INFLATE_LITLEN_TABLE_SIZE, INFLATE_DISTANCE_TABLE_SIZE or CODE_LENGTH_TABLE_SIZE
// entries. Results: 0 done, also for a set of no codes (every lookup then decodes as
// invalid, taking no bits) and for a single code of one bit (the other one-bit code is
// invalid); 1 any other incomplete set; 2 an over-subscribed set.
int build_decode_table(const uint8_t* lengths, unsigned n, CodeKind kind, uint32_t* table, unsigned root_bits);
