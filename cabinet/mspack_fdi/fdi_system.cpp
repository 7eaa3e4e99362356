// libmspack's system table over the seven callbacks an FDI context was made with, so
// that all of its file and memory traffic goes where the FDI caller wants it.
#include <string.h>

#include "cabinet/mspack_fdi/fdi_internal.h"
#include "platform/low_io.h"

namespace {

thread_local FdiContext* current_context = nullptr;

// What libmspack holds as an open file.
struct FdiFile {
    FdiContext* context;
    INT_PTR handle;
    bool borrowed;  // the output handle belongs to the FDI caller; close leaves it open
};

FdiFile* make_file(FdiContext* context, INT_PTR handle, bool borrowed) {
    FdiFile* file = static_cast<FdiFile*>(fdi_allocate(context, sizeof(FdiFile)));
    if (file) *file = FdiFile{context, handle, borrowed};
    return file;
}

FdiFile* as_file(mspack_file* file) { return reinterpret_cast<FdiFile*>(file); }

// libmspack opens cabinets for reading and, through FDI_OUTPUT_NAME, the output.
mspack_file* system_open(mspack_system*, const char* filename, int mode) {
    FdiContext* context = current_context;
    if (!context) return nullptr;
    if (filename == FDI_OUTPUT_NAME && mode == MSPACK_SYS_OPEN_WRITE)
        return reinterpret_cast<mspack_file*>(make_file(context, context->output_handle, true));
    if (mode != MSPACK_SYS_OPEN_READ) return nullptr;
    INT_PTR handle = context->open(const_cast<char*>(filename), SFX_O_BINARY | SFX_O_RDONLY, 0);
    if (handle == -1) return nullptr;
    FdiFile* file = make_file(context, handle, false);
    if (!file) context->close(handle);
    return reinterpret_cast<mspack_file*>(file);
}

void system_close(mspack_file* handle) {
    FdiFile* file = as_file(handle);
    if (!file) return;
    if (!file->borrowed) file->context->close(file->handle);
    fdi_release(file->context, file);
}

int system_read(mspack_file* handle, void* buffer, int bytes) {
    FdiFile* file = as_file(handle);
    if (bytes < 0) return -1;
    UINT n = file->context->read(file->handle, buffer, (UINT)bytes);
    return n > (UINT)bytes ? -1 : (int)n;
}

int system_write(mspack_file* handle, void* buffer, int bytes) {
    FdiFile* file = as_file(handle);
    if (bytes < 0) return -1;
    UINT n = file->context->write(file->handle, buffer, (UINT)bytes);
    return n > (UINT)bytes ? -1 : (int)n;
}

// The callbacks take a C long; offsets beyond it are refused rather than cut.
int system_seek(mspack_file* handle, off_t offset, int mode) {
    FdiFile* file = as_file(handle);
    long distance = (long)offset;
    if ((off_t)distance != offset) return -1;
    return file->context->seek(file->handle, distance, mode) == -1 ? -1 : 0;
}

off_t system_tell(mspack_file* handle) {
    FdiFile* file = as_file(handle);
    return (off_t)file->context->seek(file->handle, 0, MSPACK_SYS_SEEK_CUR);
}

// libmspack's warnings are not ours to print: FDI reports through its error record.
void system_message(mspack_file*, const char*, ...) {}

void* system_alloc(mspack_system*, size_t bytes) { return fdi_allocate(current_context, bytes); }

void system_free(void* block) { fdi_release(current_context, block); }

void system_copy(void* source, void* destination, size_t bytes) {
    memmove(destination, source, bytes);
}

}  // namespace

const char FDI_OUTPUT_NAME[] = "<fdi output handle>";

ActiveContext::ActiveContext(FdiContext* context) : previous_(current_context) {
    current_context = context;
}

ActiveContext::~ActiveContext() { current_context = previous_; }

void init_mspack_system(FdiContext* context) {
    mspack_system& s = context->system;
    s.open = system_open;
    s.close = system_close;
    s.read = system_read;
    s.write = system_write;
    s.seek = system_seek;
    s.tell = system_tell;
    s.message = system_message;
    s.alloc = system_alloc;
    s.free = system_free;
    s.copy = system_copy;
    s.null_ptr = nullptr;
}

void* fdi_allocate(FdiContext* context, uint64_t bytes) {
    if (!context || bytes > 0xFFFFFFFFu) return nullptr;
    return context->alloc((ULONG)bytes);
}

void fdi_release(FdiContext* context, void* block) {
    if (context && block) context->free(block);
}

void fdi_set_error(FdiContext* context, FDIERROR error, int detail) {
    context->erf->erfOper = error;
    context->erf->erfType = detail;
    context->erf->fError = TRUE;
}

FDIERROR fdi_error_from_mspack(int mspack_error) {
    switch (mspack_error) {
    case MSPACK_ERR_OK: return FDIERROR_NONE;
    case MSPACK_ERR_OPEN: return FDIERROR_CABINET_NOT_FOUND;
    case MSPACK_ERR_WRITE: return FDIERROR_TARGET_FILE;
    case MSPACK_ERR_NOMEMORY: return FDIERROR_ALLOC_FAIL;
    case MSPACK_ERR_SIGNATURE: return FDIERROR_NOT_A_CABINET;
    case MSPACK_ERR_CRUNCH:
    case MSPACK_ERR_DECRUNCH: return FDIERROR_MDI_FAIL;
    default: return FDIERROR_CORRUPT_CABINET;  // read, seek, data format, checksum
    }
}
