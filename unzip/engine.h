// The zip engine's operations, one group per file. Every operation takes the calling
// thread's UnzipGlobals first. Statuses are the RESULT_ codes of globals.h.
#pragma once

#include "platform/win_files.h"
#include "unzip/globals.h"

// Engine frame (globals.cpp).
// Null (after a message) when no record can be allocated: the run extracts nothing.
UnzipGlobals* acquire_globals();
void clear_globals(UnzipGlobals* G);
bool resolve_archive_name(UnzipGlobals* G, const char* path);
void release_buffers(UnzipGlobals* G);
void discard_globals(int exit_status);

// Archive input (archive_input.cpp, headers.cpp).
enum HeaderFieldKind { SKIP, NAME, EXTRA };
int open_archive(UnzipGlobals* G);
int find_end_record(UnzipGlobals* G, int32_t search_length);
// 0; RESULT_BAD_ARCHIVE for a negative position, RESULT_PREMATURE_END for a failed read.
int ZLSEEK(UnzipGlobals* G, int32_t offset);
int read_buffer(UnzipGlobals* G, uint8_t* destination, int32_t count);
// fetch_member_byte and read_byte: globals.h
void limit_input(UnzipGlobals* G);
void restore_input(UnzipGlobals* G);
int process_central_header(UnzipGlobals* G);
int process_local_header(UnzipGlobals* G);
int read_header_field(UnzipGlobals* G, uint32_t length, HeaderFieldKind kind);
uint16_t read_le16(const uint8_t* p);
uint32_t read_le32(const uint8_t* p);

// Member extraction (central_directory.cpp, extract_member.cpp).
int walk_central_directory(UnzipGlobals* G);
void fill_member_slot(UnzipGlobals* G);
int extract_member(UnzipGlobals* G);

// Output files (output_files.cpp).
void set_member_attributes(UnzipGlobals* G);
int map_member_name(UnzipGlobals* G);
int make_directory_path(const char* path);
int open_output_file(UnzipGlobals* G);
void close_output_file(UnzipGlobals* G);
int dos_time_to_file_time(UnzipGlobals* G, FILETIME* file_time);

// Inflate (inflate.cpp): 0 done, 1 invalid or truncated data, 2 block type 3 or an
// over-subscribed code, 3 out of memory.
int inflate_member(UnzipGlobals* G);
void free_fixed_tables(UnzipGlobals* G);

// CRC-32 (crc32.cpp) and output (output_flush.cpp); flush_output: globals.h
const uint32_t* crc32_table();
uint32_t crc32_update(uint32_t crc, const uint8_t* buffer, uint32_t length);

// Driver (unzip_archive.cpp).
int process_archive(UnzipGlobals* G);
