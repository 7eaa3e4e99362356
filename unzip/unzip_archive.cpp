// The engine's entry: one run from the archive's name to its last member, and the
// driver that finds the end record and stands the input on the central directory.
#include <stdio.h>
#include <string.h>

#include "platform/member_output.h"
#include "platform/placement.h"
#include "platform/thread_slot.h"
#include "unzip/central_directory.h"
#include "unzip/crc32.h"
#include "unzip/decode_ahead.h"
#include "unzip/end_record.h"
#include "unzip/folder_times.h"
#include "unzip/headers.h"
#include "unzip/member_extents.h"
#include "unzip/messages.h"
#include "unzip/unzip_archive.h"
#include "unzip/zip64_records.h"
#include "unzip/run_outcome.h"
#include "unzip/unzip.h"

namespace {

// Runs one extraction from path to teardown: unzip_archive resolves and opens the file, unzip_view
// sets up the globals around process_archive, and that locates the central directory and walks it.
// The count of written members is returned, while failure is gathered apart in the thread's
// run_outcome. Each way through clears that record with begin_run_outcome and settles it with
// finish_run_outcome.
constexpr int32_t END_RECORD_SEARCH = 66000;  // covers a 65535-byte comment behind the record

// How the calling thread's last run ended (unzip_failed_last_run).
struct RunOutcome {
    bool member_refused;
    bool states_no_entries;
    int fatal_status;
    bool failed;
};
RUN_LOCAL RunOutcome run_outcome;

void close_archive(UnzipGlobals* G) { input_close(&G->input); }

bool at_central_header(UnzipGlobals* G) {
    // Cleared first because a short read is let through to the comparison: its missing bytes are
    // then zero, not leftovers of an earlier read.
    memset(G->signature_scratch, 0, sizeof G->signature_scratch);
    return read_record_bytes(G, G->signature_scratch, 4) > 0 &&
           memcmp(G->signature_scratch, G->central_signature, 4) == 0;
}

// Positions the input on the central directory's first byte; 0 or a failure status.
int seek_central_directory(UnzipGlobals* G) {
    return input_seek(&G->input, (int64_t)G->end_record.central_offset + G->extra_bytes);
}

// Finds the central directory at its offset plus the bytes in front of the archive,
// or else at its plain offset; RESULT_OK, RESULT_ERROR (found at the plain offset) or
// a failure status.
int find_central_directory(UnzipGlobals* G) {
    int status = seek_central_directory(G);
    if (status != RESULT_OK) return status;
    if (at_central_header(G)) return RESULT_OK;

    // Dropped for the rest of the run, so the second seek in process_archive lands on the plain
    // offset too.
    G->extra_bytes = 0;
    status = seek_central_directory(G);
    if (status != RESULT_OK) return status;
    if (!at_central_header(G)) return RESULT_BAD_ARCHIVE;
    tell(G, ABOUT_RUN, "central dir too long");
    return RESULT_ERROR;
}

}  // namespace

void report_archive(const UnzipGlobals* G, const char* why) {
    tell(G, ABOUT_RUN, "\nerror:  %s [ %s ]", why, G->archive_name);
}

void begin_run_outcome() {
    run_outcome = RunOutcome{};
    placement_begin();
}

void note_member_refused() { run_outcome.member_refused = true; }

void note_archive_states_no_entries() { run_outcome.states_no_entries = true; }

void note_run_fatal(int exit_status) { run_outcome.fatal_status = exit_status; }

int run_fatal_status() { return run_outcome.fatal_status; }

void finish_run_outcome(int status) {
    // Stating no entries excuses only the status; a refused member, a failed placement or a fatal
    // status still fails the run.
    bool status_failed = status >= RESULT_ERROR && !run_outcome.states_no_entries;
    run_outcome.failed = status_failed || run_outcome.member_refused || placement_failed() ||
                         run_outcome.fatal_status != 0;
}

bool unzip_failed_last_run() { return run_outcome.failed; }

int process_archive(UnzipGlobals* G) {
    if (!input_open(&G->input)) {
        report_archive(G, "cannot open zipfile");
        return RESULT_NO_ARCHIVE;
    }

    if (!G->crc_table) G->crc_table = crc32_table();
    const int64_t length = G->input.length;
    // Compared in 64 bits before narrowing, so a huge archive cannot overflow the cast. A 300-byte
    // file is searched whole.
    int32_t search = length < END_RECORD_SEARCH ? (int32_t)length : END_RECORD_SEARCH;
    int status = find_end_record(G, search);
    if (status == RESULT_OK) status = resolve_zip64_end_record(G);
    if (status != RESULT_OK) {
        // With RESULT_BAD_ARCHIVE resolve_zip64_end_record has already named its reason.
        if (status != RESULT_BAD_ARCHIVE) report_archive(G, "no end record found in zipfile");
        close_archive(G);
        return status;
    }
    if (G->end_record.total_entries == 0) note_archive_states_no_entries();

    // Needs the positions as zip64 resolution left them. If the directory should end at 1000 but
    // its end is found at 1500, 500 bytes stand in front, and a central_offset of 800 is sought at
    // 1300.
    G->extra_bytes = G->real_end_position - G->expected_end_position;
    status = find_central_directory(G);
    // The signature check consumed four bytes, so the input must go back before the walk.
    // RESULT_ERROR passes here: the directory was found, at its plain offset.
    int seek_status = status > RESULT_ERROR ? status : seek_central_directory(G);
    if (seek_status != RESULT_OK) {
        // An archive that states no entries has none to look for.
        if (G->end_record.total_entries != 0) report_archive(G, "central directory not found in zipfile");
        return seek_status;
    }

    survey_member_extents(G);
    decode_ahead_start(G);
    int walk_status = walk_central_directory(G);
    decode_ahead_stop(G);
    // The higher status wins, so a plain-offset RESULT_ERROR survives a walk that went well.
    if (walk_status > status) status = walk_status;
    // Comes after the walk because creating files in a folder changes its modification time.
    set_folder_times(G);
    close_archive(G);
    return status;
}

int unzip_view(const ArchiveView* view, const char* base, const RunReport* report) {
    begin_run_outcome();
    UnzipGlobals* G = acquire_globals(report);
    if (!G) {
        finish_run_outcome(RESULT_INFLATE_MEMORY);
        return 0;
    }
    clear_globals(G, base, report);

    int status = RESULT_NO_ARCHIVE;
    if (set_up_run(G, view)) {
        assemble_signatures(G);
        status = process_archive(G);
        release_member_decoder(&G->decoder);
        output_release();
    }

    // Copied out before discard_globals gives G up.
    int result = G->extracted_count;
    release_member_decoder(&G->decoder);
    release_buffers(G);
    discard_globals(0);
    finish_run_outcome(status);
    return result;
}

int unzip_archive(const char* path, const char* base, const RunReport* report) {
    char name[PATH_BUFFER_SIZE];
    ArchiveView view;
    int fd = -1;
    if (!resolve_archive_name(path, name, report)) {
        begin_run_outcome();
        finish_run_outcome(RESULT_NO_ARCHIVE);
        return 0;
    }
    if ((fd = open_for_reading(name)) < 0 || !open_file_view(&view, name, fd, 0)) {
        if (fd >= 0) sfx_close(fd);
        // unzip_view is not reached here, so the outcome is recorded by hand; otherwise
        // unzip_failed_last_run would answer for the previous run.
        begin_run_outcome();
        report_said(report, nullptr, "\nerror:  cannot open zipfile [ %s ]", name);
        finish_run_outcome(RESULT_NO_ARCHIVE);
        return 0;
    }
    int extracted = unzip_view(&view, base, report);
    // The view was opened on fd, so it stays open until the run is over.
    sfx_close(fd);
    return extracted;
}
