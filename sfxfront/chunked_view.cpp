// A reader's chunks: loaded (read, checked, decrypted) as reads need them, kept until
// others take their place, wiped when the reader closes.
#include "sfxfront/chunked_view.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/low_io.h"
#include "platform/worker.h"
#include "sfxfront/wipe.h"

namespace {

// Reading straight on, each batch is twice the one before, up to about 1 MiB: a lane
// that reads one small member loads no more than that member's chunks.
constexpr uint32_t BATCH_BYTES = 1024 * 1024;
constexpr int MAX_BATCH = 64;  // chunks of the smallest size
constexpr int SINGLES = 2;

struct Slot {
    uint64_t index;
    uint32_t length;  // plain bytes; 0: holds no chunk
    uint8_t* data;
};

struct ChunkReader {
    ViewReader base;
    int fd;
    const ChunkedPayload* payload;
    uint32_t stride;  // stored bytes of a whole chunk
    int most;         // chunks a batch may hold
    int batch;        // chunks the batch holds now
    int next_single;
    Slot slots[MAX_BATCH + SINGLES];  // the batch's, then the singles
    uint8_t* memory;
    size_t memory_size;
};

// One load: count chunks from first, stored back to back at data.
struct Load {
    const ChunkedPayload* payload;
    uint8_t* data;
    uint32_t stride;
    uint64_t first;
    int count;
    bool decrypt;
    std::atomic<int> next;
    bool intact[MAX_BATCH];
};

const ChunkedPayload* payload_of(const ArchiveView* view) {
    return static_cast<const ChunkedPayload*>(view->state);
}

uint32_t stored_length(const ChunkedPayload* p, uint32_t plain) {
    const uint32_t round = p->layout.round;
    return (plain + round - 1) / round * round + p->layout.extra;
}

void open_claimed(void* context) {
    Load* load = static_cast<Load*>(context);
    const ChunkedPayload* p = load->payload;
    for (int i; (i = load->next.fetch_add(1, std::memory_order_relaxed)) < load->count;) {
        const uint64_t index = load->first + (uint64_t)i;
        const uint32_t length = chunk_plain_length(p->layout, p->chunks, index);
        load->intact[i] = p->opener(p->keys, index, load->data + (size_t)i * load->stride, length, load->decrypt);
    }
}

// Reads bytes of the own file at position, as many as it gives.
size_t read_fully(int fd, uint8_t* to, size_t bytes, long long position) {
    size_t done = 0;
    while (done < bytes) {
        unsigned want = bytes - done > 0x40000000 ? 0x40000000 : (unsigned)(bytes - done);
        int got = read_at(fd, to + done, want, position + (long long)done);
        if (got <= 0) break;
        done += (size_t)got;
    }
    return done;
}

// Loads the chunks of a load, the helpers sharing the work when they are free. The
// chunks that were read whole and hold, from the first on.
int run_load(Load* load, int fd) {
    const ChunkedPayload* p = load->payload;
    size_t bytes = (size_t)(load->count - 1) * load->stride +
                   stored_length(p, chunk_plain_length(p->layout, p->chunks, load->first + load->count - 1));
    long long at = p->layout.body + (long long)(load->first * load->stride);
    size_t got = read_fully(fd, load->data, bytes, at);
    if (got < bytes) load->count = (int)(got / load->stride);  // those read whole
    load->next.store(0, std::memory_order_relaxed);
    ChunkedPayload* shared = const_cast<ChunkedPayload*>(p);
    int sharing = 0;
    if (load->count > 1 && !__atomic_exchange_n(&shared->busy, 1, __ATOMIC_ACQUIRE)) {
        while (sharing < p->helper_count && sharing + 1 < load->count)
            worker_post(p->helpers[sharing++], open_claimed, load);
        open_claimed(load);
        for (int i = 0; i < sharing; i++) worker_finish(p->helpers[i]);
        __atomic_store_n(&shared->busy, 0, __ATOMIC_RELEASE);
    } else {
        open_claimed(load);
    }
    int intact = 0;
    while (intact < load->count && load->intact[intact]) intact++;
    return intact;
}

Slot* find_slot(ChunkReader* r, uint64_t index) {
    for (int i = 0; i < r->batch; i++)
        if (r->slots[i].index == index && r->slots[i].length) return &r->slots[i];
    for (int i = MAX_BATCH; i < MAX_BATCH + SINGLES; i++)
        if (r->slots[i].index == index && r->slots[i].length) return &r->slots[i];
    return nullptr;
}

// Loads count chunks from first into the slots from `at` on; the slot of first, or null
// after refusing the view's bytes when first does not hold, or when it is missing.
Slot* load_into(ChunkReader* r, int at, uint64_t first, int count) {
    const ChunkedPayload* p = r->payload;
    if ((uint64_t)count > p->chunks - first) count = (int)(p->chunks - first);
    static_assert(sizeof(Load) < 4096, "a load's record stays small");
    Load load{p, r->slots[at].data, r->stride, first, count, true, {0}, {}};
    for (int i = 0; i < count; i++) r->slots[at + i].length = 0;
    const int intact = run_load(&load, r->fd);
    for (int i = 0; i < intact; i++) {
        r->slots[at + i].index = first + (uint64_t)i;
        r->slots[at + i].length = chunk_plain_length(p->layout, p->chunks, first + (uint64_t)i);
    }
    if (intact == 0) {
        // Read whole but failing its check: bytes changed since they were checked (or a
        // format with no check of its own never gets here). Missing: a read error.
        if (load.count > 0) refuse_view_bytes(r->base.view, p->refusal, p->refusal_status);
        return nullptr;
    }
    return &r->slots[at];
}

Slot* load(ChunkReader* r, uint64_t index) {
    const bool straight_on = index > 0 && find_slot(r, index - 1);
    if (straight_on && r->most > 1) {
        r->batch = r->batch * 2 > r->most ? r->most : r->batch * 2;
        if (r->batch < 2) r->batch = 2;
        return load_into(r, 0, index, r->batch);
    }
    const int at = MAX_BATCH + r->next_single;
    r->next_single = (r->next_single + 1) % SINGLES;
    return load_into(r, at, index, 1);
}

ViewReader* open_reader(const ArchiveView* view) {
    const ChunkedPayload* p = payload_of(view);
    ChunkReader* r = static_cast<ChunkReader*>(calloc(1, sizeof(ChunkReader)));
    if (!r) return nullptr;
    r->base.view = view;
    r->payload = p;
    r->stride = p->layout.chunk_size + p->layout.extra;
    uint64_t most = BATCH_BYTES / p->layout.chunk_size;
    if (most > MAX_BATCH) most = MAX_BATCH;
    if (most > p->chunks) most = p->chunks;
    r->most = most < 1 ? 1 : (int)most;
    r->memory_size = (size_t)(r->most + SINGLES) * r->stride;
    r->memory = static_cast<uint8_t*>(malloc(r->memory_size));
    r->fd = reopen_view_file(view);
    if (!r->memory || r->fd < 0) {
        if (r->fd >= 0) _close(r->fd);
        free(r->memory);
        free(r);
        return nullptr;
    }
    for (int i = 0; i < r->most; i++) r->slots[i].data = r->memory + (size_t)i * r->stride;
    for (int i = 0; i < SINGLES; i++) r->slots[MAX_BATCH + i].data = r->memory + (size_t)(r->most + i) * r->stride;
    return &r->base;
}

int read_chunks(ViewReader* base, void* buffer, unsigned count, long long position) {
    ChunkReader* r = reinterpret_cast<ChunkReader*>(base);
    const uint32_t size = r->payload->layout.chunk_size;
    uint8_t* to = static_cast<uint8_t*>(buffer);
    unsigned done = 0;
    if (position < 0) return -1;
    while (done < count && position < base->view->size) {
        const uint64_t index = (uint64_t)position / size;
        Slot* slot = find_slot(r, index);
        if (!slot && !(slot = load(r, index))) return done > 0 ? (int)done : -1;
        const uint32_t offset = (uint32_t)((uint64_t)position % size);
        uint32_t take = slot->length - offset;
        if (take > count - done) take = count - done;
        memcpy(to + done, slot->data + offset, take);
        done += take;
        position += take;
    }
    return (int)done;
}

void close_reader(ViewReader* base) {
    ChunkReader* r = reinterpret_cast<ChunkReader*>(base);
    wipe_secret(r->memory, r->memory_size);  // plain archive bytes
    free(r->memory);
    _close(r->fd);
    free(r);
}

const ViewKind CHUNKED_VIEW = {open_reader, read_chunks, close_reader};

}  // namespace

uint32_t chunk_plain_length(const ChunkLayout& layout, uint64_t chunks, uint64_t index) {
    return index + 1 < chunks ? layout.chunk_size : (uint32_t)(layout.plain_size - index * layout.chunk_size);
}

void open_chunked_view(ArchiveView* view, ChunkedPayload* p, const char* name, int fd, int helpers) {
    const uint64_t size = p->layout.chunk_size;
    p->chunks = p->layout.plain_size == 0 ? 1 : (p->layout.plain_size - 1) / size + 1;
    p->helper_count = 0;
    p->busy = 0;
    const int others = processors_available() - 1;
    while (p->helper_count < helpers && p->helper_count < others && p->helper_count < MAX_VIEW_HELPERS &&
           (p->helpers[p->helper_count] = worker_start()))
        p->helper_count++;
    *view = ArchiveView{&CHUNKED_VIEW, name, (long long)p->layout.plain_size, fd, 0, p, nullptr, 0};
}

void keep_view_helpers(ChunkedPayload* p, int count) {
    while (p->helper_count > count) worker_stop(p->helpers[--p->helper_count]);
}

void close_chunked_view(ChunkedPayload* p) { keep_view_helpers(p, 0); }

bool check_every_chunk(const ArchiveView* view, void (*checked)(uint32_t length)) {
    ChunkReader* r = reinterpret_cast<ChunkReader*>(open_reader(view));
    if (!r) return false;
    const ChunkedPayload* p = r->payload;
    bool whole = true;
    for (uint64_t first = 0; whole && first < p->chunks; first += (uint64_t)r->most) {
        Load load{p, r->memory, r->stride, first, r->most, false, {0}, {}};
        if ((uint64_t)load.count > p->chunks - first) load.count = (int)(p->chunks - first);
        const int wanted = load.count;
        const int intact = run_load(&load, r->fd);
        for (int i = 0; i < intact; i++) checked(chunk_plain_length(p->layout, p->chunks, first + (uint64_t)i));
        whole = intact == wanted;
    }
    close_reader(&r->base);
    return whole;
}
