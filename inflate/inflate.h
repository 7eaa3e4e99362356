// Inflate: decodes Deflate streams (RFC 1951) through a 32 KiB window. The zip engine
// decodes its members with it, and the Linux FDI layer its MSZIP blocks.
#pragma once

#include <stdint.h>

constexpr int WINDOW_SIZE = 32768;

struct CodeEntry;  // lookup table entry (inflate_tables.h)

// A decoder's input, window and state. The owner sets the input and the two hooks;
// the rest starts zeroed.
struct InflateStream {
    uint8_t window[WINDOW_SIZE];
    uint8_t* input_pos;   // next unread byte
    int32_t input_count;  // readable bytes from input_pos; <= 0: used up
    // The next byte of the stream (0..255) once input_count bytes are used, with the
    // input moved on past it, or -1 at the stream's end.
    int (*refill)(InflateStream* s);
    // Takes the next produced bytes: a piece of the window, in the order written.
    void (*flush)(InflateStream* s, const uint8_t* chunk, uint32_t length);

    uint32_t window_pos;  // where the next byte goes
    uint32_t flush_from;  // the window's bytes from here to window_pos are not flushed yet
    uint32_t bit_buf;
    uint32_t bit_count;
    CodeEntry* fixed_lit_table;  // built at the first fixed block, kept until freed
    CodeEntry* fixed_dist_table;
    uint32_t fixed_lit_bits;
    uint32_t fixed_dist_bits;
};

// Results: 0 done, 1 invalid or truncated data, 2 block type 3 or an over-subscribed
// code, 3 out of memory.
//
// Decodes one stream up to its last block, from the window's start: what stands in the
// window before (an earlier stream's bytes, or zeros) is history a distance may reach.
int inflate_stream(InflateStream* s);
// Decodes one stream that goes on from where the last one left off: the window keeps
// its position, so the last 32 KiB produced are the history.
int inflate_continue(InflateStream* s);
void free_fixed_tables(InflateStream* s);
