// Buffered archive input: 8192-byte blocks at multiples of 8192, the backward search
// for the end record, repositioning, and the byte input that member data is read by.
#include <string.h>

#include "unzip/engine.h"

namespace {

// Reads the stretch of the file that holds position into the read-ahead. The bytes
// held from position on, 0 at the end of the file, -1 on a read error.
int fill_read_ahead(UnzipGlobals* G, int64_t position) {
    const int64_t start = position - position % READ_AHEAD_SIZE;
    G->ahead_reader = G->archive;
    G->ahead_start = start;
    G->ahead_count = 0;
    int got = view_read(G->archive, G->read_ahead, READ_AHEAD_SIZE, start);
    if (got < 0) return -1;
    G->ahead_count = got;
    return got > position - start ? got - (int)(position - start) : 0;
}

// Reads the next block of the file into input_buffer. The bytes read, 0 at the end of
// the file, negative on a read error.
int read_next_block(UnzipGlobals* G) { return read_archive(G, G->input_buffer, INPUT_BLOCK_SIZE); }

// The highest position from start down to 0 where the end record's signature begins,
// or -1. Candidates near the block's end read into the spare bytes behind it.
int scan_for_end_signature(const UnzipGlobals* G, int start) {
    const uint8_t* buffer = G->input_buffer;
    for (int p = start; p >= 0; p--) {
        if (buffer[p] == 'P' && memcmp(buffer + p, G->end_signature, 4) == 0) return p;
    }
    return -1;
}

// Seeks to position and reads exactly count bytes into input_buffer.
bool read_block_at(UnzipGlobals* G, int64_t position, int count) {
    if (seek_archive(G, position) != position) return false;
    return read_archive(G, G->input_buffer, count) == count;
}

// Keeps the first bytes of the block just scanned behind the buffer, so the next
// (earlier) block's last candidates compare against the bytes that follow them.
void keep_block_start(UnzipGlobals* G) { memcpy(G->spare, G->input_buffer, 3); }

// The search itself: the match's place in input_buffer and the bytes held there, or
// -1 when the record is not found or a block cannot be read.
int locate_end_signature(UnzipGlobals* G, int32_t search_length, int32_t* valid) {
    const int64_t length = G->archive_length;
    memset(G->spare, 0, 4);
    if (length <= INPUT_BLOCK_SIZE) {
        G->cur_zipfile_bufstart = 0;
        if (length < END_RECORD_SIZE || !read_block_at(G, 0, (int)length)) return -1;
        *valid = (int32_t)length;
        return scan_for_end_signature(G, (int)length - END_RECORD_SIZE);
    }
    const int32_t tail = (int32_t)(length % INPUT_BLOCK_SIZE);
    int match = -1;
    G->cur_zipfile_bufstart = length - tail;
    // A tail of 18 bytes or less cannot hold a record, nor the end of one whose
    // signature straddles into it; it is not read.
    if (tail >= 19) {
        if (!read_block_at(G, length - tail, tail)) return -1;
        *valid = tail;
        if (tail >= END_RECORD_SIZE) match = scan_for_end_signature(G, tail - END_RECORD_SIZE);
        if (match >= 0) return match;
        keep_block_start(G);
    }
    int32_t blocks = (search_length - tail + INPUT_BLOCK_SIZE - 1) / INPUT_BLOCK_SIZE;
    while (blocks-- > 0 && G->cur_zipfile_bufstart >= INPUT_BLOCK_SIZE) {
        G->cur_zipfile_bufstart -= INPUT_BLOCK_SIZE;
        if (!read_block_at(G, G->cur_zipfile_bufstart, INPUT_BLOCK_SIZE)) return -1;
        *valid = INPUT_BLOCK_SIZE;
        match = scan_for_end_signature(G, INPUT_BLOCK_SIZE - 1);
        if (match >= 0) return match;
        keep_block_start(G);
    }
    return -1;
}


}  // namespace

int open_archive(UnzipGlobals* G) {
    G->archive_position = 0;
    G->ahead_count = 0;
    G->archive = view_open(G->view);
    return G->archive ? 0 : 1;
}

int find_end_record(UnzipGlobals* G, int32_t search_length) {
    int32_t valid = 0;
    int match = locate_end_signature(G, search_length, &valid);
    if (match < 0) return RESULT_ERROR;
    G->input_pos = G->input_buffer + match;
    G->input_count = valid - match;
    G->real_end_position = G->cur_zipfile_bufstart + match;
    uint8_t record[END_RECORD_SIZE] = {};  // bytes cut off by the file's end read as 0
    if (read_buffer(G, record, END_RECORD_SIZE) == 0) return RESULT_PREMATURE_END;
    decode_end(&G->end_record, record);
    G->expected_end_position = (int64_t)(G->end_record.central_offset + G->end_record.central_size);
    return RESULT_OK;
}

// Once per member or header: not worth a copy in each caller.
__attribute__((noinline)) int seek_input(UnzipGlobals* G, int64_t position) {
    if (position < 0) return RESULT_BAD_ARCHIVE;
    const int32_t offset = (int32_t)(position % INPUT_BLOCK_SIZE);
    const int64_t block_start = position - offset;
    G->held_count = 0;  // what was set aside belonged to the old position
    if (block_start == G->cur_zipfile_bufstart && block_start == G->block_at) {
        // Counted from what the block holds, never from the running counts, which
        // a damaged member may have left off. Only a block read from there counts:
        // a read at the file's end (or a failed one) leaves the buffer holding none.
        G->input_count = G->block_count - offset;
        G->input_pos = G->input_buffer + offset;
        return RESULT_OK;
    }
    int64_t reached = seek_archive(G, block_start);
    G->cur_zipfile_bufstart = reached;
    int got = reached == block_start ? read_next_block(G) : -1;
    if (got <= 0) {
        // The buffer holds no block now; the next seek must read one.
        G->cur_zipfile_bufstart = -1;
        G->input_pos = G->input_buffer;
        G->input_count = 0;
        return RESULT_PREMATURE_END;
    }
    G->input_pos = G->input_buffer + offset;
    G->input_count = got - offset;
    return RESULT_OK;
}

int64_t seek_archive(UnzipGlobals* G, int64_t position) {
    if (position < 0) return -1;
    G->archive_position = position;
    return position;
}

int read_archive(UnzipGlobals* G, uint8_t* destination, int count) {
    int done = 0;
    const int64_t from = G->archive_position;
    while (done < count) {
        const int64_t position = G->archive_position;
        int64_t held = 0;
        if (G->ahead_reader == G->archive && position >= G->ahead_start)
            held = G->ahead_start + G->ahead_count - position;
        if (held <= 0) held = fill_read_ahead(G, position);
        if (held < 0) {
            if (done == 0 && destination == G->input_buffer) {
                G->block_count = 0;
                G->block_at = -1;
            }
            if (done == 0) return -1;
            break;
        }
        if (held == 0) break;
        int take = held < count - done ? (int)held : count - done;
        memcpy(destination + done, G->read_ahead + (position - G->ahead_start), (size_t)take);
        done += take;
        G->archive_position += take;
    }
    if (destination == G->input_buffer) {
        G->block_count = done;
        G->block_at = done > 0 ? from : -1;
    }
    return done;
}

int ZLSEEK(UnzipGlobals* G, int64_t offset) {
    int64_t position = offset + G->extra_bytes;
    if (position < 0) return RESULT_BAD_ARCHIVE;
    return seek_input(G, position);
}

int skip_input(UnzipGlobals* G, uint32_t length) {
    int64_t position = G->cur_zipfile_bufstart + (G->input_pos - G->input_buffer) + length;
    if (position < 0) return RESULT_BAD_ARCHIVE;
    return seek_input(G, position);
}

int read_buffer(UnzipGlobals* G, uint8_t* destination, int32_t count) {
    if (count <= 0) return 0;
    int32_t wanted = count;
    while (wanted > 0) {
        if (G->input_count <= 0) {
            int got = read_next_block(G);
            if (got == 0) return count - wanted;
            if (got < 0) {
                printf("Error reading ZIP file");
                return 0;
            }
            G->input_count = got;
            G->input_pos = G->input_buffer;
            G->cur_zipfile_bufstart += INPUT_BLOCK_SIZE;
        }
        int32_t take = G->input_count < wanted ? G->input_count : wanted;
        memcpy(destination, G->input_pos, (size_t)take);
        destination += take;
        G->input_pos += take;
        G->input_count -= take;
        wanted -= take;
    }
    return count;
}

int read_byte(UnzipGlobals* G) {
    if (G->member_remaining <= 0) {
        if (G->member_remaining > INT64_MIN) G->member_remaining--;
        G->input_count = 0;
        return -1;
    }
    if (G->input_count <= 0) {
        int got = read_next_block(G);
        if (got == 0) {
            G->input_count = 0;
            return -1;
        }
        if (got < 0) {
            if (G->output_sink) {  // decoding ahead: the run reports it when it gets here
                G->read_failed = true;
                G->input_count = 0;
                return -1;
            }
            printf("Error reading from ZIP file");
            end_run_fatally(G, report_view_refusal(G->view, EXIT_READ_ERROR));
            return -1;
        }
        G->input_count = got;
        G->input_pos = G->input_buffer;
        G->cur_zipfile_bufstart += INPUT_BLOCK_SIZE;
        limit_input(G);
    }
    G->input_count--;
    return *G->input_pos++;
}

// However the counts came to be, the input never reaches past the block's bytes.
static void keep_input_in_block(UnzipGlobals* G) {
    const uint8_t* end = G->input_buffer + G->block_count;
    if (G->input_pos < G->input_buffer || G->input_pos > end) {
        G->input_pos = G->input_buffer + G->block_count;
        G->input_count = 0;
    } else if (G->input_count > end - G->input_pos) {
        G->input_count = (int32_t)(end - G->input_pos);
    }
}

void limit_input(UnzipGlobals* G) {
    keep_input_in_block(G);
    if (G->input_count < 0) G->input_count = 0;  // a used-up buffer holds nothing
    if (G->input_count > G->member_remaining) {
        if (G->member_remaining < 0) G->member_remaining = 0;
        G->held_pos = G->input_pos + G->member_remaining;
        G->held_count = G->input_count - (int32_t)G->member_remaining;
        G->input_count = (int32_t)G->member_remaining;
    } else {
        G->held_count = 0;
    }
    G->member_remaining -= G->input_count;
}

void end_member_input(UnzipGlobals* G) {
    // The member's unread bytes join the bytes held behind them, so the buffer's
    // bytes still add up for restore_input and later repositioning.
    if (G->input_count > 0) {
        G->held_count = (G->held_count > 0 ? G->held_count : 0) + G->input_count;
        G->held_pos = G->input_pos;
        G->input_count = 0;
    }
    G->member_remaining = 0;
}

void restore_input(UnzipGlobals* G) {
    // read_byte counts each read past the member's end below 0; those reads took no
    // byte, so they must not move the input behind the member.
    if (G->member_remaining < 0) G->member_remaining = 0;
    if (G->input_count > 0) G->member_remaining += G->input_count;
    if (G->held_count > 0) {
        // The member's unread bytes lie in this block, ahead of the held ones; counts
        // that say otherwise leave the block used up.
        if (G->member_remaining > G->held_pos - G->input_buffer) {
            G->input_pos = G->input_buffer + G->block_count;
            G->input_count = 0;
        } else {
            G->input_count = G->held_count + (int32_t)G->member_remaining;
            G->input_pos = G->held_pos - G->member_remaining;
        }
        G->held_count = 0;
    } else if (G->input_count < 0) {
        G->input_count = 0;
    }
    keep_input_in_block(G);
}
