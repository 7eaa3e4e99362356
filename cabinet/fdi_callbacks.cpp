// The input/output and memory callbacks FDI works through.
#include <stdlib.h>

#include "cabinet/extraction.h"
#include "platform/filling_archive.h"
#include "platform/low_io.h"
#include "platform/private_files.h"

namespace cabinet {

namespace {

// Handles on the temporary archive while the payload step still writes it: their reads
// wait for the bytes. Each keeps its position here and reads at it, so that seeking
// within the cabinet (for every file and block) costs no call of the system. FDI holds
// one or two at a time.
struct Watched {
    INT_PTR handle;
    long long position;
};
constexpr int WATCHED_MOST = 4;
constexpr INT_PTR UNWATCHED = -1;
Watched watched[WATCHED_MOST] = {{UNWATCHED, 0}, {UNWATCHED, 0}, {UNWATCHED, 0}, {UNWATCHED, 0}};

Watched* watch_slot(INT_PTR handle) {
    for (Watched& slot : watched)
        if (slot.handle == handle) return &slot;
    return nullptr;
}

// A new handle is at the file's start. With no slot free, it waits for the whole
// archive at once.
void watch(INT_PTR handle) {
    Watched* slot = watch_slot(UNWATCHED);
    if (slot)
        *slot = Watched{handle, 0};
    else
        filling_await_end();
}

}  // namespace

void* DIAMONDAPI fdi_alloc(ULONG size) { return malloc(size); }

void DIAMONDAPI fdi_free(void* block) { free(block); }

// Files are read the way that lets the temporary archive be deleted while open.
INT_PTR DIAMONDAPI fdi_open(char* path, int flags, int mode) {
    if ((flags & (_O_WRONLY | _O_RDWR | _O_CREAT)) != 0) return _open(path, flags, mode);
    INT_PTR handle = open_for_reading(path);
    if (handle != -1 && filling_now() && is_private_file(path)) watch(handle);
    return handle;
}

UINT DIAMONDAPI fdi_read(INT_PTR handle, void* buffer, UINT count) {
    Watched* slot = watch_slot(handle);
    if (!slot) return (UINT)_read((int)handle, buffer, count);
    int n = read_at((int)handle, buffer, filling_readable(slot->position, count), slot->position);
    if (n > 0) slot->position += n;
    return (UINT)n;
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
    long long from = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? slot->position : filling_length();
    long long position = from + distance;
    if (position < 0 || position != (long)position) return -1;
    slot->position = position;
    return (long)position;
}

}  // namespace cabinet
