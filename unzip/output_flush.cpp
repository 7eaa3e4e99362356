// Every byte of member data leaves the engine here: it is added to the member's
// running CRC-32 and written, unchanged, to the member's output file.
#include "unzip/engine.h"

int flush_output(UnzipGlobals* G, const uint8_t* chunk, uint32_t length) {
    // The CRC covers every chunk, also after a failed write, so the member's CRC
    // comparison still sees all of its data.
    G->member_crc = crc32_update(G->member_crc, chunk, length);
    if (G->write_failed) return RESULT_OUTPUT_FAILED;
    if (length == 0) return RESULT_OK;
    // One low-level write straight to the file: no stream buffering in between.
    int written = G->output_file ? _write(_fileno(G->output_file), chunk, length) : -1;
    if (written < 0 || (uint32_t)written != length) {
        G->write_failed = 2;
        return RESULT_OUTPUT_FAILED;
    }
    return RESULT_OK;
}
