// MSZIP folders for the Linux FDI layer, decoded by our own inflate: libmspack's
// decoder is the slow part of an extraction, and ours decodes in about half its time.
//
// Format notes (all fields little-endian):
//   CFDATA  0 csum, 4 cbData, 6 cbUncomp, 8 cbCFData reserved bytes, then cbData bytes
//           of data. A block cut at a cabinet's end has cbUncomp 0 there; its data goes
//           on in the first block of the folder's stretch in the next cabinet.
//   MSZIP   each block's data is "CK" and a Deflate stream whose history is the
//           folder's output before it: the window goes on from block to block.
//
// Blocks go in batches: read, decoded into the batch, then written. With a second
// processor the worker decodes the batches while this thread writes the one before and
// the files around it are made and closed; the batch after the one decoding is handed
// over before this thread waits, so the worker seldom sleeps. Whichever thread is free
// decodes the next batch, one at a time, so a worker kept from running costs nothing
// but the overlap. Every callback stays on this thread, and reading ahead never leaves
// the stretch open: a cabinet is opened when its data is needed, as before. What goes
// wrong with a block (its reading, its checksum, its stream) is kept with it and
// reported when the output reaches it, after the blocks before it were written, so that
// one processor or two give the same run.
#include <string.h>

#include "ahead/in_order.h"
#include "cabinet/mspack_fdi/fdi_internal.h"
#include "inflate/inflate.h"
#include "platform/low_io.h"
#include "platform/worker.h"

namespace {

constexpr unsigned CFDATA_SIZE = 8;
constexpr uint32_t BLOCK_DATA_MAX = 0xFFFF;  // cbData and cbUncomp are 16 bits
// A block cut between two cabinets: both parts.
constexpr uint32_t JOINED_DATA_MAX = 2 * BLOCK_DATA_MAX;
// A batch holds up to eight blocks of the usual 32 KiB of output, fewer where they hardly
// compress: enough that handing it over costs little beside decoding it, little enough
// to stay in cache. A block is begun only with room for the most it can read and decode
// to.
constexpr uint32_t BATCH_INPUT = 192 * 1024;
constexpr uint32_t BATCH_OUTPUT = 288 * 1024;
constexpr unsigned BATCH_BLOCKS = 32;
// With a worker, batches decoded ahead of the one written: a stretch of small files
// takes this thread longer to write than the worker to decode, a large file the other
// way round, and the slack lets each keep going through the other's slow stretch.
constexpr unsigned BATCH_SLOTS = 6;

struct Block {
    uint32_t input_at;      // its data in the batch's input
    uint32_t input_size;
    uint32_t output_at;     // its output in the batch's, right after the block before
    uint32_t uncompressed;  // cbUncomp; 0 while its last part is still to be read
    uint32_t output_size;   // bytes decoded: all of cbUncomp unless it failed
    FDIERROR error;         // reading or decoding it failed
};

struct Batch {
    uint32_t start;  // folder offset of its output
    unsigned count;
    Block blocks[BATCH_BLOCKS];
    uint8_t input[BATCH_INPUT];
    uint8_t output[BATCH_OUTPUT];
};

}  // namespace

struct MszipDecoder : InflateStream {
    FdiContext* context;
    Worker* worker;  // null: this thread decodes too
    // Batch n of the folder is in batches[n % BATCH_SLOTS]; all but the first are made
    // only with a worker.
    Batch* batches[BATCH_SLOTS];
    // Batch n is job n: handed over once read, decoded by whichever thread is free.
    InOrder order;
    bool stream_failed;  // by the thread decoding: a block did not decode

    // Reading the folder.
    const void* folder;  // the folder decoding, null before the first
    StretchSource stretches;
    void* owner;
    unsigned stretch_index;  // of the stretch being read
    FolderStretch stretch;
    uint32_t blocks_left;    // in that stretch
    INT_PTR cabinet;         // its cabinet, -1 when none is open
    uint32_t read_to;        // folder offset after the blocks read
    bool read_failed;        // a block could not be read; none after it is

    // Decoding, by the thread that has the batch: where the block's output goes.
    uint8_t* out;
    uint32_t out_size;
    uint32_t flushed;
    bool ran_out;  // the stream asked for more than the block holds

    // Writing: the ready batch's first `taken` blocks are the folder's output up to
    // `produced`; `next` is the number of the batch after it.
    Batch* ready;
    int64_t next;
    unsigned taken;
    uint32_t produced;
    INT_PTR output;
    uint32_t want_from;  // the part of the folder that goes to the output
    uint32_t want_to;
    bool write_failed;
};

namespace {

// ---- Reading ---------------------------------------------------------------------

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
    d->cabinet = d->context->open(const_cast<char*>(d->stretch.cabinet_path), SFX_O_BINARY | SFX_O_RDONLY, 0);
    if (d->cabinet == -1) return FDIERROR_CABINET_NOT_FOUND;
    long at = (long)d->stretch.data_offset;
    if (at < 0 || d->context->seek(d->cabinet, at, 0) != at) return FDIERROR_CORRUPT_CABINET;
    return FDIERROR_NONE;
}

// Appends the stretch's next CFDATA to the block at *size and says what the block
// decodes to (0: it goes on in the next part).
FDIERROR read_part(MszipDecoder* d, uint8_t* block, uint32_t* size, uint32_t* uncompressed) {
    d->blocks_left--;
    uint8_t header[CFDATA_SIZE + 255];
    if (!cab_read_exact(d->context, d->cabinet, header, CFDATA_SIZE + d->stretch.data_reserve))
        return FDIERROR_CORRUPT_CABINET;
    uint32_t length = cab_get16(header + 4);
    if (length > JOINED_DATA_MAX - *size) return FDIERROR_CORRUPT_CABINET;
    uint8_t* data = block + *size;
    if (!cab_read_exact(d->context, d->cabinet, data, length)) return FDIERROR_CORRUPT_CABINET;
    uint32_t stored = cab_get32(header);
    if (stored != 0 && cab_checksum(header + 4, 4, cab_checksum(data, length, 0)) != stored)
        return FDIERROR_CORRUPT_CABINET;
    *size += length;
    *uncompressed = cab_get16(header + 6);
    return FDIERROR_NONE;
}

// Reads the block's parts from *size on until one says what it decodes to. Without
// may_open it stops where the open stretch ends, *uncompressed still 0.
FDIERROR read_block(MszipDecoder* d, uint8_t* block, uint32_t* size, uint32_t* uncompressed,
                    bool may_open) {
    while (*uncompressed == 0) {
        while (d->blocks_left == 0) {
            if (!may_open) return FDIERROR_NONE;
            FDIERROR error = open_next_stretch(d);
            if (error != FDIERROR_NONE) return error;
        }
        FDIERROR error = read_part(d, block, size, uncompressed);
        if (error != FDIERROR_NONE) return error;
    }
    return FDIERROR_NONE;
}

// Reads the next blocks into the batch: when the output waits for it, the first one
// whatever stretches it takes; the rest only from the stretch open.
void fill_batch(MszipDecoder* d, Batch* b, bool waited_for) {
    b->start = d->read_to;
    b->count = 0;
    uint32_t input = 0, output = 0;
    unsigned most = d->worker ? BATCH_BLOCKS : 1;  // alone, a block at a time keeps in cache
    while (b->count < most && BATCH_INPUT - input >= JOINED_DATA_MAX &&
           BATCH_OUTPUT - output >= BLOCK_DATA_MAX && !d->read_failed) {
        bool may_open = waited_for && b->count == 0;
        if (d->blocks_left == 0 && !may_open) break;
        Block* k = &b->blocks[b->count++];
        *k = Block{input, 0, output, 0, 0, FDIERROR_NONE};
        k->error = read_block(d, b->input + input, &k->input_size, &k->uncompressed, may_open);
        input += k->input_size;
        output += k->uncompressed;
        d->read_to += k->uncompressed;
        if (k->error != FDIERROR_NONE) d->read_failed = true;
        if (k->error != FDIERROR_NONE || k->uncompressed == 0) break;
    }
}

// ---- Decoding (on either thread) -------------------------------------------------

// The flush hook: the block's output goes to its place in the batch, as far as
// cbUncomp; the rest only counts.
void flush_to_block(InflateStream* s, const uint8_t* chunk, uint32_t length) {
    MszipDecoder* d = static_cast<MszipDecoder*>(s);
    if (d->flushed < d->out_size) {
        uint32_t n = d->out_size - d->flushed < length ? d->out_size - d->flushed : length;
        memcpy(d->out + d->flushed, chunk, n);
    }
    d->flushed += length;
}

int end_of_block(InflateStream* s) {
    static_cast<MszipDecoder*>(s)->ran_out = true;
    return -1;
}

FDIERROR decode_block(MszipDecoder* d, Batch* b, Block* k) {
    const uint8_t* data = b->input + k->input_at;
    if (k->input_size < 2 || data[0] != 'C' || data[1] != 'K') return FDIERROR_CORRUPT_CABINET;
    uint32_t start = b->start + k->output_at;
    if (start + k->uncompressed < start) return FDIERROR_MDI_FAIL;  // past 4 GiB of folder
    d->input_pos = const_cast<uint8_t*>(data) + 2;
    d->input_count = (int32_t)(k->input_size - 2);
    d->out = b->output + k->output_at;
    d->out_size = k->uncompressed;
    d->flushed = 0;
    d->ran_out = false;
    int result = inflate_continue(d);
    k->output_size = d->flushed < k->uncompressed ? d->flushed : k->uncompressed;
    if (result == 3) return FDIERROR_ALLOC_FAIL;
    // A block whose data ends inside its stream is damage to the cabinet, as a cut
    // file is; a stream that does not decode is the decompressor's failure.
    if (result != 0) return d->ran_out ? FDIERROR_CORRUPT_CABINET : FDIERROR_MDI_FAIL;
    return d->flushed == k->uncompressed ? FDIERROR_NONE : FDIERROR_MDI_FAIL;
}

// Decodes the batch's blocks up to the first that failed or is not read whole; after
// a failure, none.
void decode_batch(MszipDecoder* d, Batch* b) {
    for (unsigned i = 0; i < b->count && !d->stream_failed; i++) {
        Block* k = &b->blocks[i];
        if (k->error != FDIERROR_NONE || k->uncompressed == 0) break;
        k->error = decode_block(d, b, k);
        d->stream_failed = k->error != FDIERROR_NONE;
    }
}

// ---- The batches in turn ---------------------------------------------------------

Batch* batch(MszipDecoder* d, int64_t n) { return d->batches[d->worker ? n % BATCH_SLOTS : 0]; }

// Batch n's job, on either thread.
void decode_job(void* decoder, int64_t n) {
    MszipDecoder* d = static_cast<MszipDecoder*>(decoder);
    decode_batch(d, batch(d, n));
}

// Lets the batch decoding end and drops those handed over after it.
void settle(MszipDecoder* d) { d->next = in_order_settle(&d->order); }

// Reads batches ahead, from the open stretch, into the slots free: with a worker, up
// to BATCH_SLOTS - 1 after batch n.
void read_ahead(MszipDecoder* d, int64_t n) {
    while (d->worker && d->order.handed - n < BATCH_SLOTS) {
        Batch* b = batch(d, d->order.handed);
        fill_batch(d, b, false);
        if (b->count == 0) return;
        in_order_hand_over(&d->order);
    }
}

// Makes the next batch ready: read now if it was not read ahead, and decoded by
// whichever thread is free.
FDIERROR advance(MszipDecoder* d) {
    const int64_t n = d->next++;
    d->ready = nullptr;  // its slot may take the batch after n
    if (d->order.handed == n) {
        fill_batch(d, batch(d, n), true);
        in_order_hand_over(&d->order);
    }
    read_ahead(d, n);
    in_order_await(&d->order, n);
    d->ready = batch(d, n);
    d->taken = 0;
    return d->ready->count ? FDIERROR_NONE : FDIERROR_MDI_FAIL;  // nothing could be read
}

// ---- Writing ---------------------------------------------------------------------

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

// Writes what the output wants of the folder's bytes [start, start + length).
void write_wanted(MszipDecoder* d, const uint8_t* bytes, uint32_t start, uint32_t length) {
    uint32_t end = start + length;
    uint32_t from = start > d->want_from ? start : d->want_from;
    uint32_t to = end < d->want_to ? end : d->want_to;
    if (from < to) write_all(d, bytes + (from - start), to - from);
}

// Hands the ready batch's next block to the output. A block still missing its last
// part is read to its end and decoded here first: nothing was read after it.
FDIERROR take_block(MszipDecoder* d) {
    Batch* b = d->ready;
    Block* k = &b->blocks[d->taken++];
    if (k->error == FDIERROR_NONE && k->uncompressed == 0) {
        k->error = read_block(d, b->input + k->input_at, &k->input_size, &k->uncompressed, true);
        d->read_to += k->uncompressed;
        if (k->error == FDIERROR_NONE) k->error = decode_block(d, b, k);
        else d->read_failed = true;
    }
    write_wanted(d, b->output + k->output_at, b->start + k->output_at, k->output_size);
    if (k->error != FDIERROR_NONE) return k->error;
    if (d->write_failed) return FDIERROR_TARGET_FILE;
    d->produced = b->start + k->output_at + k->uncompressed;
    return FDIERROR_NONE;
}

// Hands the ready batch's next blocks to the output, as many as decoded whole and as far
// as the output wants: they lie one after the other in the batch, so a file gets one
// write a batch, not one a block. A block that failed or is not read whole goes alone.
FDIERROR take_blocks(MszipDecoder* d) {
    Batch* b = d->ready;
    const Block* first = &b->blocks[d->taken];
    uint32_t length = 0;
    while (d->taken < b->count && d->produced < d->want_to) {
        const Block* k = &b->blocks[d->taken];
        if (k->error != FDIERROR_NONE || k->uncompressed == 0) break;
        d->taken++;
        length += k->uncompressed;
        d->produced = b->start + k->output_at + k->uncompressed;
    }
    if (length == 0) return take_block(d);
    write_wanted(d, b->output + first->output_at, b->start + first->output_at, length);
    return d->write_failed ? FDIERROR_TARGET_FILE : FDIERROR_NONE;
}

// Starts the folder over from its first block.
void restart(MszipDecoder* d, const void* folder, StretchSource stretches, void* owner) {
    settle(d);
    d->stream_failed = false;
    close_cabinet(d);
    d->folder = folder;
    d->stretches = stretches;
    d->owner = owner;
    d->stretch_index = 0;
    d->blocks_left = 0;
    d->read_to = 0;
    d->read_failed = false;
    d->ready = nullptr;
    d->taken = 0;
    d->produced = 0;
    d->window_pos = 0;
    memset(d->window, 0, sizeof d->window);  // the same history before every folder
    d->window_filled = 1;  // and its zeros are history a folder's first block may reach
}

Batch* allocate_batch(FdiContext* context) {
    return static_cast<Batch*>(fdi_allocate(context, sizeof(Batch)));
}

MszipDecoder* decoder(FdiContext* context) {
    if (context->mszip) return context->mszip;
    MszipDecoder* d = static_cast<MszipDecoder*>(fdi_allocate(context, sizeof(MszipDecoder)));
    if (!d) return nullptr;
    memset(static_cast<void*>(d), 0, sizeof *d);
    d->context = context;
    d->cabinet = -1;
    d->refill = end_of_block;
    d->flush = flush_to_block;
    context->mszip = d;  // mszip_release frees what is made from here on
    d->batches[0] = allocate_batch(context);
    if (d->batches[0]) d->worker = worker_start();
    bool made = d->batches[0] != nullptr;
    for (unsigned i = 1; i < BATCH_SLOTS && d->worker && made; i++)
        made = (d->batches[i] = allocate_batch(context)) != nullptr;
    if (!made) {
        mszip_release(context);
        return nullptr;
    }
    in_order_start(&d->order, d->worker, decode_job, d);
    return d;
}

}  // namespace

FDIERROR mszip_extract(FdiContext* context, const void* folder, StretchSource stretches, void* owner,
                       uint32_t offset, uint32_t length, INT_PTR handle) {
    MszipDecoder* d = decoder(context);
    if (!d) return FDIERROR_ALLOC_FAIL;
    uint32_t end = offset + length;
    if (end < offset) return FDIERROR_MDI_FAIL;
    uint32_t held_from = d->ready ? d->ready->start : d->produced;
    if (d->folder != folder || offset < held_from) restart(d, folder, stretches, owner);
    d->output = handle;
    d->write_failed = false;
    d->want_from = offset;
    d->want_to = end;
    if (d->ready) write_wanted(d, d->ready->output, d->ready->start, d->produced - d->ready->start);
    if (d->write_failed) return FDIERROR_TARGET_FILE;
    while (d->produced < end) {
        FDIERROR error = d->ready && d->taken < d->ready->count ? FDIERROR_NONE : advance(d);
        if (error == FDIERROR_NONE) error = take_blocks(d);
        if (error != FDIERROR_NONE) {
            d->folder = nullptr;  // what is held is no longer known
            return error;
        }
    }
    return FDIERROR_NONE;
}

void mszip_release(FdiContext* context) {
    MszipDecoder* d = context->mszip;
    if (!d) return;
    in_order_stop(&d->order);
    worker_stop(d->worker);
    close_cabinet(d);
    free_fixed_tables(d);
    for (Batch* b : d->batches) fdi_release(context, b);
    fdi_release(context, d);
    context->mszip = nullptr;
}
