// One member's data: into its output file, copied (method 0) or inflated (method 8),
// through flush_output, which keeps the running CRC-32; then the CRC comparison.
//
// Format notes: the general purpose flag for encryption is not looked at; encrypted
// bytes are treated as the member's data and fail the CRC comparison.
#include <stdio.h>
#include <string.h>

#include "unzip/engine.h"
#include "unzip/run_outcome.h"

void copy_stored(UnzipGlobals* G) {
    G->window_write_pos = G->window;
    G->window_byte_count = 0;
    for (;;) {
        if (G->input_count > 0) {
            int32_t n = WINDOW_SIZE - G->window_byte_count;
            if (n > G->input_count) n = G->input_count;
            memcpy(G->window_write_pos, G->input_pos, (size_t)n);
            G->input_pos += n;
            G->input_count -= n;
            G->window_write_pos += n;
            G->window_byte_count += n;
        } else {
            int byte = fetch_member_byte(G);
            if (byte < 0) break;
            *G->window_write_pos++ = (uint8_t)byte;
            G->window_byte_count++;
        }
        if (G->window_byte_count == WINDOW_SIZE) {
            flush_output(G, G->window, WINDOW_SIZE);
            G->window_write_pos = G->window;
            G->window_byte_count = 0;
            if (G->write_failed) return;
        }
    }
    if (G->window_byte_count > 0) flush_output(G, G->window, (uint32_t)G->window_byte_count);
}

namespace {

// Decodes the member's data here: the inflate result, 0 for a stored copy.
int decode_here(UnzipGlobals* G) {
    if (G->local_header.method == METHOD_STORED) {
        copy_stored(G);
        return 0;
    }
    return inflate_member(G);
}

// A member cut at its declared size may leave its stream unfinished; that is
// reported as the size fault alone.
int inflate_status(UnzipGlobals* G, int result) {
    if (result == 0 || G->output_overrun || G->fatal_status) return RESULT_OK;
    printf("Error unzipping files");
    return result == 3 ? RESULT_INFLATE_MEMORY : RESULT_ERROR;
}

// The member's size against the one its central entry declares: RESULT_OK, or
// RESULT_ERROR after a line naming it.
int declared_size_status(UnzipGlobals* G) {
    const char* fault = G->output_overrun ? "grows past" : G->output_room != 0 ? "ends short of" : nullptr;
    if (!fault) return RESULT_OK;
    printf("\nFile %s %s its declared size of %s bytes", G->member_name, fault,
           decimal(G->current_slot->uncompressed_size).digits);
    return RESULT_ERROR;
}

}  // namespace

Decimal decimal(uint64_t value) {
    Decimal d;
    char* p = d.digits + sizeof d.digits - 1;
    *p = '\0';
    do *--p = (char)('0' + value % 10);
    while ((value /= 10) != 0);
    memmove(d.digits, p, (size_t)(d.digits + sizeof d.digits - p));
    return d;
}

int extract_member(UnzipGlobals* G) {
    G->member_crc = 0;
    G->output_capped = true;
    G->output_overrun = false;
    G->output_room = G->current_slot->uncompressed_size;
    // Where the member's data begins, as the second processor's reading must find it.
    const int64_t data_start = G->cur_zipfile_bufstart + (G->input_pos - G->input_buffer);
    if (open_output_file(G) != 0) return RESULT_OUTPUT_FAILED;
    limit_input(G);

    const uint16_t method = G->local_header.method;
    if (method != METHOD_STORED && method != METHOD_DEFLATED) {
        printf("Error unzipping files");
        note_member_refused();
        close_output_file(G);  // left empty
        restore_input(G);
        return RESULT_WARNING;
    }
    int result = 0;
    if (!take_decoded_member(G, data_start, &result)) result = decode_here(G);
    int status = method == METHOD_DEFLATED ? inflate_status(G, result) : RESULT_OK;

    if (G->fatal_status) {
        // The archive could not be read (a contained run): the file keeps what was
        // written and the walk ends here.
        fclose(G->output_file);
        G->output_file = nullptr;
        restore_input(G);
        return RESULT_PREMATURE_END;
    }
    if (G->write_failed) {
        // The disk is full: the file keeps what was written, without time or attributes,
        // and the walk ends here.
        printf("\nError writing file %s: %s", G->member_name, strerror(G->write_error));
        fclose(G->output_file);
        G->output_file = nullptr;
        restore_input(G);
        return RESULT_OUTPUT_FAILED;
    }
    close_output_file(G);
    if (status <= RESULT_WARNING) status = declared_size_status(G);
    if (status > RESULT_WARNING) {
        restore_input(G);
        return status;
    }
    if (G->member_crc != G->local_header.crc32) {
        printf("\nAfter extraction, file %s had a CRC error", G->member_name);
        status = RESULT_ERROR;
    }
    restore_input(G);
    return status;
}
