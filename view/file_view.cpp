// Views in general, and the view of a file as it lies.
#include "view/archive_view.h"

#include <stdio.h>
#include <stdlib.h>

#include "platform/low_io.h"

namespace {

struct FileReader {
    ViewReader base;
    int fd;
};

ViewReader* open_file_reader(const ArchiveView* view) {
    FileReader* reader = static_cast<FileReader*>(malloc(sizeof(FileReader)));
    if (!reader) return nullptr;
    reader->base.view = view;
    reader->fd = reopen_view_file(view);
    if (reader->fd < 0) {
        free(reader);
        return nullptr;
    }
    return &reader->base;
}

int read_file(ViewReader* r, void* buffer, unsigned count, long long position) {
    const ArchiveView* view = r->view;
    if (position < 0) return -1;
    if (position >= view->size) return 0;
    if ((long long)count > view->size - position) count = (unsigned)(view->size - position);
    return read_at(reinterpret_cast<FileReader*>(r)->fd, buffer, count, view->offset + position);
}

void close_file_reader(ViewReader* r) {
    sfx_close(reinterpret_cast<FileReader*>(r)->fd);
    free(r);
}

const ViewKind FILE_VIEW = {open_file_reader, read_file, close_file_reader};

}  // namespace

ViewReader* view_open(const ArchiveView* view) { return view->kind->open(view); }

int view_read(ViewReader* reader, void* buffer, unsigned count, long long position) {
    return reader->view->kind->read(reader, buffer, count, position);
}

void view_close(ViewReader* reader) {
    if (reader) reader->view->kind->close(reader);
}

void refuse_view_bytes(const ArchiveView* view, const char* line, int status) {
    // The first to claim it sets the status before the line: whoever sees the line sees
    // its status.
    if (__atomic_exchange_n(&view->refusal_claimed, true, __ATOMIC_ACQ_REL)) return;
    view->refusal_status = status;
    __atomic_store_n(&view->refusal, line, __ATOMIC_RELEASE);
}

int report_view_refusal(const ArchiveView* view, int fallback_status) {
    const char* line = __atomic_load_n(&view->refusal, __ATOMIC_ACQUIRE);
    if (!line) return fallback_status;
    if (!view->refusal_reported) printf("%s", line);
    view->refusal_reported = true;
    return view->refusal_status;
}

int reopen_view_file(const ArchiveView* view) { return reopen_for_reading(view->fd); }

bool open_file_view(ArchiveView* view, const char* name, int fd, long long offset) {
    long long end = file_size(fd);
    if (end < 0) return false;
    *view = ArchiveView{&FILE_VIEW, name, end > offset ? end - offset : 0, fd, offset, nullptr, nullptr, 0, false, false};
    return true;
}
