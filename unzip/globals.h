// The zip engine's state record: one per extraction and per thread, and its frame.
// Every engine operation takes it first and returns the RESULT_ statuses below;
// everything the engine allocates hangs off it. Each unit of the engine has a header
// of its own.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "platform/low_io.h"
#include "platform/run_report.h"
#include "unzip/archive_input.h"
#include "unzip/member_decoder.h"
#include "unzip/unzip.h"
#include "unzip/zip_format.h"

// Statuses passed between engine operations; where two meet, the larger wins.
enum : int {
    RESULT_OK = 0,
    RESULT_WARNING = 1,
    RESULT_ERROR = 2,
    RESULT_BAD_ARCHIVE = 3,
    RESULT_INFLATE_MEMORY = 6,
    RESULT_NO_ARCHIVE = 9,
    RESULT_NO_MEMBERS = 11,
    RESULT_OUTPUT_FAILED = 50,
    RESULT_PREMATURE_END = 51,
};

// Process exit statuses of the engine's fatal paths.
constexpr int EXIT_READ_ERROR = 3;     // the archive could not be read inside member data
constexpr int EXIT_SLOT_UNREADABLE = 200;
constexpr int EXIT_SLOT_UNSTORABLE = 201;

constexpr int PATH_BUFFER_SIZE = 260;
constexpr int SLOT_COUNT = 64;


// What the engine keeps of one central directory entry until the member is extracted.
struct MemberSlot {
    uint64_t local_header_offset;
    uint64_t compressed_size;
    uint64_t uncompressed_size;  // the member's output never grows past it
    uint32_t crc32;
    int host_system;  // 18 and above stored as 18
    uint32_t file_attributes;
    int unix_mode;    // permission bits of a member made on Unix (host 3), else -1
    bool volume_label;
    bool utf8_name;        // general purpose bit 11 of the central entry
    int64_t entry_index;   // the entry's place in the central directory, from 0
    uint32_t name_length;  // as stored (less a volume label's dot), cut or not
    char name[PATH_BUFFER_SIZE];  // the central entry's name, as member_name holds it
};

// The engine's record. The archive input owns where the archive is read and where a
// member's data ends; the member decoder reads member data from it.
struct UnzipGlobals {
    ArchiveInput input;
    MemberDecoder decoder;  // on input; its sink is flush_output
    // Whom the run tells what became of each member, and every message (run_report.h);
    // the folder members land in ("" for the current directory, see member_output.h).
    const RunReport* report;
    const char* output_base;
    int64_t real_end_position;      // where the end record's signature was found
    int64_t expected_end_position;  // central offset + central size, as stated
    uint8_t signature_scratch[4];
    MemberSlot slots[SLOT_COUNT];
    MemberSlot* current_slot;
    const uint32_t* crc_table;
    uint32_t member_crc;
    const char* archive_name; // what messages call it: the view's name
    const ArchiveView* view;  // what the archive is read through
    int64_t extra_bytes;           // bytes in front of the archive proper
    uint8_t* extra_field;          // the last extra field read, owned
    // Assembled at run time: the image holds no complete signature.
    char local_signature[5];
    char central_signature[5];
    char end_signature[5];
    LocalHeader local_header;
    CentralHeader central_header;
    EndRecord end_record;
    bool backslash_mark;
    int32_t write_failed;  // 0, or 2 once a write of the current member came up short
    int write_error;       // errno of that write (ENOSPC when it only came up short)
    FILE* output_file;
    char* member_name;  // PATH_BUFFER_SIZE bytes
    uint32_t member_name_length;  // the name's stored length (less a volume label's dot)
    int64_t entries_read;         // central entries read so far
    // Per central entry (entry_index): the archive offset its local header and data
    // must end by, or -1 when it reaches into another member, the central directory or
    // past the file's end, or shares its local header. Null when there was no room to
    // find out.
    int64_t* member_limits;
    int64_t member_limit_count;

    int32_t extracted_count;


    // In a contained run (unzip_archive_contained): the exit status a fatal error
    // would have ended the process with, 0 while none came.
    int fatal_status;

    // Folder entries to date once the walk is over (folder_times.cpp).
    struct FolderTime* folder_times;
    int32_t folder_time_count, folder_time_capacity;

    // Decoding on other processors (decode_ahead.cpp): the first of the workers'
    // lanes, or null when the run decodes alone.
    struct DecodeAhead* decode_ahead;
};

// Writes the three zip signatures into G (local, central, end).
void assemble_signatures(UnzipGlobals* G);

// The engine frame (globals.cpp, contained_run.cpp).
// Null (after a message to report) when no record can be allocated: the run extracts
// nothing.
UnzipGlobals* acquire_globals(const RunReport* report = &unzip_printed_report);
// Empties the record for a run into base that tells report (unzip.h).
void clear_globals(UnzipGlobals* G, const char* base = "", const RunReport* report = &unzip_printed_report);
// The name of the archive file a path means (path itself, or path with ".zip" when
// nothing else stands there) into name (PATH_BUFFER_SIZE bytes); false after the
// message to report when there is none.
bool resolve_archive_name(const char* path, char* name, const RunReport* report = &unzip_printed_report);
// The run's record set up to read view, its buffers allocated; false when they cannot be.
bool set_up_run(UnzipGlobals* G, const ArchiveView* view);
void release_buffers(UnzipGlobals* G);
void discard_globals(int exit_status);
// An error the run cannot go on from. In the stubs G is discarded and the process
// exits with exit_status. In a contained run the status goes into G->fatal_status and
// the member's input ends where it stands: the member's steps return as on truncated
// data and the walk stops after it, so every allocation is freed on the usual paths.
void end_run_fatally(UnzipGlobals* G, int exit_status);
// Whether the calling thread runs contained, and the switch for it (contained_run.cpp).
bool run_is_contained();
void set_run_contained(bool contained);
