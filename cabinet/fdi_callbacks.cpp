// The input/output and memory callbacks FDI works through.
#include <stdlib.h>

#include "cabinet/extraction.h"
#include "platform/filling_archive.h"
#include "platform/low_io.h"
#include "platform/private_files.h"

namespace cabinet {

namespace {

// Handles on the temporary archive while the payload step still writes it: their reads
// wait for the bytes. FDI holds one or two at a time.
constexpr int WATCHED_MOST = 4;
constexpr INT_PTR UNWATCHED = -1;
INT_PTR watched[WATCHED_MOST] = {UNWATCHED, UNWATCHED, UNWATCHED, UNWATCHED};

INT_PTR* watch_slot(INT_PTR handle) {
    for (INT_PTR& slot : watched)
        if (slot == handle) return &slot;
    return nullptr;
}

// With no slot free, the handle waits for the whole archive at once.
void watch(INT_PTR handle) {
    INT_PTR* slot = watch_slot(UNWATCHED);
    if (slot)
        *slot = handle;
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
    if (watch_slot(handle)) count = filling_readable(_lseek((int)handle, 0, SEEK_CUR), count);
    return (UINT)_read((int)handle, buffer, count);
}

UINT DIAMONDAPI fdi_write(INT_PTR handle, void* buffer, UINT count) {
    UINT written = (UINT)_write((int)handle, buffer, count);
    count_output_write(handle, count, written);
    return written;
}

int DIAMONDAPI fdi_close(INT_PTR handle) {
    if (INT_PTR* slot = watch_slot(handle)) *slot = UNWATCHED;
    int result = _close((int)handle);
    count_output_close(handle, result == 0);
    return result;
}

long DIAMONDAPI fdi_seek(INT_PTR handle, long distance, int origin) {
    return _lseek((int)handle, distance, origin);
}

}  // namespace cabinet
