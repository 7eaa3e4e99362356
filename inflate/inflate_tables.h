// Lookup tables of the inflate decoder (inflate.cpp), exposed for its tests.
//
// A code set is decoded through chained tables of CodeEntry. Every table is its own
// allocation of 2^j + 1 entries: entry 0 links to the next table made for the same
// set (null at the end), the j-bit table proper follows it, and the set is owned
// through the pointer to its root table.
#pragma once

#include <stdint.h>

struct CodeEntry {
    uint8_t op;    // see the OP_ values
    uint8_t bits;  // bits of the code consumed at this level (a link: its table's bits)
    uint16_t value;
    CodeEntry* next;  // a link's sub-table; entry 0 of an allocation: the next table
};

// op: 0..13 a length or distance base with that many extra bits; 15 end of block;
// 16 a literal byte or plain symbol; 16 + j (j >= 1) a link to a j-bit sub-table;
// 99 an invalid code.
constexpr uint8_t OP_END_OF_BLOCK = 15;
constexpr uint8_t OP_LITERAL = 16;
constexpr uint8_t OP_INVALID = 99;

constexpr unsigned MAX_CODE_BITS = 16;
constexpr unsigned MAX_CODES = 288;

// Builds the tables for n code lengths (n <= MAX_CODES, each <= MAX_CODE_BITS).
// Symbols below plain decode as themselves (256 as end of block); symbol s >= plain
// as base[s - plain] with extra[s - plain] extra bits. *root_bits is the requested
// root size on entry and the size used on return. Results: 0 done (also for a set of
// no codes: *root null, *root_bits 0); 1 an incomplete set whose longest code is over
// 1 bit (tables built: the caller frees or keeps them); 2 over-subscribed (nothing
// built); 3 out of memory (nothing kept).
int build_code_table(const unsigned* lengths, unsigned n, unsigned plain, const uint16_t* base,
                     const uint8_t* extra, CodeEntry** root, unsigned* root_bits);

// Releases every table of the set whose root is given; null is allowed.
void free_code_table(CodeEntry* root);
