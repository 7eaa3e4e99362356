// The archive reader: the one owner of where the engine reads the archive and of the
// end a member's data may not pass. Callers copy bytes out (input_read), pass over them
// (input_skip), or borrow them where they lie (input_lend, input_give_back); nobody else
// moves the position.
#pragma once

#include <stdint.h>

#include "view/archive_view.h"

constexpr int READ_AHEAD_SIZE = 65536;  // the stretch of the archive read at once
// Positions are reachable by a seek while the block of this size they fall in starts
// inside the file: a header may point a little past the file's end and still be read
// as cut short there.
constexpr int INPUT_BLOCK_SIZE = 8192;

struct ArchiveInput {
    const ArchiveView* view;
    ViewReader* reader;     // null when closed
    uint8_t* buffer;        // READ_AHEAD_SIZE bytes: the stretch from buffer_start
    int64_t buffer_start;
    int32_t buffer_count;   // bytes of it read; 0 when it holds nothing
    int64_t length;         // the archive's size
    int64_t position;       // the next byte delivered
    int64_t end;            // no byte from here on is delivered: a member's end, or INT64_MAX
};

// Takes the view and allocates the buffer; false when there is no room. The reader
// opens later (input_open); input_release frees what input_set_up took.
bool input_set_up(ArchiveInput* in, const ArchiveView* view);
void input_release(ArchiveInput* in);
// Opens and closes this thread's reader on the view; input_open is false when it fails.
bool input_open(ArchiveInput* in);
void input_close(ArchiveInput* in);

// Moves to an absolute position, leaving any member's end behind. RESULT_OK, or
// RESULT_BAD_ARCHIVE for a negative position, RESULT_PREMATURE_END when the position is
// out of reach or its bytes cannot be read.
int input_seek(ArchiveInput* in, int64_t position);
// input_seek to length bytes on.
int input_skip(ArchiveInput* in, uint32_t length);
inline int64_t input_position(const ArchiveInput* in) { return in->position; }

// Copies up to count bytes from the position on, stopping at the end of the file or of
// the member: the bytes copied, or -1 when a read fails.
int32_t input_read(ArchiveInput* in, uint8_t* destination, int32_t count);
// Reads count bytes at an absolute position without moving: the bytes read (fewer at
// the file's end), -1 when a read fails. Pays no heed to a member's end.
int32_t input_read_at(ArchiveInput* in, int64_t at, uint8_t* destination, int32_t count);

// Bounds what follows the position to a member's length bytes; input_end_here ends
// the member where the position stands.
void input_bound(ArchiveInput* in, uint64_t length);
inline void input_end_here(ArchiveInput* in) { in->end = in->position; }
// Lends the bytes that follow in place, as many as lie in the buffer before the end of
// the file or the member, and moves past them: their count, 0 at an end, -1 when a read
// fails. The bytes stay valid until the next call on the reader.
int32_t input_lend(ArchiveInput* in, const uint8_t** data);
// Gives back the last count bytes of the last loan, unused.
inline void input_give_back(ArchiveInput* in, int32_t count) { in->position -= count; }
