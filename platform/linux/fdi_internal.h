// Inside the Linux FDI layer: the context record, the libmspack system table over the
// caller's callbacks, and our own reading of the cabinet header and file table.
#pragma once

#include <mspack.h>
#include <stdint.h>

#include "platform/fdi.h"

struct FdiContext {
    mspack_system system;  // handed to libmspack; must stay the first member
    PFNALLOC alloc;
    PFNFREE free;
    PFNOPEN open;
    PFNREAD read;
    PFNWRITE write;
    PFNCLOSE close;
    PFNSEEK seek;
    PERF erf;
    mscab_decompressor* cabd;
    INT_PTR output_handle;  // where the next extraction writes (see FDI_OUTPUT_NAME)
};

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

// ---- cab_headers.cpp -----------------------------------------------------------

// CFHEADER flags and the special folder indices of CFFILE.
constexpr uint16_t CAB_FLAG_PREV = 0x0001;
constexpr uint16_t CAB_FLAG_NEXT = 0x0002;
constexpr uint16_t CAB_FLAG_RESERVE = 0x0004;
constexpr uint16_t FOLDER_CONTINUED_FROM_PREV = 0xFFFD;
constexpr uint16_t FOLDER_CONTINUED_TO_NEXT = 0xFFFE;
constexpr uint16_t FOLDER_CONTINUED_PREV_AND_NEXT = 0xFFFF;

// The fixed part of a cabinet header (CFHEADER) and its reserve sizes.
struct CabHeader {
    uint32_t cabinet_size;   // cbCabinet
    uint32_t files_offset;   // coffFiles
    uint16_t folder_count;   // cFolders
    uint16_t file_count;     // cFiles
    uint16_t flags;
    uint16_t set_id;         // setID
    uint16_t index;          // iCabinet
    uint16_t header_reserve; // cbCFHeader
    uint8_t folder_reserve;  // cbCFFolder
    uint8_t data_reserve;    // cbCFData
};

// Reads a cabinet header from the handle's current position. FDIERROR_NONE when it
// has signature "MSCF" and version 1.3; FDIERROR_NOT_A_CABINET for another signature
// or a file too short; FDIERROR_UNKNOWN_CABINET_VERSION for another version.
FDIERROR read_cab_header(FdiContext* context, INT_PTR handle, CabHeader* header);

// One file entry (CFFILE) as stored.
struct CabEntry {
    uint32_t length;       // cbFile
    uint32_t offset;       // uoffFolderStart
    uint32_t name_offset;  // into CabFileTable::names
    uint16_t folder;       // iFolder, or one of the FOLDER_CONTINUED_ values
    uint16_t date;
    uint16_t time;
    uint16_t attribs;
};

struct CabFileTable {
    CabEntry* entries;  // header.file_count of them
    char* names;        // NUL-terminated names, one after another
};

// Reads all file entries of the cabinet whose header is given. FDIERROR_NONE, or
// FDIERROR_CORRUPT_CABINET (short file, name without end, folder index out of range),
// or FDIERROR_ALLOC_FAIL. The table is freed with free_file_table, also after failure.
FDIERROR read_file_table(FdiContext* context, INT_PTR handle, const CabHeader& header,
                         CabFileTable* table);
void free_file_table(FdiContext* context, CabFileTable* table);
