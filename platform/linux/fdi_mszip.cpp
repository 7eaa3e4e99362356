// MSZIP folders for the Linux FDI layer, decoded by our own inflate: libmspack's
// decoder is the slow part of an extraction, and ours decodes in about half its time.
//
// Format notes (all fields little-endian):
//   CFDATA  0 csum, 4 cbData, 6 cbUncomp, 8 cbCFData reserved bytes, then cbData bytes
//           of data. A block cut at a cabinet's end has cbUncomp 0 there; its data goes
//           on in the first block of the folder's stretch in the next cabinet.
//   MSZIP   each block's data is "CK" and a Deflate stream whose history is the
//           folder's output before it: the window goes on from block to block.
#include <string.h>

#include "inflate/inflate.h"
#include "platform/linux/fdi_internal.h"
#include "platform/low_io.h"

namespace {

constexpr unsigned CFDATA_SIZE = 8;
constexpr uint32_t BLOCK_DATA_MAX = 0xFFFF;
// A block cut between two cabinets: both parts.
constexpr uint32_t JOINED_DATA_MAX = 2 * BLOCK_DATA_MAX;
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

}  // namespace

struct MszipDecoder : InflateStream {
    FdiContext* context;
    const void* folder;  // the folder decoding, null before the first
    StretchSource stretches;
    void* owner;
    unsigned stretch_index;  // of the stretch being read
    FolderStretch stretch;
    uint32_t blocks_left;    // in that stretch
    INT_PTR cabinet;         // its cabinet, -1 when none is open
    uint32_t produced;       // folder bytes decoded; the window holds the last 32 KiB of them
    // While a block decodes: the folder offset of the next byte flushed, and the part
    // of the folder wanted in the output.
    uint32_t flushed;
    uint32_t want_from;
    uint32_t want_to;
    INT_PTR output;
    bool write_failed;
    bool ran_out;  // the stream asked for more than the block holds
    uint8_t block[JOINED_DATA_MAX];
};

namespace {

bool write_all(MszipDecoder* d, const uint8_t* bytes, uint32_t count) {
    if (d->write_failed) return false;
    while (count > 0) {
        UINT n = d->context->write(d->output, const_cast<uint8_t*>(bytes), count);
        if (n == 0 || n > count) {
            d->write_failed = true;
            return false;
        }
        bytes += n;
        count -= n;
    }
    return true;
}

void close_cabinet(MszipDecoder* d) {
    if (d->cabinet != -1) d->context->close(d->cabinet);
    d->cabinet = -1;
}

// Opens the folder's next stretch; FDIERROR_MDI_FAIL when the folder has no more data.
FDIERROR open_next_stretch(MszipDecoder* d) {
    close_cabinet(d);
    if (!d->stretches(d->owner, d->folder, d->stretch_index, &d->stretch)) return FDIERROR_MDI_FAIL;
    d->stretch_index++;
    d->blocks_left = d->stretch.block_count;
    d->cabinet = d->context->open(const_cast<char*>(d->stretch.cabinet_path), _O_BINARY | _O_RDONLY, 0);
    if (d->cabinet == -1) return FDIERROR_CABINET_NOT_FOUND;
    long at = (long)d->stretch.data_offset;
    if (at < 0 || d->context->seek(d->cabinet, at, 0) != at) return FDIERROR_CORRUPT_CABINET;
    return FDIERROR_NONE;
}

// Appends the next CFDATA of the folder to the block buffer at *size and says what it
// decodes to (0: the block goes on in the next cabinet).
FDIERROR read_block_part(MszipDecoder* d, uint32_t* size, uint32_t* uncompressed) {
    while (d->blocks_left == 0) {
        FDIERROR error = open_next_stretch(d);
        if (error != FDIERROR_NONE) return error;
    }
    d->blocks_left--;
    uint8_t header[CFDATA_SIZE + 255];
    if (!cab_read_exact(d->context, d->cabinet, header, CFDATA_SIZE + d->stretch.data_reserve))
        return FDIERROR_CORRUPT_CABINET;
    uint32_t length = cab_get16(header + 4);
    if (length > JOINED_DATA_MAX - *size) return FDIERROR_CORRUPT_CABINET;
    uint8_t* data = d->block + *size;
    if (!cab_read_exact(d->context, d->cabinet, data, length)) return FDIERROR_CORRUPT_CABINET;
    uint32_t stored = cab_get32(header);
    if (stored != 0 && cab_checksum(header + 4, 4, cab_checksum(data, length, 0)) != stored)
        return FDIERROR_CORRUPT_CABINET;
    *size += length;
    *uncompressed = cab_get16(header + 6);
    return FDIERROR_NONE;
}

// The flush hook: the wanted part of each piece goes to the output, the rest only
// counts.
void flush_wanted(InflateStream* s, const uint8_t* chunk, uint32_t length) {
    MszipDecoder* d = static_cast<MszipDecoder*>(s);
    uint32_t start = d->flushed, end = d->flushed + length;
    d->flushed = end;
    if (end < start) d->write_failed = true;  // past 4 GiB of folder: no offset reaches there
    uint32_t from = start > d->want_from ? start : d->want_from;
    uint32_t to = end < d->want_to ? end : d->want_to;
    if (from < to) write_all(d, chunk + (from - start), to - from);
}

int end_of_block(InflateStream* s) {
    static_cast<MszipDecoder*>(s)->ran_out = true;
    return -1;
}

// Decodes the folder's next block, writing its bytes in [want_from, want_to).
FDIERROR decode_block(MszipDecoder* d) {
    uint32_t size = 0, uncompressed = 0;
    do {
        FDIERROR error = read_block_part(d, &size, &uncompressed);
        if (error != FDIERROR_NONE) return error;
    } while (uncompressed == 0);
    if (size < 2 || d->block[0] != 'C' || d->block[1] != 'K') return FDIERROR_CORRUPT_CABINET;
    d->input_pos = d->block + 2;
    d->input_count = (int32_t)(size - 2);
    d->flushed = d->produced;
    d->ran_out = false;
    // Nothing past the block's stated end reaches the output.
    uint32_t block_end = d->produced + uncompressed;
    if (block_end < d->produced) return FDIERROR_MDI_FAIL;
    uint32_t want_to = d->want_to;
    if (d->want_to > block_end) d->want_to = block_end;
    int result = inflate_continue(d);
    d->want_to = want_to;
    if (result == 3) return FDIERROR_ALLOC_FAIL;
    // A block whose data ends inside its stream is damage to the cabinet, as a cut
    // file is; a stream that does not decode is the decompressor's failure.
    if (result != 0) return d->ran_out ? FDIERROR_CORRUPT_CABINET : FDIERROR_MDI_FAIL;
    if (d->flushed != block_end) return FDIERROR_MDI_FAIL;
    if (d->write_failed) return FDIERROR_TARGET_FILE;
    d->produced = block_end;
    return FDIERROR_NONE;
}

// Starts the folder over from its first block.
void restart(MszipDecoder* d, const void* folder, StretchSource stretches, void* owner) {
    close_cabinet(d);
    d->folder = folder;
    d->stretches = stretches;
    d->owner = owner;
    d->stretch_index = 0;
    d->blocks_left = 0;
    d->produced = 0;
    d->window_pos = 0;
    memset(d->window, 0, sizeof d->window);  // the same history before every folder
}

// Writes what the window still holds of [*from, to) and moves *from past it.
void write_from_window(MszipDecoder* d, uint32_t* from, uint32_t to) {
    if (*from >= d->produced) return;
    uint32_t end = to < d->produced ? to : d->produced;
    while (*from < end) {
        uint32_t at = *from & WINDOW_MASK;
        uint32_t n = WINDOW_SIZE - at;
        if (n > end - *from) n = end - *from;
        write_all(d, d->window + at, n);
        *from += n;
    }
}

MszipDecoder* decoder(FdiContext* context) {
    if (!context->mszip) {
        MszipDecoder* d = static_cast<MszipDecoder*>(fdi_allocate(context, sizeof(MszipDecoder)));
        if (!d) return nullptr;
        memset(static_cast<void*>(d), 0, sizeof *d);
        d->context = context;
        d->cabinet = -1;
        d->refill = end_of_block;
        d->flush = flush_wanted;
        context->mszip = d;
    }
    return context->mszip;
}

}  // namespace

FDIERROR mszip_extract(FdiContext* context, const void* folder, StretchSource stretches, void* owner,
                       uint32_t offset, uint32_t length, INT_PTR handle) {
    MszipDecoder* d = decoder(context);
    if (!d) return FDIERROR_ALLOC_FAIL;
    uint32_t end = offset + length;
    if (end < offset) return FDIERROR_MDI_FAIL;
    uint32_t held_from = d->produced > WINDOW_SIZE ? d->produced - WINDOW_SIZE : 0;
    if (d->folder != folder || offset < held_from) restart(d, folder, stretches, owner);
    d->output = handle;
    d->write_failed = false;
    uint32_t from = offset;
    write_from_window(d, &from, end);
    if (d->write_failed) return FDIERROR_TARGET_FILE;
    d->want_from = from;
    d->want_to = end;
    while (d->produced < end) {
        FDIERROR error = decode_block(d);
        if (error != FDIERROR_NONE) {
            d->folder = nullptr;  // what the window holds is no longer known
            return error;
        }
    }
    return FDIERROR_NONE;
}

void mszip_release(FdiContext* context) {
    MszipDecoder* d = context->mszip;
    if (!d) return;
    close_cabinet(d);
    free_fixed_tables(d);
    fdi_release(context, d);
    context->mszip = nullptr;
}
