// The input/output and memory callbacks FDI works through.
#include <stdlib.h>
#include <string.h>

#include "cabinet/extraction.h"
#include "platform/low_io.h"
#include "view/archive_view.h"

namespace cabinet {

namespace {

// Handles on the view. Each keeps its position here and reads at it, so that seeking
// within the cabinet (for every file and block) costs nothing, and small reads (a
// block's header, a file's entry) come out of a stretch read ahead. FDI holds one to
// three at a time. Their handle values lie far above any descriptor's.
constexpr unsigned AHEAD_SIZE = 64 * 1024;
constexpr INT_PTR FIRST_VIEW_HANDLE = 0x40000000;
constexpr int WATCHED_MOST = 4;
struct Watched {
    ViewReader* reader;  // null: the slot is free
    long long position;
    long long ahead_start;
    unsigned ahead_count;
    unsigned char ahead[AHEAD_SIZE];
};
Watched watched[WATCHED_MOST];
const ArchiveView* view;
bool read_failed;

Watched* watch_slot(INT_PTR handle) {
    INT_PTR i = handle - FIRST_VIEW_HANDLE;
    return i >= 0 && i < WATCHED_MOST && watched[i].reader ? &watched[i] : nullptr;
}

// A new reader, at the cabinet's start; -1 when none can be had or no slot is free.
INT_PTR watch() {
    for (int i = 0; i < WATCHED_MOST; i++) {
        Watched* slot = &watched[i];
        if (slot->reader) continue;
        slot->reader = view_open(view);
        if (!slot->reader) return -1;
        slot->position = slot->ahead_start = 0;
        slot->ahead_count = 0;
        return FIRST_VIEW_HANDLE + i;
    }
    return -1;
}

// Up to count bytes at the handle's position.
int read_watched(Watched* slot, void* buffer, unsigned count) {
    int got = view_read(slot->reader, buffer, count, slot->position);
    if (got < 0) read_failed = true;
    return got;
}

}  // namespace

void read_through_view(const ArchiveView* shown) {
    view = shown;
    read_failed = false;
}

bool view_read_failed() { return read_failed; }

void* DIAMONDAPI fdi_alloc(ULONG size) { return malloc(size); }

void DIAMONDAPI fdi_free(void* block) { free(block); }

// The view by its name; any other file (a next cabinet FDI asks for) as it is.
INT_PTR DIAMONDAPI fdi_open(char* path, int flags, int mode) {
    if ((flags & (SFX_O_WRONLY | SFX_O_RDWR | SFX_O_CREAT)) != 0) return sfx_open(path, flags, mode);
    if (view && strcmp(path, view->name) == 0) return watch();
    return open_for_reading(path);
}

// What the stretch read ahead holds at the handle's position comes from there; the rest,
// when small, from a new stretch, else straight from the file.
UINT DIAMONDAPI fdi_read(INT_PTR handle, void* buffer, UINT count) {
    Watched* slot = watch_slot(handle);
    if (!slot) return (UINT)sfx_read((int)handle, buffer, count);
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
    UINT written = (UINT)sfx_write((int)handle, buffer, count);
    count_output_write(handle, count, written);
    return written;
}

int DIAMONDAPI fdi_close(INT_PTR handle) {
    if (Watched* slot = watch_slot(handle)) {
        view_close(slot->reader);
        slot->reader = nullptr;
        return 0;
    }
    int result = sfx_close((int)handle);
    count_output_close(handle, result == 0);
    return result;
}

// A view handle's seeks are only counted, its end the archive's whole length. As the
// system's, a seek before the start fails.
long DIAMONDAPI fdi_seek(INT_PTR handle, long distance, int origin) {
    Watched* slot = watch_slot(handle);
    if (!slot) return sfx_lseek((int)handle, distance, origin);
    long long from = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? slot->position : view->size;
    long long position = from + distance;
    if (position < 0 || position != (long)position) return -1;
    slot->position = position;
    return (long)position;
}

}  // namespace cabinet
