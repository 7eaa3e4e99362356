// Our own account of every output file: a cabinet.dll may not notice a failed or short
// write (Wine's reports success on a full disk and on some damaged folders), so the
// write and close callbacks count what reached each file against the size FDI
// announced when it asked for the file.
#include <stdio.h>
#include <string.h>

#include "cabinet/extraction.h"
#include "platform/member_output.h"

namespace cabinet {

namespace {

constexpr INT_PTR NO_FILE = 0;  // an fdintCOPY_FILE answer of 0 skips the file, so no output has it

struct OutputRecord {
    INT_PTR handle;  // NO_FILE when no output file is open
    char name[CABINET_TEXT_SIZE];
    unsigned long long announced;
    unsigned long long written;
    bool failed;      // a write or the close reported an error
    bool unfinished;  // FDI never closed it
};

OutputRecord current;  // zero: no file open
// The last file begun, until fdintCLOSE_FILE_INFO finished it.
struct Unfinished {
    INT_PTR handle;  // NO_FILE: none, or it is closed
    bool utf8;
    OutputFileKeep kept;
    char name[CABINET_TEXT_SIZE];
};
Unfinished unfinished = {NO_FILE, false, {-1, 0, 0}, ""};
OutputRecord first_bad;
bool any_bad = false;
// The file settled last: its handle, and its size when it came whole (else -1).
INT_PTR settled = NO_FILE;
long long settled_size;

bool is_bad(const OutputRecord& r) { return r.failed || r.unfinished || r.written != r.announced; }

// The file is done (closed, or given up on); keeps it when it is the first bad one.
void settle_current() {
    if (current.handle == NO_FILE) return;
    settled = current.handle;
    settled_size = is_bad(current) ? -1 : (long long)current.written;
    if (settled_size < 0 && !any_bad) {
        first_bad = current;
        any_bad = true;
    }
    current.handle = NO_FILE;
}

// What printf can show on every target (a long is 32 bits on Windows).
unsigned long shown(unsigned long long count) {
    return count > 0xFFFFFFFFull ? 0xFFFFFFFFul : (unsigned long)count;
}

}  // namespace

void reset_output_accounting() {
    current.handle = NO_FILE;
    settled = NO_FILE;
    any_bad = false;
    unfinished.name[0] = '\0';
    output_let_go(&unfinished.kept);
}

void begin_output_file(INT_PTR handle, const char* name, long announced_size, bool utf8) {
    settle_current();
    unfinished.handle = handle;
    unfinished.utf8 = utf8;
    output_let_go(&unfinished.kept);  // the file before, if FDI never finished it
    output_keep_file((int)handle, &unfinished.kept);
    snprintf(unfinished.name, sizeof unfinished.name, "%s", name);
    current.handle = handle;
    snprintf(current.name, sizeof current.name, "%s", name);
    current.announced = (unsigned long)announced_size;  // cbFile is unsigned 32-bit
    current.written = 0;
    current.failed = false;
    current.unfinished = false;
}

void count_output_write(INT_PTR handle, UINT asked, UINT written) {
    if (handle != current.handle) return;
    if (written == (UINT)-1 || written < asked) current.failed = true;
    if (written != (UINT)-1) current.written += written;
}

void end_output_file(INT_PTR handle) {
    if (handle != unfinished.handle) return;
    unfinished.name[0] = '\0';
    output_let_go(&unfinished.kept);
}

void remove_unfinished_output() {
    if (!unfinished.name[0]) return;
    if (current.handle != NO_FILE && current.handle == unfinished.handle) fdi_close(current.handle);
    if (output_enter(dest_dir, unfinished.name, 0, unfinished.utf8) == OUTPUT_READY)
        output_remove_kept(&unfinished.kept);
    output_let_go(&unfinished.kept);
    unfinished.name[0] = '\0';
}

void count_output_close(INT_PTR handle, bool closed) {
    if (handle == unfinished.handle) unfinished.handle = NO_FILE;
    if (handle != current.handle) return;
    if (!closed) current.failed = true;
    settle_current();
}

long long whole_output_size(INT_PTR handle) { return handle == settled ? settled_size : -1; }

bool report_bad_output() {
    if (current.handle != NO_FILE) {  // FDI never closed it
        current.unfinished = true;
        settle_current();
    }
    if (!any_bad) return false;
    const char* what = first_bad.failed                           ? "Failure writing"
                       : first_bad.written > first_bad.announced ? "Overlong file"
                                                                 : "Incomplete file";
    report_failed(report, first_bad.name, "%s %s: %lu of %lu bytes written\n", what, first_bad.name,
                  shown(first_bad.written), shown(first_bad.announced));
    return true;
}

}  // namespace cabinet
