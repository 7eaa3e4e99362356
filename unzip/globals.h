// The zip engine's state record: one per extraction and per thread. Every engine
// operation takes it first; everything the engine allocates hangs off it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "inflate/inflate.h"
#include "platform/low_io.h"
#include "unzip/zip_format.h"
#include "view/archive_view.h"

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

constexpr int INPUT_BLOCK_SIZE = 8192;
constexpr int INPUT_BUFFER_SIZE = INPUT_BLOCK_SIZE + 4;  // 4 spare bytes for the end search
constexpr int PATH_BUFFER_SIZE = 260;
constexpr int READ_AHEAD_SIZE = 65536;  // the stretch of the archive read at once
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

// The decoded fixed parts of the three zip records, signatures left out.
// The inflate stream comes first: its window, input position and decoder state are the
// engine's own (inflate_member sets its hooks to the archive input and the output).
struct UnzipGlobals : InflateStream {
    int64_t real_end_position;      // where the end record's signature was found
    int64_t expected_end_position;  // central offset + central size, as stated
    int64_t member_remaining;       // member bytes not yet made readable
    uint8_t signature_scratch[4];
    MemberSlot slots[SLOT_COUNT];
    MemberSlot* current_slot;
    const uint32_t* crc_table;
    uint32_t member_crc;
    uint8_t* input_buffer;  // INPUT_BUFFER_SIZE bytes
    int32_t block_count;    // bytes the block in input_buffer holds
    int64_t block_at;       // the file position it was read from: a read that got
                            // nothing leaves the buffer naming no block of the file
    const char* archive_name; // what messages call it: the view's name
    const ArchiveView* view;  // what the archive is read through
    ViewReader* archive;      // this thread's reader on it; null when closed
    int64_t archive_position;  // where the next archive read starts
    // The blocks come out of a larger stretch of the file read at once, the read-ahead:
    // READ_AHEAD_SIZE bytes from ahead_start, ahead_count of them valid, read from
    // ahead_reader.
    uint8_t* read_ahead;
    int64_t ahead_start;
    int32_t ahead_count;
    const ViewReader* ahead_reader;
    int64_t archive_length;
    int64_t cur_zipfile_bufstart;  // file position of input_buffer[0]
    int64_t extra_bytes;           // bytes in front of the archive proper
    uint8_t* extra_field;          // the last extra field read, owned
    uint8_t* spare;                // input_buffer + INPUT_BLOCK_SIZE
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
    uint8_t* window_write_pos;
    int32_t window_byte_count;
    char* member_name;  // PATH_BUFFER_SIZE bytes
    uint32_t member_name_length;  // the name's stored length (less a volume label's dot)
    int64_t entries_read;         // central entries read so far
    // Per central entry (entry_index): the archive offset its local header and data
    // must end by, or -1 when it reaches into another member, the central directory or
    // past the file's end, or shares its local header. Null when there was no room to
    // find out.
    int64_t* member_limits;
    int64_t member_limit_count;

    int32_t held_count;  // buffer bytes set aside behind the member's data
    uint8_t* held_pos;
    int32_t extracted_count;

    // The declared-size cap. extract_member caps every member at the uncompressed size
    // its central entry declares; engine parts driven on their own run uncapped.
    bool output_capped;
    bool output_overrun;   // the member's data went past the cap; output stopped there
    uint64_t output_room;  // bytes the capped member may still produce

    // In a contained run (unzip_archive_contained): the exit status a fatal error
    // would have ended the process with, 0 while none came.
    int fatal_status;

    // Folder entries to date once the walk is over (folder_times.cpp).
    struct FolderTime* folder_times;
    int32_t folder_time_count, folder_time_capacity;

    // Decoding on other processors (decode_ahead.cpp). In the run's record: the first
    // of the workers' lanes, or null when the run decodes alone; in a worker's, its lane. In the worker's own record:
    // output_sink takes what flush_output produces instead of a file, and a failed read
    // is noted in read_failed instead of printed.
    struct DecodeAhead* decode_ahead;
    void (*output_sink)(UnzipGlobals* G, const uint8_t* chunk, uint32_t length);
    bool read_failed;
};

// Writes the three zip signatures into G (local, central, end).
void assemble_signatures(UnzipGlobals* G);

// Archive input (archive_input.cpp). fetch_member_byte: the next byte of the current
// member's data (0..255), or -1 at its end. read_byte is its refill path.
int read_byte(UnzipGlobals* G);
// Positions the input at an absolute file position (extra_bytes already included),
// reading its block unless it is the one held. RESULT_OK, RESULT_BAD_ARCHIVE for a
// negative position, RESULT_PREMATURE_END when the block cannot be read.
int seek_input(UnzipGlobals* G, int64_t position);
// Passes over length bytes from the current position; statuses as seek_input.
int skip_input(UnzipGlobals* G, uint32_t length);
inline int fetch_member_byte(UnzipGlobals* G) {
    if (--G->input_count >= 0) return *G->input_pos++;
    return read_byte(G);
}

// Output (output_flush.cpp): folds the chunk into member_crc and writes it to the
// member's output file in one low-level write. 0, or RESULT_OUTPUT_FAILED.
int flush_output(UnzipGlobals* G, const uint8_t* chunk, uint32_t length);
// The writing half of flush_output: the bytes to the member's output file, nothing
// counted. 0, or RESULT_OUTPUT_FAILED with write_failed set.
int write_member_bytes(UnzipGlobals* G, const uint8_t* chunk, uint32_t length);
