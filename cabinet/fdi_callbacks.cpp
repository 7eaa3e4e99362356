// The input/output and memory callbacks FDI works through.
#include <stdlib.h>
#include <string.h>

#include "cabinet/extraction.h"
#include "platform/filling_archive.h"
#include "platform/low_io.h"
#include "platform/private_files.h"

namespace cabinet {

namespace {

// Handles on the temporary archive. Each keeps its position here and reads at it, so
// that seeking within the cabinet (for every file and block) costs no call of the
// system, and small reads (a block's header, a file's entry) come out of a stretch read
// ahead. While the payload step still writes the archive, reads wait for the bytes.
// FDI holds one or two at a time.
constexpr unsigned AHEAD_SIZE = 64 * 1024;
constexpr INT_PTR UNWATCHED = -1;
struct Watched {
    INT_PTR handle = UNWATCHED;
    bool filling;  // opened while the archive was still written
    long long position, length;
    long long ahead_start;
    unsigned ahead_count;
    unsigned char ahead[AHEAD_SIZE];
};
constexpr int WATCHED_MOST = 4;
Watched watched[WATCHED_MOST];

Watched* watch_slot(INT_PTR handle) {
    for (Watched& slot : watched)
        if (slot.handle == handle) return &slot;
    return nullptr;
}

// A new handle is at the file's start. With no slot free, it is read as any file, and
// while the archive is still written it waits for the whole of it at once.
void watch(INT_PTR handle) {
    const bool filling = filling_now();
    Watched* slot = watch_slot(UNWATCHED);
    if (!slot) {
        if (filling) filling_await_end();
        return;
    }
    slot->handle = handle;
    slot->filling = filling;
    slot->position = slot->ahead_start = 0;
    slot->ahead_count = 0;
    slot->length = filling ? filling_length() : _lseek((int)handle, 0, SEEK_END);
}

// Up to count bytes at the handle's position, as the archive holds them by now.
int read_watched(Watched* slot, void* buffer, unsigned count) {
    const long long at = slot->position;
    return read_at((int)slot->handle, buffer, slot->filling ? filling_readable(at, count) : count, at);
}

}  // namespace

void* DIAMONDAPI fdi_alloc(ULONG size) { return malloc(size); }

void DIAMONDAPI fdi_free(void* block) { free(block); }

// Files are read the way that lets the temporary archive be deleted while open.
INT_PTR DIAMONDAPI fdi_open(char* path, int flags, int mode) {
    if ((flags & (_O_WRONLY | _O_RDWR | _O_CREAT)) != 0) return _open(path, flags, mode);
    INT_PTR handle = open_for_reading(path);
    if (handle != -1 && is_private_file(path)) watch(handle);
    return handle;
}

// What the stretch read ahead holds at the handle's position comes from there; the rest,
// when small, from a new stretch, else straight from the file.
UINT DIAMONDAPI fdi_read(INT_PTR handle, void* buffer, UINT count) {
    Watched* slot = watch_slot(handle);
    if (!slot) return (UINT)_read((int)handle, buffer, count);
    unsigned char* to = static_cast<unsigned char*>(buffer);
    unsigned done = 0;
    while (done < count) {  // each turn takes bytes, reads a stretch, or ends
        const long long offset = slot->position - slot->ahead_start;
        if (offset >= 0 && offset < slot->ahead_count) {
            unsigned take = slot->ahead_count - (unsigned)offset;
            if (take > count - done) take = count - done;
            memcpy(to + done, slot->ahead + offset, take);
            done += take;
            slot->position += take;
        } else if (count - done < AHEAD_SIZE / 2) {
            slot->ahead_start = slot->position;
            slot->ahead_count = 0;
            const int got = read_watched(slot, slot->ahead, AHEAD_SIZE);
            if (got <= 0) return done > 0 || got == 0 ? done : (UINT)got;
            slot->ahead_count = (unsigned)got;
        } else {
            const int got = read_watched(slot, to + done, count - done);
            if (got < 0) return done > 0 ? done : (UINT)got;
            done += (unsigned)got;
            slot->position += got;
            break;
        }
    }
    return done;
}

UINT DIAMONDAPI fdi_write(INT_PTR handle, void* buffer, UINT count) {
    UINT written = (UINT)_write((int)handle, buffer, count);
    count_output_write(handle, count, written);
    return written;
}

int DIAMONDAPI fdi_close(INT_PTR handle) {
    if (Watched* slot = watch_slot(handle)) slot->handle = UNWATCHED;
    int result = _close((int)handle);
    count_output_close(handle, result == 0);
    return result;
}

// A watched handle's seeks are only counted, its end the archive's whole length. As the
// system's, a seek before the start fails.
long DIAMONDAPI fdi_seek(INT_PTR handle, long distance, int origin) {
    Watched* slot = watch_slot(handle);
    if (!slot) return _lseek((int)handle, distance, origin);
    long long from = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? slot->position : slot->length;
    long long position = from + distance;
    if (position < 0 || position != (long)position) return -1;
    slot->position = position;
    return (long)position;
}

}  // namespace cabinet
