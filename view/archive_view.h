// What an extractor reads its archive through: a read-only window that shows exactly
// the archive's bytes, whether they lie as they are in a file (the self-extractor's
// own, from its payload on) or are made as they are read (decrypted, each chunk
// checked again). Nothing of a view is ever written to a file. Several threads may
// read one view; each opens a reader of its own and uses it alone.
#pragma once

#include <stdint.h>

struct ArchiveView;

// One thread's handle on a view; a kind's reader begins with this record.
struct ViewReader {
    const ArchiveView* view;
};

// What a kind of view does.
struct ViewKind {
    // A new reader for the calling thread, or null when no handle or memory can be had.
    ViewReader* (*open)(const ArchiveView* view);
    // Up to count bytes at position into buffer: the bytes given (fewer at the end, 0
    // from the end on), or -1 when they cannot be had (a read error; a chunk that fails
    // its check, which refuse_view_bytes records).
    int (*read)(ViewReader* reader, void* buffer, unsigned count, long long position);
    void (*close)(ViewReader* reader);
};

struct ArchiveView {
    const ViewKind* kind;
    const char* name;  // what messages call the archive
    long long size;    // its length
    int fd;            // the file it reads, held by its maker for the view's life
    long long offset;  // where in that file it reads from
    const void* state; // the kind's own
    // Why bytes were refused, once a reader refused some: the line to print on the
    // run's thread, and the exit status the run then ends with. Null while none were.
    mutable const char* refusal;
    mutable int refusal_status;
    mutable bool refusal_claimed;   // by the first reader to refuse
    mutable bool refusal_reported;  // on the run's thread
};

ViewReader* view_open(const ArchiveView* view);
int view_read(ViewReader* reader, void* buffer, unsigned count, long long position);
// Closes a reader; null is allowed.
void view_close(ViewReader* reader);

// Records, from any thread, that bytes were refused with this line and status; the
// first refusal stands.
void refuse_view_bytes(const ArchiveView* view, const char* line, int status);
// The refusal's line, printed the first time anyone asks of this view (on the run's
// thread), and its status; fallback_status when nothing was refused.
int report_view_refusal(const ArchiveView* view, int fallback_status);

// A handle of a reader's own on the view's file (never reached by its name again), for
// a kind's open: -1 on failure.
int reopen_view_file(const ArchiveView* view);

// The view of a file from offset on, through fd (held by the caller for the view's
// life; each reader reads through a handle of its own on the same file). Its size is
// the file's less offset, 0 when the file is no longer. False when the file's size
// cannot be had.
bool open_file_view(ArchiveView* view, const char* name, int fd, long long offset);
