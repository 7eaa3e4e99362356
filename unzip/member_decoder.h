// Decoding one member's data: the archive input it is read from, bounded to the member,
// the decoder, and where the bytes go. The run's record holds one; so does each worker
// that decodes ahead (decode_ahead.cpp), which needs nothing else of an engine record.
#pragma once

#include <stdint.h>

#include "inflate/inflate.h"
#include "unzip/archive_input.h"

struct MemberDecoder {
    ArchiveInput* input;  // bounded to the member's data before each decode
    InflateStream inflate;
    // The owner's hooks: sink takes each piece produced, in order; read_failed hears of
    // a read of the member's data that failed (its input ends there).
    void (*sink)(MemberDecoder* m, const uint8_t* chunk, uint32_t length);
    void (*read_failed)(MemberDecoder* m);
    void* owner;
    // After decode_member_data: the data went on past the limit (its output stops
    // there), or else fell short of it by short_by bytes.
    bool overrun;
    uint64_t short_by;
};

// The member's next bytes, lent by the input within the member's bound: their count,
// 0 at its end or after a failed read.
int32_t lend_member_bytes(MemberDecoder* m, const uint8_t** data);

// Decodes the member's data to the sink, at most output_limit bytes of it: copied
// (METHOD_STORED) or inflated (any other method). The INFLATE_ result: INFLATE_FULL
// when there was more. Sets overrun and short_by. The input's position ends where the
// data did. A sink that sets inflate.output_room to 0 stops the decoding at the next
// piece.
int decode_member_data(MemberDecoder* m, uint16_t method, uint64_t output_limit);

// Forgets the fixed codes the decoder holds (its tear-down).
inline void release_member_decoder(MemberDecoder* m) { free_fixed_tables(&m->inflate); }
