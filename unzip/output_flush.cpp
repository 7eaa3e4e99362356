// Every byte of member data leaves the engine here: it is added to the member's
// running CRC-32 and written, unchanged, to the member's output file.
#include <errno.h>

#include "unzip/crc32.h"
#include "unzip/output_flush.h"

namespace {

int fail_write(UnzipGlobals* G, int error) {
    G->write_failed = 2;
    G->write_error = error;
    return RESULT_OUTPUT_FAILED;
}

}  // namespace

int flush_output(UnzipGlobals* G, const uint8_t* chunk, uint32_t length) {
    // The CRC covers every chunk, also after a failed write.
    G->member_crc = crc32_update(G->member_crc, chunk, length);
    if (G->write_failed) return RESULT_OUTPUT_FAILED;
    if (length == 0) return RESULT_OK;
    return write_member_bytes(G, chunk, length);
}

int write_member_bytes(UnzipGlobals* G, const uint8_t* chunk, uint32_t length) {
    if (!G->output_file) return fail_write(G, EBADF);
    // One low-level write straight to the file: no stream buffering in between. A write
    // that comes up short is followed by one for the rest, which fails saying why.
    int fd = sfx_fileno(G->output_file);
    while (length > 0) {
        errno = 0;
        int written = sfx_write(fd, chunk, length);
        if (written <= 0) return fail_write(G, written < 0 && errno != 0 ? errno : ENOSPC);
        chunk += written;
        length -= (uint32_t)written;
    }
    return RESULT_OK;
}
