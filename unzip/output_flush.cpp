// Every byte of member data leaves the engine here: it is added to the member's
// running CRC-32 and written, unchanged, to the member's output file.
#include <errno.h>

#include "unzip/engine.h"

namespace {

// The member's data would grow past its declared size: only the bytes up to it are
// written, and its input ends here so the decoder stops.
uint32_t stop_at_declared_size(UnzipGlobals* G) {
    G->output_overrun = true;
    end_member_input(G);
    return G->output_room;
}

}  // namespace

int flush_output(UnzipGlobals* G, const uint8_t* chunk, uint32_t length) {
    if (length > G->output_room && G->output_capped) length = stop_at_declared_size(G);
    G->output_room -= length;
    // The CRC covers every chunk, also after a failed write, so the member's CRC
    // comparison still sees all of its data.
    G->member_crc = crc32_update(G->member_crc, chunk, length);
    if (G->write_failed) return RESULT_OUTPUT_FAILED;
    if (length == 0) return RESULT_OK;
    // One low-level write straight to the file: no stream buffering in between.
    errno = 0;
    int written = G->output_file ? _write(_fileno(G->output_file), chunk, length) : -1;
    if (written < 0 || (uint32_t)written != length) {
        G->write_failed = 2;
        // A write that stops short without saying why has met the end of the room.
        G->write_error = errno != 0 ? errno : ENOSPC;
        return RESULT_OUTPUT_FAILED;
    }
    return RESULT_OK;
}
