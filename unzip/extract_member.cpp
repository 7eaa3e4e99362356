// One member's data: into its output file, copied (method 0) or inflated (method 8),
// through flush_output, which keeps the running CRC-32; then the CRC comparison. The
// archive input is bounded to the member's compressed size, and its output to the size
// its central entry declares.
//
// Format notes: the general purpose flag for encryption is not looked at; encrypted
// bytes are treated as the member's data and fail the CRC comparison.
#include <stdio.h>
#include <string.h>

#include "unzip/decode_ahead.h"
#include "unzip/extract_member.h"
#include "unzip/messages.h"
#include "unzip/output_files.h"
#include "unzip/output_flush.h"
#include "unzip/run_outcome.h"

namespace {

UnzipGlobals* run_of(MemberDecoder* m) { return static_cast<UnzipGlobals*>(m->owner); }

// The run's decoder writes what it produces to the member's file; after a failed write
// the rest is not decoded.
void write_to_member(MemberDecoder* m, const uint8_t* chunk, uint32_t length) {
    UnzipGlobals* G = run_of(m);
    flush_output(G, chunk, length);
    if (G->write_failed) m->inflate.output_room = 0;
}

void end_run_on_read_error(MemberDecoder* m) {
    UnzipGlobals* G = run_of(m);
    tell(G, ABOUT_RUN, "Error reading from ZIP file");
    end_run_fatally(G, report_view_refusal(G->view, EXIT_READ_ERROR));
}

}  // namespace

void set_up_member_decoder(UnzipGlobals* G) {
    G->decoder.input = &G->input;
    G->decoder.owner = G;
    G->decoder.sink = write_to_member;
    G->decoder.read_failed = end_run_on_read_error;
}

namespace {

// A member cut at its declared size may leave its stream unfinished; that is
// reported as the size fault alone.
int inflate_status(UnzipGlobals* G, int result) {
    if (result == 0 || G->decoder.overrun || G->fatal_status) return RESULT_OK;
    tell(G, MEMBER_FAILED, "Error unzipping files");
    return result == 3 ? RESULT_INFLATE_MEMORY : RESULT_ERROR;
}

// The member's size against the one its central entry declares: RESULT_OK, or
// RESULT_ERROR after a line naming it.
int declared_size_status(UnzipGlobals* G) {
    const MemberDecoder& m = G->decoder;
    const char* fault = m.overrun ? "grows past" : m.short_by != 0 ? "ends short of" : nullptr;
    if (!fault) return RESULT_OK;
    tell(G, MEMBER_FAILED, "\nFile %s %s its declared size of %s bytes", G->member_name, fault,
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
    G->decoder.overrun = false;
    // Where the member's data begins, as the second processor's reading must find it.
    const int64_t data_start = input_position(&G->input);
    if (open_output_file(G) != 0) return RESULT_OUTPUT_FAILED;
    input_bound(&G->input, G->local_header.compressed_size);

    const uint16_t method = G->local_header.method;
    if (method != METHOD_STORED && method != METHOD_DEFLATED) {
        tell(G, MEMBER_FAILED, "Error unzipping files");
        note_member_refused();
        close_output_file(G);  // left empty
        return RESULT_WARNING;
    }
    int result = 0;
    if (!take_decoded_member(G, data_start, &result))
        result = decode_member_data(&G->decoder, method, G->current_slot->uncompressed_size);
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
        tell(G, MEMBER_FAILED, "\nError writing file %s: %s", G->member_name,
                      strerror(G->write_error));
        fclose(G->output_file);
        G->output_file = nullptr;
        return RESULT_OUTPUT_FAILED;
    }
    close_output_file(G);
    if (status <= RESULT_WARNING) status = declared_size_status(G);
    if (status > RESULT_WARNING) return status;
    if (G->member_crc != G->local_header.crc32) {
        tell(G, MEMBER_FAILED, "\nAfter extraction, file %s had a CRC error", G->member_name);
        status = RESULT_ERROR;
    }
    return status;
}
