// Joining deflate streams made piece by piece, so a long file is deflated in bounded
// memory by a compressor that only takes whole buffers (libdeflate). Each piece's
// stream ends in a block marked final; that mark is cleared and an empty stored block
// brings the end to a byte boundary, where the next piece's stream can follow. Pieces
// are compressed each on its own, so no match reaches back across a join.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Where a complete deflate stream's last block begins and where the stream ends, in
// bits from the start of data (bit 0 is the least significant bit of byte 0).
struct StreamEnd {
    size_t final_block_bit;
    size_t end_bit;
};

// Walks the blocks of the deflate stream in data (decoding their codes, writing
// nothing). False when the data is not one whole stream.
bool find_stream_end(const uint8_t* data, size_t size, StreamEnd* end);

// Turns the complete stream in *stream into a non-final piece that ends on a byte
// boundary: the final mark is cleared and an empty stored block appended. False when
// the stream cannot be walked.
bool make_joinable(std::vector<uint8_t>* stream);
