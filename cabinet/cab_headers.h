// Our own reading of a cabinet's header and file table, through the caller's FDI
// callbacks, the same on every target: the Linux FDI layer builds on it, and the
// Windows one checks with it what the system's cabinet.dll lets pass.
#pragma once

#include <stdint.h>

#include "platform/fdi.h"

// The callbacks an FDI context was made with, in FDICreate's order.
struct FdiCallbacks {
    PFNALLOC alloc;
    PFNFREE free;
    PFNOPEN open;
    PFNREAD read;
    PFNWRITE write;
    PFNCLOSE close;
    PFNSEEK seek;
};

// CFHEADER flags and the special folder indices of CFFILE.
constexpr uint16_t CAB_FLAG_PREV = 0x0001;
constexpr uint16_t CAB_FLAG_NEXT = 0x0002;
constexpr uint16_t CAB_FLAG_RESERVE = 0x0004;
constexpr uint16_t FOLDER_CONTINUED_FROM_PREV = 0xFFFD;
constexpr uint16_t FOLDER_CONTINUED_TO_NEXT = 0xFFFE;
constexpr uint16_t FOLDER_CONTINUED_PREV_AND_NEXT = 0xFFFF;

// Little-endian fields as cabinets store them.
inline uint16_t cab_get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t cab_get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Reads exactly count bytes through the callbacks, or fails.
bool cab_read_exact(const FdiCallbacks* io, INT_PTR handle, uint8_t* buffer, unsigned count);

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
FDIERROR read_cab_header(const FdiCallbacks* io, INT_PTR handle, CabHeader* header);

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
FDIERROR read_file_table(const FdiCallbacks* io, INT_PTR handle, const CabHeader& header,
                         CabFileTable* table);
void free_file_table(const FdiCallbacks* io, CabFileTable* table);

// One folder entry (CFFOLDER): where its data blocks begin in this cabinet, how many
// of them are here, and its compression.
struct CabFolder {
    uint32_t data_offset;  // coffCabStart
    uint16_t block_count;  // cCFData
    uint16_t comp_type;    // typeCompress
};

// Reads the header.folder_count folder entries into folders (room for that many),
// from behind the header's reserve and the names of the previous and next cabinets.
// FDIERROR_NONE, or FDIERROR_CORRUPT_CABINET for a short file or a name without end,
// or FDIERROR_ALLOC_FAIL.
FDIERROR read_folder_table(const FdiCallbacks* io, INT_PTR handle, const CabHeader& header,
                           CabFolder* folders);

// The checksum of a data block (CFDATA) is cab_checksum over its data, then over its
// two size fields with that result as the seed. 0 stored means none was made.
uint32_t cab_checksum(const uint8_t* bytes, uint32_t length, uint32_t seed);
