// Inside the Linux FDI layer: the context record, the libmspack system table over the
// caller's callbacks (our own reading of the cabinet header and file table is in
// cabinet/cab_headers.h).
#pragma once

#include <mspack.h>
#include <stdint.h>

#include "cabinet/cab_headers.h"
#include "platform/fdi.h"

struct MszipDecoder;

// The callbacks come first, so a context is also what the cabinet reading takes.
struct FdiContext : FdiCallbacks {
    mspack_system system;  // handed to libmspack
    PERF erf;
    mscab_decompressor* cabd;
    INT_PTR output_handle;  // where the next extraction writes (see FDI_OUTPUT_NAME)
    MszipDecoder* mszip;    // made at the first MSZIP file of a copy, dropped at its end
};

// ---- fdi_mszip.cpp -------------------------------------------------------------

// MSZIP folders are decoded here, with our own inflate, rather than by libmspack.

// One stretch of a folder's data blocks, in one cabinet. A folder continued from one
// cabinet into the next has a stretch in each.
struct FolderStretch {
    const char* cabinet_path;
    uint32_t data_offset;  // of its first block
    uint16_t block_count;
    uint8_t data_reserve;  // cbCFData of that cabinet
};

// Gives the index-th stretch of the folder, counted from its start; false when the
// folder has no more.
typedef bool (*StretchSource)(void* owner, const void* folder, unsigned index, FolderStretch* stretch);

// Writes the folder's bytes [offset, offset + length) to handle through the context's
// write callback. The folder is any value that tells one folder of the copy from
// another; a file after the last one written goes on decoding where it stopped. With a
// second processor the process's worker (platform/worker.h) is taken for the copy and
// may go on decoding the folder's next blocks between calls; every callback is still
// called from this thread.
FDIERROR mszip_extract(FdiContext* context, const void* folder, StretchSource stretches, void* owner,
                       uint32_t offset, uint32_t length, INT_PTR handle);
// Ends the decoding: stops the worker, closes its cabinet and frees it.
void mszip_release(FdiContext* context);

// ---- fdi_system.cpp ------------------------------------------------------------

// libmspack calls back without a way to reach our context from alloc and free, so
// each FDI operation makes its context the current one for the length of the call.
class ActiveContext {
public:
    explicit ActiveContext(FdiContext* context);
    ~ActiveContext();
    ActiveContext(const ActiveContext&) = delete;
    ActiveContext& operator=(const ActiveContext&) = delete;

private:
    FdiContext* previous_;
};

// Fills context->system with the functions that route libmspack's traffic through
// the context's callbacks.
void init_mspack_system(FdiContext* context);

// The name libmspack is given for an output file: opening it yields a file over
// context->output_handle, which closing leaves open (fdintCLOSE_FILE_INFO closes it).
extern const char FDI_OUTPUT_NAME[];

// Memory through the current context's callbacks; null when it cannot be had.
void* fdi_allocate(FdiContext* context, uint64_t bytes);
void fdi_release(FdiContext* context, void* block);

// Records an FDI error (and a detail code) in the context's error record.
void fdi_set_error(FdiContext* context, FDIERROR error, int detail);

// The FDI error number for a libmspack error code.
FDIERROR fdi_error_from_mspack(int mspack_error);
