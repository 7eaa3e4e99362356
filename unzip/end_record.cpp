// The backward search for the end record: the file's tail, then whole 8 KiB blocks
// before it, each scanned from its end down, as far as a comment of 65535 bytes reaches.
//
// Format notes: the last match wins, so a comment holding an end record's signature
// finds that one. A tail of 18 bytes or less cannot hold a record, nor the end of one
// whose signature straddles into it; it is not read.
#include <string.h>

#include "unzip/end_record.h"
#include "unzip/headers.h"

namespace {

// A block and the first bytes of the block after it, so that a signature straddling
// the two compares whole; zeros after the file's last block.
struct SearchBlock {
    uint8_t bytes[INPUT_BLOCK_SIZE + 4];
    int64_t start;
};

// The highest place from start down to 0 where the end record's signature begins, or -1.
int scan_for_end_signature(const UnzipGlobals* G, const SearchBlock* b, int start) {
    for (int p = start; p >= 0; p--) {
        if (b->bytes[p] == 'P' && memcmp(b->bytes + p, G->end_signature, 4) == 0) return p;
    }
    return -1;
}

// Reads count bytes at start into the block, keeping the first bytes of the block
// read before it (the one behind) after them.
bool read_search_block(UnzipGlobals* G, SearchBlock* b, int64_t start, int32_t count) {
    uint8_t behind[4];
    memcpy(behind, b->bytes, 4);
    if (input_read_at(&G->input, start, b->bytes, count) != count) return false;
    memcpy(b->bytes + count, behind, 4);
    b->start = start;
    return true;
}

// The match's place in the block, or -1 when the record is not found or a block
// cannot be read.
int locate_end_signature(UnzipGlobals* G, SearchBlock* b, int32_t search_length) {
    const int64_t length = G->input.length;
    memset(b->bytes, 0, sizeof b->bytes);
    if (length <= INPUT_BLOCK_SIZE) {
        if (length < END_RECORD_SIZE || !read_search_block(G, b, 0, (int32_t)length)) return -1;
        return scan_for_end_signature(G, b, (int)length - END_RECORD_SIZE);
    }
    const int32_t tail = (int32_t)(length % INPUT_BLOCK_SIZE);
    int64_t start = length - tail;
    if (tail >= 19) {
        if (!read_search_block(G, b, start, tail)) return -1;
        int match = tail >= END_RECORD_SIZE ? scan_for_end_signature(G, b, tail - END_RECORD_SIZE) : -1;
        if (match >= 0) return match;
    }
    int32_t blocks = (search_length - tail + INPUT_BLOCK_SIZE - 1) / INPUT_BLOCK_SIZE;
    while (blocks-- > 0 && start >= INPUT_BLOCK_SIZE) {
        start -= INPUT_BLOCK_SIZE;
        if (!read_search_block(G, b, start, INPUT_BLOCK_SIZE)) return -1;
        int match = scan_for_end_signature(G, b, INPUT_BLOCK_SIZE - 1);
        if (match >= 0) return match;
    }
    return -1;
}

}  // namespace

int find_end_record(UnzipGlobals* G, int32_t search_length) {
    SearchBlock block;
    int match = locate_end_signature(G, &block, search_length);
    if (match < 0) return RESULT_ERROR;
    G->real_end_position = block.start + match;
    uint8_t record[END_RECORD_SIZE] = {};  // bytes cut off by the file's end read as 0
    if (input_seek(&G->input, G->real_end_position) != RESULT_OK ||
        read_record_bytes(G, record, END_RECORD_SIZE) == 0)
        return RESULT_PREMATURE_END;
    decode_end(&G->end_record, record);
    G->expected_end_position = (int64_t)(G->end_record.central_offset + G->end_record.central_size);
    return RESULT_OK;
}
