// Decoding ahead on a second processor. The worker walks the central directory in
// order with readers and a member decoder of its own: for each
// entry it reads the local header, decodes the data through the same copy and inflate
// code, and hands the output over in pages, however the run's batches fall. The run, on its own thread, does everything the user sees:
// placement, files, times, every line printed. For each member it compares where the
// worker found the data with where it stands itself, and writes the worker's pages;
// when they differ, or the worker had no data for it, it decodes the member itself.
//
// Both processors decode: the worker leaves the member after the run's own to the run
// when the run has caught up with it (it would only wait otherwise), and the run
// decodes any member the worker has not reached. A member is decoded by one of them.
//
// The output goes through a ring of bytes, in pages: records of up to PAGE_SIZE bytes
// lying whole in the ring, one member's each, so that many small members fit ahead as
// well as a few large ones. The worker fills the page behind the published ones and
// publishes it; the run writes and releases pages from the front. Both wait under the
// worker's lock when the ring is full or empty; a worker that waited for room sleeps
// until half the ring is free, so the two do not hand over at every page. Memory stays
// at a ring and PAGE_COUNT records a worker whatever the archive.
//
// With more processors, up to MAX_LANES workers decode, each in a lane of its own: the
// members whose index counts round to it (member % lanes), with its own record, ring
// and lock, as the one worker above does with all. The run takes each member from its
// lane, in order, and writes; it shares no decoding then, having the files to make.
#include <stdlib.h>
#include <string.h>

#include "ahead/in_order.h"
#include "platform/worker.h"
#include "unzip/crc32.h"
#include "unzip/decode_ahead.h"
#include "unzip/member_extents.h"
#include "unzip/messages.h"
#include "unzip/output_flush.h"
#include "unzip/zip64_records.h"

namespace {

constexpr uint32_t PAGE_SIZE = 64 * 1024;
constexpr uint32_t RING_BYTES = 32 * PAGE_SIZE;  // one lane's; with several, each has
constexpr uint32_t LANE_RING_BYTES = 16 * PAGE_SIZE;
constexpr int PAGE_COUNT = 512;
constexpr int MAX_LANES = 3;
constexpr int64_t NOT_WANTED = INT64_MAX;  // wanted_from once nothing more is wanted
constexpr uint32_t ZIP_EXTRA_MAX = 0xFFFF;

struct Page {
    int64_t member;  // the central entry it belongs to
    uint64_t at;     // where its bytes begin in the ring's stream of bytes
    uint32_t length;
    bool last;       // the member's last page; the results hold
    bool decoded;    // false: the worker has no data for the member
    // Where the worker found the data.
    int64_t data_start;
    uint64_t compressed;
    uint16_t method;
    // Results, on the last page.
    int inflate_result;
    bool overrun;
    uint64_t room;
    bool read_failed;
};

}  // namespace

// One lane; a lone worker's is the only one.
struct DecodeAhead {
    int lane_count;  // the run's record holds the first of lane_count lanes
    int lane;
    uint32_t ring_bytes;
    Worker* worker;
    ArchiveInput input;      // the worker's reader for member data, with its decoder
    MemberDecoder decoder;
    bool read_failed;        // a read of the member being decoded failed
    char local_signature[5];
    char central_signature[5];
    ArchiveInput directory;  // and a reader of its own for the central directory, so
                             // that the two readings keep their own buffers
    uint8_t* extra;      // the worker's extra fields
    Page* pages;         // PAGE_COUNT
    uint8_t* ring;       // ring_bytes
    int64_t extra_bytes;
    int64_t directory_start;  // where the central directory begins in the file
    uint64_t entries;
    // The run's member limits (member_extents.cpp), read only: a member the run refuses
    // for its extent is not decoded here either.
    const int64_t* limits;
    int64_t limit_count;
    // Guarded by the worker's lock.
    int head, count;      // published pages: head, head + 1, ... (mod PAGE_COUNT)
    uint64_t published;   // the stream's bytes the published pages end at
    uint64_t released;    // and those the released ones end at: the ring's bytes free
    bool worker_sleeps;   // for room
    int64_t wanted_from;  // the run wants no member below it
    Claims members;       // by the worker as it decides on each, or by the run for a
                          // member the worker has not reached: then it is the run's
    int64_t worker_claimed;  // the last member the worker decodes or decoded
    // The worker's own.
    int tail;             // the page it fills
    uint64_t produced;    // the stream's bytes it wrote
    int64_t current;
};

namespace {

// Data the worker decodes.
struct MemberData {
    int64_t start;
    uint64_t compressed;
    uint16_t method;
    int64_t end;  // archive offset (the bytes in front not counted) its data end at
};

// The worker's reading of a local header at the file position at, as
// process_local_header and resolve_zip64_local read it. False when there is none or its
// values are refused.
bool read_local_fields(DecodeAhead* d, int64_t at, uint8_t* extra, MemberData* m,
                       const CentralValues& central) {
    uint8_t h[LOCAL_HEADER_SIZE];
    if (input_read_at(&d->input, at, h, LOCAL_HEADER_SIZE) != LOCAL_HEADER_SIZE || memcmp(h, d->local_signature, 4) != 0)
        return false;
    LocalHeader l;
    decode_local(&l, h);
    const uint16_t name_length = l.name_length, extra_length = l.extra_length;
    uint64_t uncompressed = l.uncompressed_size, compressed = l.compressed_size;
    if (l.flags & FLAG_SIZES_IN_CENTRAL) compressed = central.compressed;
    const int64_t extra_at = at + LOCAL_HEADER_SIZE + name_length;
    if (extra_length > 0 && input_read_at(&d->input, extra_at, extra, extra_length) != extra_length) return false;
    if (!zip64_extra_values(extra, extra_length, &uncompressed, &compressed, nullptr)) return false;
    m->start = extra_at + extra_length;
    m->compressed = compressed;
    m->method = l.method;
    m->end = (int64_t)central.offset + LOCAL_HEADER_SIZE + name_length + extra_length + (int64_t)compressed;
    return m->method == METHOD_STORED || m->method == METHOD_DEFLATED;
}

// The header is read through the worker's buffer, which mostly holds it already (it
// follows the member before).
bool read_local_header(DecodeAhead* d, const CentralValues& central, MemberData* m) {
    const int64_t at = (int64_t)central.offset + d->extra_bytes;
    return at >= 0 && read_local_fields(d, at, d->extra, m, central);
}

// Worker: waits until the ring has a free page record and room up to the stream's byte
// end; once it has had to wait, until half the ring is free.
void wait_for_room(DecodeAhead* d, uint64_t end) {
    worker_lock(d->worker);
    while (d->count == PAGE_COUNT || end - d->released > d->ring_bytes) {
        d->worker_sleeps = true;
        worker_wait(d->worker);
    }
    d->worker_sleeps = false;
    worker_unlock(d->worker);
}

// Worker: starts the page behind the published ones.
Page* start_page(DecodeAhead* d, const MemberData& m) {
    wait_for_room(d, d->produced);
    Page* page = &d->pages[d->tail];
    page->member = d->current;
    page->at = d->produced;
    page->length = 0;
    page->last = false;
    page->decoded = true;
    page->data_start = m.start;
    page->compressed = m.compressed;
    page->method = m.method;
    return page;
}

void publish_page(DecodeAhead* d) {
    worker_lock(d->worker);
    d->count++;
    d->published = d->produced;
    worker_wake(d->worker);
    worker_unlock(d->worker);
    d->tail = (d->tail + 1) % PAGE_COUNT;
}

bool still_wanted(DecodeAhead* d, int64_t member) {
    worker_lock(d->worker);
    bool wanted = member >= d->wanted_from;
    worker_unlock(d->worker);
    return wanted;
}

uint32_t smallest(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Worker: flush_output's sink. Fills pages, publishing each full one and each that
// reaches the ring's end; a member the run no longer wants gets no more output room,
// so its decoding stops.
void sink_to_pages(MemberDecoder* decoder, const uint8_t* chunk, uint32_t length) {
    DecodeAhead* d = static_cast<DecodeAhead*>(decoder->owner);
    while (length > 0) {
        Page* page = &d->pages[d->tail];
        const uint32_t offset = (uint32_t)(d->produced % d->ring_bytes);
        if (page->length == PAGE_SIZE || (page->length > 0 && offset == 0)) {
            if (!still_wanted(d, d->current)) {
                decoder->inflate.output_room = 0;
                return;
            }
            MemberData m = {page->data_start, page->compressed, page->method, 0};
            publish_page(d);
            page = start_page(d, m);
        }
        const uint32_t take = smallest(smallest(length, PAGE_SIZE - page->length), d->ring_bytes - offset);
        wait_for_room(d, d->produced + take);
        memcpy(d->ring + offset, chunk, take);
        page->length += take;
        d->produced += take;
        chunk += take;
        length -= take;
    }
}

// The run's limit for the member: where its header and data must end, negative when
// it is refused whatever its local header says.
int64_t run_limit(const DecodeAhead* d, int64_t member) {
    return d->limits && member < d->limit_count ? d->limits[member] : INT64_MAX;
}

// Worker: decodes one member into pages, the last carrying the results. A member
// without data it can take, or one the run refuses for where it lies, gets one empty
// page saying so.
void decode_member(DecodeAhead* d, int64_t member, const CentralValues& central) {
    d->current = member;
    MemberData m = {0, 0, 0, 0};
    const int64_t limit = run_limit(d, member);
    bool readable = central.known && limit >= 0 && read_local_header(d, central, &m) && m.end <= limit &&
                    input_seek(&d->input, m.start) == RESULT_OK;
    Page* page = start_page(d, m);
    if (!readable) {
        page->decoded = false;
        page->last = true;
        publish_page(d);
        return;
    }
    input_bound(&d->input, m.compressed);
    d->read_failed = false;
    int result = decode_member_data(&d->decoder, m.method, central.uncompressed);
    page = &d->pages[d->tail];
    page->last = true;
    page->inflate_result = result;
    page->overrun = d->decoder.overrun;
    page->room = d->decoder.short_by;
    page->read_failed = d->read_failed;
    publish_page(d);
}

// Worker, entered: whether to decode the member, claiming it. When the run is writing
// the member the lone worker just decoded, it has caught up and would wait for this
// one: the worker leaves it to the run if it is small enough that the ring holds what
// the worker decodes meanwhile.
bool claim_member(DecodeAhead* d, int64_t member, const CentralValues& central) {
    if (!claim_job(&d->members, member) || member < d->wanted_from) return false;
    const bool caught_up = d->wanted_from == member - 1 && d->worker_claimed == member - 1;
    if (d->lane_count == 1 && caught_up && central.uncompressed <= d->ring_bytes) return false;
    d->worker_claimed = member;
    return true;
}

// The worker's job: its lane's entries of the central directory in order, as far as
// they read.
void decode_directory(void* context) {
    DecodeAhead* d = static_cast<DecodeAhead*>(context);
    int64_t position = d->directory_start;
    for (uint64_t member = 0; member < d->entries; member++) {
        CentralValues central;
        if (!read_central_values(&d->directory, d->central_signature, position, d->extra, &central)) break;
        position = central.next;
        if (member % (uint64_t)d->lane_count != (uint64_t)d->lane) continue;
        worker_lock(d->worker);
        const bool done = d->wanted_from == NOT_WANTED;
        const bool claimed = !done && claim_member(d, (int64_t)member, central);
        worker_unlock(d->worker);
        if (done) break;
        if (claimed) decode_member(d, (int64_t)member, central);
    }
}

// Run, entered: releases the front page, waking a worker that waits for room once half
// the ring is free.
void drop_front(DecodeAhead* d) {
    const Page* page = &d->pages[d->head];
    d->released = page->at + page->length;
    d->head = (d->head + 1) % PAGE_COUNT;
    d->count--;
    if (d->worker_sleeps && d->count <= PAGE_COUNT / 2 && d->published - d->released <= d->ring_bytes / 2)
        worker_wake(d->worker);
}

// Run, entered: waits until the front page is the member's, dropping pages of members
// before it. Null when the worker will publish none for it: it passed the member by,
// or has not reached it, and then the run claims it.
Page* wait_for_member(DecodeAhead* d, int64_t member) {
    for (;;) {
        while (d->count > 0 && d->pages[d->head].member < member) drop_front(d);
        if (d->count > 0) return d->pages[d->head].member == member ? &d->pages[d->head] : nullptr;
        if (d->worker_claimed != member) {
            claim_job(&d->members, member);  // if the worker has not reached it
            return nullptr;
        }
        worker_wait(d->worker);
    }
}

bool same_data(const Page* page, const UnzipGlobals* G, int64_t data_start) {
    return page->decoded && page->data_start == data_start &&
           page->compressed == G->local_header.compressed_size && page->method == G->local_header.method;
}

// Run: writes the member's pages from the first, already at the front, to its last,
// folding them into the member's CRC; returns the last, still held.
Page* write_pages(UnzipGlobals* G, DecodeAhead* d, Page* page) {
    for (;;) {
        const uint8_t* data = d->ring + page->at % d->ring_bytes;
        G->member_crc = crc32_update(G->member_crc, data, page->length);
        if (!G->write_failed && page->length > 0) {
            write_member_bytes(G, data, page->length);
            if (G->write_failed) {  // the rest of the member is not wanted
                worker_lock(d->worker);
                d->wanted_from = page->member + 1;
                worker_unlock(d->worker);
            }
        }
        if (page->last) return page;
        worker_lock(d->worker);
        drop_front(d);
        while (d->count == 0) worker_wait(d->worker);
        page = &d->pages[d->head];
        worker_unlock(d->worker);
    }
}

void stop_worker(DecodeAhead* d) {
    worker_lock(d->worker);
    d->wanted_from = NOT_WANTED;
    while (d->count > 0) drop_front(d);
    worker_wake(d->worker);
    worker_unlock(d->worker);
    worker_finish(d->worker);
}

// Lets go of what a lane holds; a job its worker ran must be finished.
void release_lane(DecodeAhead* d) {
    release_member_decoder(&d->decoder);
    input_release(&d->input);
    input_release(&d->directory);
    worker_stop(d->worker);
    free(d->extra);
    free(d->pages);
    free(d->ring);
}

void release(DecodeAhead* lanes, int count) {
    for (int i = 0; i < count; i++) release_lane(&lanes[i]);
    free(lanes);
}

// Worker: a read of the member's data failed; the run reports it when it gets there.
void note_read_failed(MemberDecoder* decoder) { static_cast<DecodeAhead*>(decoder->owner)->read_failed = true; }

// The worker's readers (one for member data, one for the central directory, each on
// the file the run holds) and its member decoder; false when they cannot be had.
bool set_up_readers(const UnzipGlobals* G, DecodeAhead* d) {
    memcpy(d->local_signature, G->local_signature, sizeof d->local_signature);
    memcpy(d->central_signature, G->central_signature, sizeof d->central_signature);
    d->decoder.input = &d->input;
    d->decoder.owner = d;
    d->decoder.sink = sink_to_pages;
    d->decoder.read_failed = note_read_failed;
    return input_set_up(&d->input, G->view) && input_open(&d->input) && input_set_up(&d->directory, G->view) &&
           input_open(&d->directory);
}

// A worker for each processor beside the run's, MAX_LANES at most.
int lanes_wanted() {
    const int others = processors_available() - 1;
    return others < 1 ? 1 : others > MAX_LANES ? MAX_LANES : others;
}

// Gives a lane whose worker started what it works with; false when there is no room.
bool make_lane(const UnzipGlobals* G, DecodeAhead* d, uint32_t ring_bytes) {
    d->ring_bytes = ring_bytes;
    const bool readers = set_up_readers(G, d);
    d->pages = static_cast<Page*>(malloc(PAGE_COUNT * sizeof(Page)));
    d->ring = static_cast<uint8_t*>(malloc(ring_bytes));
    d->extra = static_cast<uint8_t*>(malloc(ZIP_EXTRA_MAX));
    if (!readers || !d->pages || !d->ring || !d->extra) return false;
    d->extra_bytes = G->extra_bytes;
    d->directory_start = (int64_t)G->end_record.central_offset + G->extra_bytes;
    d->entries = G->end_record.total_entries;
    d->limits = G->member_limits;
    d->limit_count = G->member_limit_count;
    d->members = Claims{0};
    d->worker_claimed = -1;
    return true;
}

}  // namespace

void decode_ahead_start(UnzipGlobals* G) {
    G->decode_ahead = nullptr;
    const int wanted = lanes_wanted();
    DecodeAhead* lanes = static_cast<DecodeAhead*>(calloc((size_t)wanted, sizeof(DecodeAhead)));
    if (!lanes) return;
    int count = 0;
    while (count < wanted && (lanes[count].worker = worker_start()) != nullptr) count++;
    const uint32_t ring_bytes = count > 1 ? LANE_RING_BYTES : RING_BYTES;
    bool made = count > 0;
    for (int i = 0; i < count && made; i++) made = make_lane(G, &lanes[i], ring_bytes);
    if (!made) {
        release(lanes, wanted);  // one processor, or no room: the run decodes alone
        return;
    }
    for (int i = 0; i < count; i++) {
        lanes[i].lane_count = count;
        lanes[i].lane = i;
    }
    G->decode_ahead = lanes;
    for (int i = 0; i < count; i++) worker_post(lanes[i].worker, decode_directory, &lanes[i]);
}

void decode_ahead_stop(UnzipGlobals* G) {
    DecodeAhead* lanes = G->decode_ahead;
    if (!lanes) return;
    const int count = lanes->lane_count;
    for (int i = 0; i < count; i++) stop_worker(&lanes[i]);
    G->decode_ahead = nullptr;
    release(lanes, count);
}

bool take_decoded_member(UnzipGlobals* G, int64_t data_start, int* result) {
    DecodeAhead* lanes = G->decode_ahead;
    if (!lanes) return false;
    const int64_t member = G->current_slot->entry_index;
    DecodeAhead* d = &lanes[member % lanes->lane_count];
    worker_lock(d->worker);
    d->wanted_from = member;
    Page* page = wait_for_member(d, member);
    bool same = page && same_data(page, G, data_start);
    if (!same) d->wanted_from = member + 1;  // what the worker has of it goes
    worker_unlock(d->worker);
    if (!same) return false;

    page = write_pages(G, d, page);
    G->decoder.overrun = page->overrun;
    G->decoder.short_by = page->room;
    *result = page->inflate_result;
    const bool read_failed = page->read_failed;
    worker_lock(d->worker);
    drop_front(d);
    d->wanted_from = member + 1;
    worker_unlock(d->worker);
    if (read_failed) {
        // Where decoding here would have stopped: the member's input ends as
        // lend_member_bytes leaves it, and in the stubs the process ends, the worker first.
        decode_ahead_stop(G);
        tell(G, ABOUT_RUN, "Error reading from ZIP file");
        end_run_fatally(G, report_view_refusal(G->view, EXIT_READ_ERROR));
    }
    return true;
}
