// The archive reader: one buffer holding a READ_AHEAD_SIZE stretch of the file, read
// through the view at multiples of its size, and the position and end it serves from.
#include "unzip/archive_input.h"

#include <stdlib.h>
#include <string.h>

#include "unzip/globals.h"

namespace {

// The buffer's bytes from position on, reading the stretch that holds it when the
// buffer does not: their count (0 at the file's end), -1 when the read fails.
int32_t held_from(ArchiveInput* in, int64_t position) {
    const int64_t offset = position - in->buffer_start;
    if (in->buffer_count > 0 && offset >= 0 && offset < in->buffer_count) return in->buffer_count - (int32_t)offset;
    const int64_t start = position - position % READ_AHEAD_SIZE;
    in->buffer_count = 0;
    int got = view_read(in->reader, in->buffer, READ_AHEAD_SIZE, start);
    if (got < 0) return -1;
    in->buffer_start = start;
    in->buffer_count = got;
    return got > position - start ? got - (int32_t)(position - start) : 0;
}

// The bytes that may be delivered from the position before the member's end.
int64_t room_before_end(const ArchiveInput* in) { return in->end > in->position ? in->end - in->position : 0; }

}  // namespace

bool input_set_up(ArchiveInput* in, const ArchiveView* view) {
    memset(in, 0, sizeof *in);
    in->view = view;
    in->length = view->size;
    in->end = INT64_MAX;
    in->buffer = static_cast<uint8_t*>(malloc(READ_AHEAD_SIZE));
    return in->buffer != nullptr;
}

void input_release(ArchiveInput* in) {
    input_close(in);
    free(in->buffer);
    in->buffer = nullptr;
    in->buffer_count = 0;
}

bool input_open(ArchiveInput* in) {
    in->position = 0;
    in->end = INT64_MAX;
    in->buffer_count = 0;
    in->reader = view_open(in->view);
    return in->reader != nullptr;
}

void input_close(ArchiveInput* in) {
    view_close(in->reader);
    in->reader = nullptr;
    in->buffer_count = 0;
}

int input_seek(ArchiveInput* in, int64_t position) {
    if (position < 0) return RESULT_BAD_ARCHIVE;
    in->position = position;
    in->end = INT64_MAX;
    if (position - position % INPUT_BLOCK_SIZE >= in->length) return RESULT_PREMATURE_END;
    return held_from(in, position) < 0 ? RESULT_PREMATURE_END : RESULT_OK;
}

int input_skip(ArchiveInput* in, uint32_t length) { return input_seek(in, in->position + length); }

int32_t input_read(ArchiveInput* in, uint8_t* destination, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        const uint8_t* data;
        int32_t got = input_lend(in, &data);
        if (got < 0) return -1;
        if (got == 0) break;
        if (got > count - done) {
            input_give_back(in, got - (count - done));
            got = count - done;
        }
        memcpy(destination + done, data, (size_t)got);
        done += got;
    }
    return done;
}

int32_t input_read_at(ArchiveInput* in, int64_t at, uint8_t* destination, int32_t count) {
    const int64_t position = in->position, end = in->end;
    in->position = at;
    in->end = INT64_MAX;
    int32_t got = at < 0 ? -1 : input_read(in, destination, count);
    in->position = position;
    in->end = end;
    return got;
}

void input_bound(ArchiveInput* in, uint64_t length) {
    const uint64_t room = (uint64_t)(INT64_MAX - in->position);
    in->end = length < room ? in->position + (int64_t)length : INT64_MAX;
}

int32_t input_lend(ArchiveInput* in, const uint8_t** data) {
    const int64_t room = room_before_end(in);
    if (room == 0) return 0;
    int32_t held = held_from(in, in->position);
    if (held <= 0) return held;
    if (held > room) held = (int32_t)room;
    *data = in->buffer + (in->position - in->buffer_start);
    in->position += held;
    return held;
}
