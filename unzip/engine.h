// The zip engine's operations, one group per file. Every operation takes the calling
// thread's UnzipGlobals first. Statuses are the RESULT_ codes of globals.h.
#pragma once

#include "unzip/globals.h"
#include "unzip/unzip.h"

// Engine frame (globals.cpp).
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

// Records (end_record.cpp, headers.cpp); the reader itself is archive_input.h's.
enum HeaderFieldKind { SKIP, NAME, EXTRA };
int find_end_record(UnzipGlobals* G, int32_t search_length);
// Copies up to count bytes of a record from the input: their number, 0 when none came
// or a read failed (after "Error reading ZIP file").
int32_t read_record_bytes(UnzipGlobals* G, uint8_t* destination, int32_t count);
int process_central_header(UnzipGlobals* G);
int process_local_header(UnzipGlobals* G);
int read_header_field(UnzipGlobals* G, uint32_t length, HeaderFieldKind kind);

// Extra fields (extra_fields.cpp). The data of the first block with the id within the
// extra field at extra (length bytes, may be null), its size in *size; null when there
// is none or the blocks before it run past the field.
const uint8_t* find_extra_block(const uint8_t* extra, uint32_t length, uint16_t id, uint16_t* size);
// The member's exact modification time, seconds since 1970 in UTC, from the extended
// timestamp of its local header's extra field; false when it carries none.
bool member_exact_time(const UnzipGlobals* G, int64_t* seconds);

// Zip64 records (zip64_records.cpp). After find_end_record: takes the zip64 end
// record's values for the end record's marked fields and refuses a multi-disk archive
// or values out of range; RESULT_OK or RESULT_BAD_ARCHIVE after a message naming the
// archive. After a header's extra field is read: its marked sizes (and offset) from
// the zip64 extra field; RESULT_OK, or RESULT_ERROR after a message naming the member
// when a size or offset is out of range.
int resolve_zip64_end_record(UnzipGlobals* G);
int resolve_zip64_central(UnzipGlobals* G);
int resolve_zip64_local(UnzipGlobals* G);
// The marked values of a header (offset null for a local header) from the zip64 extra
// field within the extra_length bytes at extra; false when one is missing or out of
// range. Prints nothing.
bool zip64_extra_values(const uint8_t* extra, uint32_t extra_length, uint64_t* uncompressed,
                        uint64_t* compressed, uint64_t* offset);
// True when the 4 bytes at p are the zip64 end record's signature, which follows the
// central directory of a zip64 archive.
bool is_zip64_end_signature(const UnzipGlobals* G, const uint8_t* p);

// Member extents (member_extents.cpp). read_central_values: the values of the central
// entry at the absolute position (signature: the central one), zip64 ones resolved
// (extra: room for 65535 bytes); false at anything but a central entry. known is false
// when they are out of range.
struct CentralValues {
    uint64_t offset, compressed, uncompressed;
    bool known;
    int64_t next;  // where the entry after it begins
};
bool read_central_values(ArchiveInput* in, const char* signature, int64_t position, uint8_t* extra,
                         CentralValues* v);
// survey_member_extents: before the walk, with the central directory found: reads
// every central entry once and sets member_limits, so that no member's bytes are taken
// from another member's or from the central directory. O(n log n).
void survey_member_extents(UnzipGlobals* G);
// The limit of the current slot's member (INT64_MAX when unknown), -1 when it is
// refused for where it lies.
int64_t member_limit(const UnzipGlobals* G);

// Member extraction (central_directory.cpp, extract_member.cpp).
int walk_central_directory(UnzipGlobals* G);
void fill_member_slot(UnzipGlobals* G);
int extract_member(UnzipGlobals* G);
// Makes the record's member decoder read from its input and write through flush_output;
// a read of member data that fails ends the run in the stubs (after "Error reading from
// ZIP file"), and the member where it stands in a contained run.
void set_up_member_decoder(UnzipGlobals* G);

// Decoding ahead (decode_ahead.cpp): on a second processor, a worker with readers and
// a member decoder of its own walks the central directory and decodes its members in
// order while the run creates, writes and closes files; the run takes each member's
// bytes from it in turn. With more processors, up to three workers share the members
// out between them, each decoding those that count round to it. Where there is one
// processor, or a worker's reading of a member differs from the run's, the run decodes
// the member itself: what is printed and written is the same either way.
// decode_ahead_start: before the walk, with the central directory found (does nothing
// on one processor); decode_ahead_stop: after it, and before a fatal exit.
void decode_ahead_start(UnzipGlobals* G);
void decode_ahead_stop(UnzipGlobals* G);
// For the current slot, its output file open and its data starting at data_start: when
// the worker decoded the same data, writes its bytes to the output file, sets the
// member's CRC and size state as decoding here would have, puts the inflate result in
// *result and returns true. A read error the worker met is reported here, at the same
// point of the output. False: decode here.
bool take_decoded_member(UnzipGlobals* G, int64_t data_start, int* result);
// A size as the run prints it: its decimal digits, whatever the C runtime's printf
// makes of 64-bit values.
struct Decimal {
    char digits[21];
};
Decimal decimal(uint64_t value);

// Output files (output_files.cpp).
void set_member_attributes(UnzipGlobals* G);
int map_member_name(UnzipGlobals* G);
int open_output_file(UnzipGlobals* G);
void close_output_file(UnzipGlobals* G);
// Closes the member's output and removes what it wrote: a member the run cannot finish.
void abandon_output_file(UnzipGlobals* G);
// The member's last-write time in Unix seconds (UTC): its exact time where it carries
// one, else its DOS time made UTC (dos_time_to_unix). False when that names no time;
// unless quiet, a DOS time that fails or stays local is said on a line naming it.
bool member_file_time(UnzipGlobals* G, int64_t* seconds, bool quiet);

// Folder times (folder_times.cpp). remember_folder_time: after a folder entry's folder
// was made; set_folder_times: once the walk is over, while the output is still held;
// forget_folder_times frees what is left when a run ends early.
void remember_folder_time(UnzipGlobals* G);
void set_folder_times(UnzipGlobals* G);
void forget_folder_times(UnzipGlobals* G);

// CRC-32 (crc32.cpp) and output (output_flush.cpp); flush_output: globals.h
const uint32_t* crc32_table();
uint32_t crc32_update(uint32_t crc, const uint8_t* buffer, uint32_t length);

// Messages (messages.cpp): tells the run's report, as printf takes it, about the run
// as a whole, about the current member (member_name) without failing it, or why the
// current member failed.
enum Told { ABOUT_RUN, ABOUT_MEMBER, MEMBER_FAILED };
void tell(const UnzipGlobals* G, Told what, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Driver (unzip_archive.cpp).
int process_archive(UnzipGlobals* G);
// Reports the one line that says why the archive ends the run: why, then its name.
void report_archive(const UnzipGlobals* G, const char* why);
