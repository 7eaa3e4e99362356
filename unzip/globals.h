// The zip engine's state record: one per extraction and per thread. Every engine
// operation takes it first; everything the engine allocates hangs off it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "platform/low_io.h"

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

constexpr int WINDOW_SIZE = 32768;
constexpr int INPUT_BLOCK_SIZE = 8192;
constexpr int INPUT_BUFFER_SIZE = INPUT_BLOCK_SIZE + 4;
constexpr int PATH_BUFFER_SIZE = 260;
constexpr int SLOT_COUNT = 64;

struct MemberSlot {
    int32_t local_header_offset;
    uint32_t compressed_size;
    uint32_t crc32;
    int host_system;  // 18 and above stored as 18
    uint32_t file_attributes;
    bool volume_label;
};

struct EndRecord {
    uint16_t disk_number;
    uint16_t central_start_disk;
    uint16_t entries_this_disk;
    uint16_t total_entries;
    uint32_t central_size;
    uint32_t central_offset;
    uint16_t comment_length;
};

struct CentralHeader {
    uint8_t version_made_by;
    uint8_t host_system;
    uint8_t version_needed;
    uint8_t host_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t mod_time;
    uint16_t mod_date;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
    uint16_t comment_length;
    uint16_t start_disk;
    uint16_t internal_attributes;
    uint32_t external_attributes;
    uint32_t local_header_offset;
};

struct LocalHeader {
    uint8_t version_needed;
    uint8_t host_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t mod_time;
    uint16_t mod_date;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
};

struct CodeEntry;

struct UnzipGlobals {
    int32_t real_end_position;
    int32_t expected_end_position;
    int32_t member_remaining;
    uint8_t signature_scratch[4];
    MemberSlot slots[SLOT_COUNT];
    MemberSlot* current_slot;
    uint8_t window[WINDOW_SIZE];
    const uint32_t* crc_table;
    uint32_t member_crc;
    uint8_t* input_buffer;
    uint8_t* input_pos;
    int32_t input_count;
    char* archive_name;
    int archive_fd;  // -1 when closed
    int32_t archive_length;
    int32_t cur_zipfile_bufstart;
    int32_t extra_bytes;
    uint8_t* extra_field;
    uint8_t* spare;  // input_buffer + 8192
    char local_signature[5];
    char central_signature[5];
    char end_signature[5];
    LocalHeader local_header;
    CentralHeader central_header;
    EndRecord end_record;
    FileStatus archive_status;
    bool backslash_mark;
    int32_t write_failed;
    FILE* output_file;
    uint8_t* window_write_pos;
    int32_t window_byte_count;
    char* member_name;

    // Inflate decoder state.
    uint32_t window_pos;
    uint32_t bit_buf;
    uint32_t bit_count;
    CodeEntry* fixed_lit_table;
    CodeEntry* fixed_dist_table;
    uint32_t fixed_lit_bits;
    uint32_t fixed_dist_bits;

    int32_t held_count;
    uint8_t* held_pos;
    int32_t extracted_count;
};

// Archive input (archive_input.cpp).
int fetch_member_byte(UnzipGlobals* G);
int read_byte(UnzipGlobals* G);

// Output (output_flush.cpp): folds the chunk into member_crc and writes it to the
// member's output file in one low-level write. 0, or RESULT_OUTPUT_FAILED.
int flush_output(UnzipGlobals* G, const uint8_t* chunk, uint32_t length);
