// Our own reading of a cabinet's header and file table. libmspack parses them too,
// but its view lacks what FDI reports: the format version, the raw folder index of
// each file (which tells files continued from or into other cabinets), and the
// files of a set that begin inside a folder continued from the previous cabinet.
// cabinet.dll builds differ in what they let pass; this reading is the same everywhere.
//
// Format notes (all fields little-endian):
//   CFHEADER  0 signature "MSCF", 8 cbCabinet, 16 coffFiles, 24 versionMinor (3),
//             25 versionMajor (1), 26 cFolders, 28 cFiles, 30 flags, 32 setID,
//             34 iCabinet; then, with the RESERVE flag, cbCFHeader (2 bytes),
//             cbCFFolder and cbCFData (1 byte each).
//   After the header: cbCFHeader reserved bytes, then with the PREV flag the previous
//             cabinet's name and disk, with the NEXT flag the next one's (NUL-terminated,
//             at most 255 bytes before the NUL each).
//   CFFOLDER  cFolders times: 0 coffCabStart, 4 cCFData, 6 typeCompress, then
//             cbCFFolder reserved bytes.
//   CFFILE    at coffFiles, cFiles times: 0 cbFile, 4 uoffFolderStart, 8 iFolder,
//             10 date, 12 time, 14 attribs, 16 the NUL-terminated name (at most 255
//             bytes before the NUL).
#include <string.h>

#include "cabinet/cab_headers.h"

namespace {

constexpr unsigned CFHEADER_SIZE = 36;
constexpr unsigned CFHEADER_RESERVE_SIZE = 4;
constexpr unsigned CFFILE_SIZE = 16;
constexpr unsigned CFFOLDER_SIZE = 8;
constexpr unsigned NAME_MAX_BYTES = 256;  // 255 characters and the NUL
constexpr unsigned READ_CHUNK = 4096;

void* allocate(const FdiCallbacks* io, uint64_t bytes) {
    return bytes > 0xFFFFFFFFu ? nullptr : io->alloc((ULONG)bytes);
}

void release(const FdiCallbacks* io, void* block) {
    if (block) io->free(block);
}

// Front-to-back reading of the file table in chunks.
struct ChunkReader {
    const FdiCallbacks* io;
    INT_PTR handle;
    uint8_t buffer[READ_CHUNK];
    unsigned position;
    unsigned length;
};

bool refill(ChunkReader* r) {
    memmove(r->buffer, r->buffer + r->position, r->length - r->position);
    r->length -= r->position;
    r->position = 0;
    UINT n = r->io->read(r->handle, r->buffer + r->length, READ_CHUNK - r->length);
    if (n == 0 || n > READ_CHUNK - r->length) return false;
    r->length += n;
    return true;
}

// Makes at least count bytes (<= READ_CHUNK) available at r->buffer + r->position,
// or as many as the file still has; returns how many there are.
unsigned ensure(ChunkReader* r, unsigned count) {
    while (r->length - r->position < count && refill(r)) {}
    unsigned available = r->length - r->position;
    return available < count ? available : count;
}

bool folder_index_valid(uint16_t folder, const CabHeader& header) {
    return folder < header.folder_count || folder >= FOLDER_CONTINUED_FROM_PREV;
}

// Growable block of names through the caller's allocator.
struct NameStore {
    char* bytes;
    uint32_t used;
    uint32_t capacity;
};

bool store_name(const FdiCallbacks* io, NameStore* store, const uint8_t* name, unsigned size) {
    if (store->capacity - store->used < size) {
        uint64_t capacity = store->capacity ? (uint64_t)store->capacity * 2 : READ_CHUNK;
        while (capacity - store->used < size) capacity *= 2;
        char* bigger = static_cast<char*>(allocate(io, capacity));
        if (!bigger) return false;
        if (store->used) memcpy(bigger, store->bytes, store->used);
        release(io, store->bytes);
        store->bytes = bigger;
        store->capacity = (uint32_t)capacity;
    }
    memcpy(store->bytes + store->used, name, size);
    store->used += size;
    return true;
}

FDIERROR read_entry(ChunkReader* r, const CabHeader& header, NameStore* names, CabEntry* entry) {
    if (ensure(r, CFFILE_SIZE) < CFFILE_SIZE) return FDIERROR_CORRUPT_CABINET;
    const uint8_t* p = r->buffer + r->position;
    entry->length = cab_get32(p);
    entry->offset = cab_get32(p + 4);
    entry->folder = cab_get16(p + 8);
    entry->date = cab_get16(p + 10);
    entry->time = cab_get16(p + 12);
    entry->attribs = cab_get16(p + 14);
    r->position += CFFILE_SIZE;
    if (!folder_index_valid(entry->folder, header)) return FDIERROR_CORRUPT_CABINET;
    unsigned available = ensure(r, NAME_MAX_BYTES);
    const uint8_t* name = r->buffer + r->position;
    const void* end = memchr(name, 0, available);
    if (!end) return FDIERROR_CORRUPT_CABINET;
    unsigned size = (unsigned)(static_cast<const uint8_t*>(end) - name) + 1;
    entry->name_offset = names->used;
    if (!store_name(r->io, names, name, size)) return FDIERROR_ALLOC_FAIL;
    r->position += size;
    return FDIERROR_NONE;
}

ChunkReader* start_reader(const FdiCallbacks* io, INT_PTR handle) {
    ChunkReader* reader = static_cast<ChunkReader*>(allocate(io, sizeof(ChunkReader)));
    if (reader) {
        reader->io = io;
        reader->handle = handle;
        reader->position = reader->length = 0;
    }
    return reader;
}

// Passes over a NUL-terminated name of at most NAME_MAX_BYTES with its NUL.
bool skip_name(ChunkReader* r) {
    unsigned available = ensure(r, NAME_MAX_BYTES);
    const void* end = memchr(r->buffer + r->position, 0, available);
    if (!end) return false;
    r->position = (unsigned)(static_cast<const uint8_t*>(end) - r->buffer) + 1;
    return true;
}

bool skip_bytes(ChunkReader* r, unsigned count) {
    while (count > 0) {
        unsigned n = ensure(r, count < READ_CHUNK ? count : READ_CHUNK);
        if (n == 0) return false;
        r->position += n;
        count -= n;
    }
    return true;
}

FDIERROR read_folders(ChunkReader* r, const CabHeader& header, CabFolder* folders) {
    if (!skip_bytes(r, header.header_reserve)) return FDIERROR_CORRUPT_CABINET;
    unsigned names = ((header.flags & CAB_FLAG_PREV) ? 2 : 0) + ((header.flags & CAB_FLAG_NEXT) ? 2 : 0);
    for (unsigned i = 0; i < names; i++)
        if (!skip_name(r)) return FDIERROR_CORRUPT_CABINET;
    for (unsigned i = 0; i < header.folder_count; i++) {
        if (ensure(r, CFFOLDER_SIZE) < CFFOLDER_SIZE) return FDIERROR_CORRUPT_CABINET;
        const uint8_t* p = r->buffer + r->position;
        folders[i] = CabFolder{cab_get32(p), cab_get16(p + 4), cab_get16(p + 6)};
        r->position += CFFOLDER_SIZE;
        if (!skip_bytes(r, header.folder_reserve)) return FDIERROR_CORRUPT_CABINET;
    }
    return FDIERROR_NONE;
}

}  // namespace

bool cab_read_exact(const FdiCallbacks* io, INT_PTR handle, uint8_t* buffer, unsigned count) {
    while (count > 0) {
        UINT n = io->read(handle, buffer, count);
        if (n == 0 || n > count) return false;
        buffer += n;
        count -= n;
    }
    return true;
}

FDIERROR read_cab_header(const FdiCallbacks* io, INT_PTR handle, CabHeader* header) {
    uint8_t b[CFHEADER_SIZE];
    if (!cab_read_exact(io, handle, b, CFHEADER_SIZE) || memcmp(b, "MSCF", 4) != 0)
        return FDIERROR_NOT_A_CABINET;
    if (b[24] != 3 || b[25] != 1) return FDIERROR_UNKNOWN_CABINET_VERSION;
    *header = CabHeader{};
    header->cabinet_size = cab_get32(b + 8);
    header->files_offset = cab_get32(b + 16);
    header->folder_count = cab_get16(b + 26);
    header->file_count = cab_get16(b + 28);
    header->flags = cab_get16(b + 30);
    header->set_id = cab_get16(b + 32);
    header->index = cab_get16(b + 34);
    if (header->flags & CAB_FLAG_RESERVE) {
        uint8_t r[CFHEADER_RESERVE_SIZE];
        if (!cab_read_exact(io, handle, r, CFHEADER_RESERVE_SIZE)) return FDIERROR_CORRUPT_CABINET;
        header->header_reserve = cab_get16(r);
        header->folder_reserve = r[2];
        header->data_reserve = r[3];
    }
    return FDIERROR_NONE;
}

FDIERROR read_file_table(const FdiCallbacks* io, INT_PTR handle, const CabHeader& header,
                         CabFileTable* table) {
    *table = CabFileTable{};
    // (A long may be 32 bits, and -1 is the seek's failure.)
    if (header.files_offset > 0x7FFFFFFF ||
        io->seek(handle, (long)header.files_offset, 0) != (long)header.files_offset)
        return FDIERROR_CORRUPT_CABINET;
    uint64_t size = (uint64_t)header.file_count * sizeof(CabEntry);
    table->entries = static_cast<CabEntry*>(allocate(io, size ? size : 1));
    ChunkReader* reader = start_reader(io, handle);
    FDIERROR error = table->entries && reader ? FDIERROR_NONE : FDIERROR_ALLOC_FAIL;
    NameStore names = {nullptr, 0, 0};
    for (unsigned i = 0; error == FDIERROR_NONE && i < header.file_count; i++)
        error = read_entry(reader, header, &names, &table->entries[i]);
    release(io, reader);
    table->names = names.bytes;
    return error;
}

void free_file_table(const FdiCallbacks* io, CabFileTable* table) {
    release(io, table->entries);
    release(io, table->names);
    *table = CabFileTable{};
}

FDIERROR read_folder_table(const FdiCallbacks* io, INT_PTR handle, const CabHeader& header,
                           CabFolder* folders) {
    long start = CFHEADER_SIZE + ((header.flags & CAB_FLAG_RESERVE) ? CFHEADER_RESERVE_SIZE : 0);
    if (io->seek(handle, start, 0) != start) return FDIERROR_CORRUPT_CABINET;
    ChunkReader* reader = start_reader(io, handle);
    if (!reader) return FDIERROR_ALLOC_FAIL;
    FDIERROR error = read_folders(reader, header, folders);
    release(io, reader);
    return error;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the checksum loads words as they lie");

// Whole little-endian words are XORed together; the one to three bytes left over
// form a last word with the first of them highest.
uint32_t cab_checksum(const uint8_t* bytes, uint32_t length, uint32_t seed) {
    // Two words at a time: XOR does not care how they are grouped (little-endian host).
    uint64_t wide = 0;
    uint32_t pairs = length / 8;
    for (uint32_t i = 0; i < pairs; i++, bytes += 8) {
        uint64_t v;
        memcpy(&v, bytes, sizeof v);
        wide ^= v;
    }
    uint32_t sum = seed ^ (uint32_t)wide ^ (uint32_t)(wide >> 32);
    if (length & 4) {
        sum ^= cab_get32(bytes);
        bytes += 4;
    }
    uint32_t last = 0;
    switch (length & 3) {
    case 3: last |= (uint32_t)*bytes++ << 16; [[fallthrough]];
    case 2: last |= (uint32_t)*bytes++ << 8; [[fallthrough]];
    case 1: last |= *bytes; break;
    default: break;
    }
    return sum ^ last;
}
