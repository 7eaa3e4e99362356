// The input/output and memory callbacks FDI works through.
#include <stdlib.h>

#include "cabinet/extraction.h"
#include "platform/low_io.h"

namespace cabinet {

void* DIAMONDAPI fdi_alloc(ULONG size) { return malloc(size); }

void DIAMONDAPI fdi_free(void* block) { free(block); }

// Files are read the way that lets the temporary archive be deleted while open.
INT_PTR DIAMONDAPI fdi_open(char* path, int flags, int mode) {
    if ((flags & (_O_WRONLY | _O_RDWR | _O_CREAT)) == 0) return open_for_reading(path);
    return _open(path, flags, mode);
}

UINT DIAMONDAPI fdi_read(INT_PTR handle, void* buffer, UINT count) {
    return (UINT)_read((int)handle, buffer, count);
}

UINT DIAMONDAPI fdi_write(INT_PTR handle, void* buffer, UINT count) {
    UINT written = (UINT)_write((int)handle, buffer, count);
    count_output_write(handle, count, written);
    return written;
}

int DIAMONDAPI fdi_close(INT_PTR handle) {
    int result = _close((int)handle);
    count_output_close(handle, result == 0);
    return result;
}

long DIAMONDAPI fdi_seek(INT_PTR handle, long distance, int origin) {
    return _lseek((int)handle, distance, origin);
}

}  // namespace cabinet
