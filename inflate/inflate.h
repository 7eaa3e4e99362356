// Inflate: decodes Deflate streams (RFC 1951) through a 32 KiB window. The zip engine
// decodes its members with it, and the Linux FDI layer its MSZIP blocks.
#pragma once

#include <stdint.h>

constexpr int WINDOW_SIZE = 32768;
// Room behind the window that the decoder's fast loop writes into before it wraps:
// the bytes there are moved to the window's start (and only then handed out).
constexpr unsigned INFLATE_WINDOW_SLACK = 320;

// Sizes of the decode tables (inflate_tables.h): the root table of 2^11 entries for
// literals and lengths, 2^8 for distances, and the most sub-tables a code of up to 15
// bits can need behind them (zlib's "enough" for 288 and 32 symbols).
constexpr unsigned INFLATE_LITLEN_TABLE_SIZE = 2342;
constexpr unsigned INFLATE_DISTANCE_TABLE_SIZE = 402;

// A decoder's input, window and state. The owner sets the input, the two hooks and
// owner; the rest starts zeroed. Everything the decoder keeps between calls is here: it takes
// no heap memory, and streams on different threads share nothing.
struct InflateStream {
    uint8_t window[WINDOW_SIZE + INFLATE_WINDOW_SLACK];
    const uint8_t* input_pos;  // next unread byte
    int32_t input_count;  // readable bytes from input_pos; <= 0: used up
    // The next byte of the stream (0..255) once input_count bytes are used, with the
    // input moved on past it, or -1 at the stream's end.
    int (*refill)(InflateStream* s);
    // Takes the next produced bytes: a piece of the window, in the order written.
    void (*flush)(InflateStream* s, const uint8_t* chunk, uint32_t length);
    void* owner;  // the hooks' own
    // Bytes the stream may still hand out. Output that would pass it is handed out as
    // far as it fits, and the decoder stops (INFLATE_FULL); a flush hook that sets it
    // to 0 stops the stream at its next flush.
    uint64_t output_room;

    uint32_t window_pos;  // where the next byte goes
    // Whether the window has filled since the stream began: until it has, a distance
    // may reach no further back than the stream's own first byte.
    uint32_t window_filled;
    uint32_t flush_from;  // the window's bytes from here to window_pos are not flushed yet
    uint32_t bit_buf;
    uint32_t bit_count;
    // Whether the tables hold the fixed codes (kept from one fixed block to the next
    // until a dynamic block's codes replace them).
    uint32_t fixed_codes_loaded;
    uint32_t litlen_table[INFLATE_LITLEN_TABLE_SIZE];
    uint32_t distance_table[INFLATE_DISTANCE_TABLE_SIZE];
};

// Results. (3, out of memory, no longer comes: the tables live in the stream.)
enum : int {
    INFLATE_DONE = 0,
    INFLATE_BAD_DATA = 1,    // invalid or truncated data
    INFLATE_BAD_BLOCK = 2,   // block type 3 or an over-subscribed code
    INFLATE_FULL = 4,        // the stream goes on past output_limit bytes
};

// Decodes one stream up to its last block, from the window's start and without history:
// a distance reaching before the stream's first byte is invalid data, as in zlib, so
// nothing an earlier stream left in the window can come out of this one. At most
// output_limit bytes are handed out.
int inflate_stream(InflateStream* s, uint64_t output_limit);
// Decodes one stream that goes on from where the last one left off, its output
// unbounded: the window keeps its position, so the last 32 KiB produced are the
// history (all of the window once window_filled is set, as the owner may do to count
// its zeros as history).
int inflate_continue(InflateStream* s);
// Forgets the fixed codes the tables hold, so the next fixed block builds them again.
// Nothing is allocated: this only resets state (kept for the owners' tear-down).
void free_fixed_tables(InflateStream* s);
