// Inside cabinet extraction: the FDI driver, its notification answers and callbacks,
// and the directory maker. extract_cabinet (cabinet.h) is the only entry from outside.
#pragma once

#include "platform/fdi.h"
#include "platform/run_report.h"

struct ArchiveView;

// The tests and fuzz targets link the zip engine too.
namespace cabinet {

constexpr int DEST_DIR_SIZE = 256;     // 255 characters and the NUL
constexpr int CABINET_TEXT_SIZE = 256; // cabinet name and cabinet path for FDICopy

// The run's output folder (the current directory when it names none) followed by
// exactly one separator: where every file lands. Written by extract_cabinet_view
// before FDI is created, read by fdi_notify for every file.
extern char dest_dir[DEST_DIR_SIZE];

// The view FDI reads when it opens the view's name (fdi_open); null: none.
void read_through_view(const ArchiveView* view);
// Whether a read through the view failed since read_through_view.
bool view_read_failed();

// Drives FDI over the cabinet at path: create, check the header, copy, destroy.
// 1 on success; 0 on failure, after printing what failed.
int extract_with_fdi(const char* path);

// Whom the run reports to; set by extract_cabinet_view for its run.
extern const RunReport* report;

// Every message of the extractor goes out through these, to report: say as printf
// takes it, about the run; refuse through refuse_member.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* name, const char* reason, const char* detail);

// The text for an FDI error number; "Unknown error" outside 0..11.
const char* fdi_error_text(int error);

// Splits path at its last separator ("\" or "/") into the directory part, separator
// included, and the name, so that cabinet_path followed by name is path again. Both
// buffers hold CABINET_TEXT_SIZE bytes; false when a part does not fit.
bool split_cabinet_path(const char* path, char* name, char* cabinet_path);

// FDICopy's notification callback: answers each notification (see fdi.h) and writes
// the files under dest_dir.
INT_PTR DIAMONDAPI fdi_notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification);

// Our own account of the output files, kept by the write and close callbacks: FDI
// writes one file at a time, announced by fdintCOPY_FILE with its size.
// reset_output_accounting forgets everything before a copy; begin_output_file starts
// counting for the handle answered to fdintCOPY_FILE; count_output_write and
// count_output_close record each write (asked, and what the write returned) and the
// close of any handle, and ignore handles that are not the output file's.
// whole_output_size, after count_output_close of the handle: the size of that file when
// it got all its announced bytes, every write and its close succeeding; else -1.
// report_bad_output, after the copy, reports the first file that got a failed write
// or close, a byte count other than announced, or no close, as failed with one line,
// and answers whether there was one.
// end_output_file marks the file of the handle as finished (fdintCLOSE_FILE_INFO);
// remove_unfinished_output closes (when still open) and removes a file begun and never
// finished: one the input failed under.
void reset_output_accounting();
void begin_output_file(INT_PTR handle, const char* name, long announced_size, bool utf8);
void end_output_file(INT_PTR handle);
void remove_unfinished_output();
void count_output_write(INT_PTR handle, UINT asked, UINT written);
void count_output_close(INT_PTR handle, bool closed);
long long whole_output_size(INT_PTR handle);
bool report_bad_output();

// The seven callbacks handed to FDICreate; each passes straight through to the C
// runtime's operation of the same role and returns its result unchanged (write and
// close also keep the output account above), except that the view's name opens a
// reader on the view, which read, seek and close then serve.
void* DIAMONDAPI fdi_alloc(ULONG size);
void DIAMONDAPI fdi_free(void* block);
INT_PTR DIAMONDAPI fdi_open(char* path, int flags, int mode);
UINT DIAMONDAPI fdi_read(INT_PTR handle, void* buffer, UINT count);
UINT DIAMONDAPI fdi_write(INT_PTR handle, void* buffer, UINT count);
int DIAMONDAPI fdi_close(INT_PTR handle);
long DIAMONDAPI fdi_seek(INT_PTR handle, long distance, int origin);

}  // namespace cabinet
