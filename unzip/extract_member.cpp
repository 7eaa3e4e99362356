// One member's data: into its output file, copied (method 0) or inflated (method 8),
// through flush_output, which keeps the running CRC-32; then the CRC comparison. The
// archive input is bounded to the member's compressed size, and its output to the size
// its central entry declares.
//
// Format notes: the general purpose flag for encryption is not looked at; encrypted
// bytes are treated as the member's data and fail the CRC comparison.
#include <stdio.h>
#include <string.h>

#include "unzip/engine.h"
#include "unzip/run_outcome.h"

int32_t lend_member_bytes(UnzipGlobals* G, const uint8_t** data) {
    int32_t got = input_lend(&G->input, data);
    if (got >= 0) return got;
    input_end_here(&G->input);
    if (G->output_sink) {  // decoding ahead: the run reports it when it gets here
        G->read_failed = true;
        return 0;
    }
    printf("Error reading from ZIP file");
    end_run_fatally(G, report_view_refusal(G->view, EXIT_READ_ERROR));
    return 0;
}

int copy_stored(UnzipGlobals* G, uint64_t output_limit) {
    uint64_t& room = G->inflate.output_room;
    room = output_limit;
    for (;;) {
        const uint8_t* data;
        uint32_t length = (uint32_t)lend_member_bytes(G, &data);
        if (length == 0) return INFLATE_DONE;
        const bool fits = length <= room;
        if (!fits) {
            input_give_back(&G->input, (int32_t)(length - room));
            length = (uint32_t)room;
        }
        room -= length;
        flush_output(G, data, length);
        if (!fits) return INFLATE_FULL;
        if (G->write_failed) return INFLATE_DONE;
    }
}

int decode_member_data(UnzipGlobals* G, uint16_t method, uint64_t output_limit) {
    int result = method == METHOD_STORED ? copy_stored(G, output_limit) : inflate_member(G, output_limit);
    G->output_overrun = result == INFLATE_FULL;
    return result;
}

namespace {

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
    const char* fault = G->output_overrun ? "grows past" : G->inflate.output_room != 0 ? "ends short of" : nullptr;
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
    G->output_overrun = false;
    // Where the member's data begins, as the second processor's reading must find it.
    const int64_t data_start = input_position(&G->input);
    if (open_output_file(G) != 0) return RESULT_OUTPUT_FAILED;
    input_bound(&G->input, G->local_header.compressed_size);

    const uint16_t method = G->local_header.method;
    if (method != METHOD_STORED && method != METHOD_DEFLATED) {
        printf("Error unzipping files");
        note_member_refused();
        close_output_file(G);  // left empty
        return RESULT_WARNING;
    }
    int result = 0;
    if (!take_decoded_member(G, data_start, &result))
        result = decode_member_data(G, method, G->current_slot->uncompressed_size);
    int status = method == METHOD_DEFLATED ? inflate_status(G, result) : RESULT_OK;

    if (G->fatal_status) {
        // The archive could not be read (a contained run): the file keeps what was
        // written and the walk ends here.
        fclose(G->output_file);
        G->output_file = nullptr;
        return RESULT_PREMATURE_END;
    }
    if (G->write_failed) {
        // The disk is full: the file keeps what was written, without time or attributes,
        // and the walk ends here.
        printf("\nError writing file %s: %s", G->member_name, strerror(G->write_error));
        fclose(G->output_file);
        G->output_file = nullptr;
        return RESULT_OUTPUT_FAILED;
    }
    close_output_file(G);
    if (status <= RESULT_WARNING) status = declared_size_status(G);
    if (status > RESULT_WARNING) return status;
    if (G->member_crc != G->local_header.crc32) {
        printf("\nAfter extraction, file %s had a CRC error", G->member_name);
        status = RESULT_ERROR;
    }
    return status;
}
