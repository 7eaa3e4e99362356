// The chunks the readers share: loaded (read, checked, decrypted) into a cache of slots
// under one lock, the loading itself outside it; the least recently used slot nobody
// reads from takes the next chunk. The helpers load ahead of each reader that reads
// straight on, a window of an eighth of the cache each, so what they load stays until
// it is read.
#include "sfxfront/chunked_view.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/guard.h"
#include "platform/low_io.h"
#include "platform/worker.h"
#include "sfxfront/wipe.h"

namespace {

constexpr size_t CACHE_BYTES = 4 * 1024 * 1024;
constexpr int MIN_SLOTS = 16;  // more than the readers and helpers at once
constexpr int MAX_SLOTS = 512;
constexpr int MAX_BATCH = 128;  // chunks of a batch of the checking pass
constexpr int MAX_WINDOWS = 16;  // readers the helpers load ahead of; later ones load alone

enum SlotState { EMPTY, LOADING, READY, FAILED };

struct Slot {
    uint64_t index;
    SlotState state;
    int users;      // readers copying from it
    uint64_t used;  // when it was last loaded or read from
    uint8_t* data;
};

struct Helper {
    const ChunkedPayload* payload;
    int fd;
};

}  // namespace

struct ChunkCache {
    Guard* guard;
    const ArchiveView* view;
    uint32_t stride;  // stored bytes of a whole chunk
    int count;
    uint64_t tick;
    // What the helpers load: for each reader going straight on, the chunks from its
    // window's next below its end.
    struct {
        uint64_t next, end;
        bool taken;  // by an open reader
    } windows[MAX_WINDOWS];
    bool closing;
    // Who waits: readers for a slot's load or for a slot to come free (SLOTS), helpers
    // for chunks to load (WORK) or, rarely, a slot to load into (SLOTS as well).
    int waiting[GUARD_CONDITIONS];
    Slot slots[MAX_SLOTS];
    Helper helpers[MAX_VIEW_HELPERS];
    uint8_t* memory;
    size_t memory_size;
};

namespace {

struct ChunkReader {
    ViewReader base;
    int fd;
    int window;     // its place in windows, or -1
    uint64_t last;  // the chunk it read last, or ~0
};

enum LoadResult { LOADED, MISSING, REFUSED };

const ChunkedPayload* payload_of(const ArchiveView* view) {
    return static_cast<const ChunkedPayload*>(view->state);
}

uint32_t stored_length(const ChunkedPayload* p, uint32_t plain) {
    const uint32_t round = p->layout.round;
    return (plain + round - 1) / round * round + p->layout.extra;
}

long long stored_at(const ChunkedPayload* p, uint64_t index, uint32_t stride) {
    return p->layout.body + (long long)(index * stride);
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

LoadResult load_chunk(const ChunkedPayload* p, int fd, uint64_t index, uint8_t* data) {
    const uint32_t plain = chunk_plain_length(p->layout, p->chunks, index);
    const uint32_t stored = stored_length(p, plain);
    if (read_fully(fd, data, stored, stored_at(p, index, p->cache->stride)) < stored) return MISSING;
    return p->opener(p->keys, index, data, plain, true) ? LOADED : REFUSED;
}

// ---- the cache, its lock held -----------------------------------------------------

constexpr int SLOTS = 0, WORK = 1;

void wait(ChunkCache* c, int what) {
    c->waiting[what]++;
    guard_wait(c->guard, what);
    c->waiting[what]--;
}

void wake(ChunkCache* c, int what) {
    if (c->waiting[what] > 0) guard_wake_all(c->guard, what);
}

Slot* find(ChunkCache* c, uint64_t index) {
    for (int i = 0; i < c->count; i++)
        if (c->slots[i].state != EMPTY && c->slots[i].index == index) return &c->slots[i];
    return nullptr;
}

// An empty slot, else the least recently used that nobody reads or loads; null if none.
Slot* victim(ChunkCache* c) {
    Slot* best = nullptr;
    for (int i = 0; i < c->count; i++) {
        Slot* s = &c->slots[i];
        if (s->state == EMPTY) return s;
        if (s->state != LOADING && s->users == 0 && (!best || s->used < best->used)) best = s;
    }
    return best;
}

// Loads chunk index into slot s, claimed for it; the lock is given up meanwhile.
LoadResult fill(const ChunkedPayload* p, ChunkCache* c, Slot* s, uint64_t index, int fd) {

    s->index = index;
    s->state = LOADING;
    guard_unlock(c->guard);
    const LoadResult result = load_chunk(p, fd, index, s->data);
    if (result == REFUSED) refuse_view_bytes(c->view, p->refusal, p->refusal_status);
    guard_lock(c->guard);
    s->state = result == LOADED ? READY : FAILED;
    s->used = ++c->tick;
    wake(c, SLOTS);
    return result;
}

// ---- readers ------------------------------------------------------------------------

// The slot holding chunk index, read from until release; null when it cannot be had.
Slot* acquire(ChunkReader* r, uint64_t index) {
    const ChunkedPayload* p = payload_of(r->base.view);
    ChunkCache* c = p->cache;
    guard_lock(c->guard);
    Slot* s;
    for (;;) {
        s = find(c, index);
        if (s && s->state == READY) {
            s->users++;
            s->used = ++c->tick;
            break;
        }
        if (s && s->state == FAILED) {
            s = nullptr;
            break;
        }
        if (!s && (s = victim(c))) {
            s->users = 1;
            if (fill(p, c, s, index, r->fd) == LOADED) break;
            s->users = 0;
            s = nullptr;
            break;
        }
        wait(c, SLOTS);  // it is being loaded, or every slot is in use
    }
    guard_unlock(c->guard);
    return s;
}

void release(ChunkCache* c, Slot* s) {
    guard_lock(c->guard);
    if (--s->users == 0) wake(c, SLOTS);
    guard_unlock(c->guard);
}

// A reader went on to the next chunk: the helpers are to load the ones after it, an
// eighth of the cache, so that several readers' windows and what each still reads fit.
void read_ahead_from(ChunkCache* c, int window, uint64_t first) {
    const uint64_t end = first + (uint64_t)c->count / 8;
    guard_lock(c->guard);
    auto& w = c->windows[window];
    if (w.next < first || w.next > end) w.next = first;
    w.end = end;
    if (w.next < w.end) wake(c, WORK);
    guard_unlock(c->guard);
}

// The lowest chunk any window still wants, taken from it; false when none wants one.
bool next_wanted(ChunkCache* c, uint64_t chunks, uint64_t* index) {
    int best = -1;
    for (int i = 0; i < MAX_WINDOWS; i++) {
        auto& w = c->windows[i];
        if (w.next < w.end && w.next < chunks && (best < 0 || w.next < c->windows[best].next)) best = i;
    }
    if (best < 0) return false;
    *index = c->windows[best].next++;
    return true;
}

ViewReader* open_reader(const ArchiveView* view) {
    ChunkReader* r = static_cast<ChunkReader*>(malloc(sizeof(ChunkReader)));
    if (!r) return nullptr;
    r->base.view = view;
    r->last = ~(uint64_t)0;
    r->fd = reopen_view_file(view);
    if (r->fd < 0) {
        free(r);
        return nullptr;
    }
    ChunkCache* c = payload_of(view)->cache;
    guard_lock(c->guard);
    r->window = -1;
    for (int i = 0; i < MAX_WINDOWS && r->window < 0; i++)
        if (!c->windows[i].taken) r->window = i;
    if (r->window >= 0) c->windows[r->window] = {0, 0, true};
    guard_unlock(c->guard);
    return &r->base;
}

int read_chunks(ViewReader* base, void* buffer, unsigned count, long long position) {
    ChunkReader* r = reinterpret_cast<ChunkReader*>(base);
    const ChunkedPayload* p = payload_of(base->view);
    const uint32_t size = p->layout.chunk_size;
    uint8_t* to = static_cast<uint8_t*>(buffer);
    unsigned done = 0;
    if (position < 0) return -1;
    while (done < count && position < base->view->size) {
        const uint64_t index = (uint64_t)position / size;
        if (p->helper_count > 0 && r->window >= 0 && index == r->last + 1)
            read_ahead_from(p->cache, r->window, index + 1);
        r->last = index;
        Slot* slot = acquire(r, index);
        if (!slot) return done > 0 ? (int)done : -1;
        const uint32_t offset = (uint32_t)((uint64_t)position % size);
        uint32_t take = chunk_plain_length(p->layout, p->chunks, index) - offset;
        if (take > count - done) take = count - done;
        memcpy(to + done, slot->data + offset, take);
        release(p->cache, slot);
        done += take;
        position += take;
    }
    return (int)done;
}

void close_reader(ViewReader* base) {
    ChunkReader* r = reinterpret_cast<ChunkReader*>(base);
    if (r->window >= 0) {
        ChunkCache* c = payload_of(base->view)->cache;
        guard_lock(c->guard);
        c->windows[r->window] = {0, 0, false};  // what it wanted ahead is wanted no more
        guard_unlock(c->guard);
    }
    sfx_close(r->fd);
    free(r);
}

const ViewKind CHUNKED_VIEW = {open_reader, read_chunks, close_reader};

// ---- helpers ------------------------------------------------------------------------

// A helper's job until the view closes: the chunks wanted ahead, one at a time.
void load_ahead(void* context) {
    Helper* h = static_cast<Helper*>(context);
    const ChunkedPayload* p = h->payload;
    ChunkCache* c = p->cache;
    guard_lock(c->guard);
    while (!c->closing) {
        uint64_t index;
        if (!next_wanted(c, p->chunks, &index)) {
            wait(c, WORK);
            continue;
        }
        if (find(c, index)) continue;
        Slot* s = victim(c);
        if (!s) {  // every slot in use: this one is left to its reader
            wait(c, SLOTS);
            continue;
        }
        fill(p, c, s, index, h->fd);
    }
    guard_unlock(c->guard);
}

// ---- the checking pass --------------------------------------------------------------

// One batch of the pass: count chunks from first, stored back to back at data. The
// helpers check one batch while this thread reads the next into the other half of the
// cache's memory.
struct Batch {
    const ChunkedPayload* payload;
    uint8_t* data;
    uint32_t stride;
    uint64_t first;
    int count;   // chunks read whole
    int wanted;  // chunks asked for
    std::atomic<int> next;
    int sharing;
    bool intact[MAX_BATCH];
};

// One pass a run; at file scope, where it needs no guard of the C++ run-time library.
Batch check_batches[2];

void check_claimed(void* context) {
    Batch* b = static_cast<Batch*>(context);
    const ChunkedPayload* p = b->payload;
    for (int i; (i = b->next.fetch_add(1, std::memory_order_relaxed)) < b->count;) {
        const uint64_t index = b->first + (uint64_t)i;
        const uint32_t length = chunk_plain_length(p->layout, p->chunks, index);
        b->intact[i] = p->opener(p->keys, index, b->data + (size_t)i * b->stride, length, false);
    }
}

void read_batch(Batch* b, int fd, uint64_t first, int per_batch) {
    const ChunkedPayload* p = b->payload;
    b->first = first;
    b->wanted = (uint64_t)per_batch < p->chunks - first ? per_batch : (int)(p->chunks - first);
    const uint64_t last = first + (uint64_t)b->wanted - 1;
    const size_t bytes = (size_t)(b->wanted - 1) * b->stride +
                         stored_length(p, chunk_plain_length(p->layout, p->chunks, last));
    const size_t got = read_fully(fd, b->data, bytes, stored_at(p, first, b->stride));
    b->count = got < bytes ? (int)(got / b->stride) : b->wanted;  // those read whole
}

void begin_checking(Batch* b) {
    const ChunkedPayload* p = b->payload;
    b->next.store(0, std::memory_order_relaxed);  // worker_post publishes it
    b->sharing = 0;
    while (b->sharing < p->helper_count && b->sharing + 1 < b->count)
        worker_post(p->helpers[b->sharing++], check_claimed, b);
}

// The chunks of the batch that were read whole and hold, from its first on.
int end_checking(Batch* b) {
    check_claimed(b);
    for (int i = 0; i < b->sharing; i++) worker_finish(b->payload->helpers[i]);
    int intact = 0;
    while (intact < b->count && b->intact[intact]) intact++;
    return intact;
}

}  // namespace

uint32_t chunk_plain_length(const ChunkLayout& layout, uint64_t chunks, uint64_t index) {
    return index + 1 < chunks ? layout.chunk_size : (uint32_t)(layout.plain_size - index * layout.chunk_size);
}

bool open_chunked_view(ArchiveView* view, ChunkedPayload* p, const char* name, int fd, int helpers) {
    const uint32_t stride = p->layout.chunk_size + p->layout.extra;
    p->chunks = p->layout.plain_size == 0 ? 1 : (p->layout.plain_size - 1) / p->layout.chunk_size + 1;
    p->helper_count = 0;
    ChunkCache* c = static_cast<ChunkCache*>(calloc(1, sizeof(ChunkCache)));
    size_t count = CACHE_BYTES / stride;
    if (count < MIN_SLOTS) count = MIN_SLOTS;
    if (count > MAX_SLOTS) count = MAX_SLOTS;
    if (c) {
        c->memory_size = count * stride;
        c->memory = static_cast<uint8_t*>(malloc(c->memory_size));
        c->guard = guard_create();
    }
    if (!c || !c->memory || !c->guard) {
        if (c) guard_destroy(c->guard);
        if (c) free(c->memory);
        free(c);
        return false;
    }
    c->stride = stride;
    c->count = (int)count;
    for (int i = 0; i < c->count; i++) c->slots[i].data = c->memory + (size_t)i * stride;
    p->cache = c;
    const int others = processors_available() - 1;
    while (p->helper_count < helpers && p->helper_count < others && p->helper_count < MAX_VIEW_HELPERS &&
           (p->helpers[p->helper_count] = worker_start()))
        p->helper_count++;
    *view = ArchiveView{&CHUNKED_VIEW, name, (long long)p->layout.plain_size, fd, 0, p, nullptr, 0, false, false};
    c->view = view;
    return true;
}

void keep_view_helpers(ChunkedPayload* p, int count) {
    while (p->helper_count > count) worker_stop(p->helpers[--p->helper_count]);
    ChunkCache* c = p->cache;
    for (int i = 0; i < p->helper_count; i++) {
        c->helpers[i] = Helper{p, reopen_view_file(c->view)};
        if (c->helpers[i].fd < 0) {  // this one and the rest go
            while (p->helper_count > i) worker_stop(p->helpers[--p->helper_count]);
            break;
        }
    }
    for (int i = 0; i < p->helper_count; i++) worker_post(p->helpers[i], load_ahead, &c->helpers[i]);
}

void close_chunked_view(ChunkedPayload* p) {
    ChunkCache* c = p->cache;
    if (!c) return;
    guard_lock(c->guard);
    c->closing = true;
    guard_wake_all(c->guard, WORK);
    guard_wake_all(c->guard, SLOTS);
    guard_unlock(c->guard);
    while (p->helper_count > 0) {
        Worker* helper = p->helpers[--p->helper_count];
        worker_finish(helper);
        worker_stop(helper);
        if (c->helpers[p->helper_count].payload) sfx_close(c->helpers[p->helper_count].fd);
    }
    wipe_secret(c->memory, c->memory_size);  // plain archive bytes
    free(c->memory);
    guard_destroy(c->guard);
    free(c);
    p->cache = nullptr;
}

// Before any reader: the cache's memory holds the batches.
bool check_every_chunk(const ArchiveView* view, void (*checked)(uint32_t length)) {
    const ChunkedPayload* p = payload_of(view);
    ChunkCache* c = p->cache;
    const int fd = reopen_view_file(view);
    if (fd < 0) return false;
    int per_batch = c->count / 2 < MAX_BATCH ? c->count / 2 : MAX_BATCH;
    for (int i = 0; i < 2; i++) {
        check_batches[i].payload = p;
        check_batches[i].stride = c->stride;
        check_batches[i].data = c->memory + (size_t)i * (size_t)per_batch * c->stride;
    }
    Batch* now = &check_batches[0];
    Batch* next = &check_batches[1];
    read_batch(now, fd, 0, per_batch);
    bool whole = true;
    for (;;) {
        begin_checking(now);
        const uint64_t after = now->first + (uint64_t)now->wanted;
        const bool more = now->count == now->wanted && after < p->chunks;
        if (more) read_batch(next, fd, after, per_batch);
        const int intact = end_checking(now);
        for (int i = 0; i < intact; i++) checked(chunk_plain_length(p->layout, p->chunks, now->first + (uint64_t)i));
        whole = intact == now->wanted;
        if (!whole || !more) break;
        Batch* done = now;
        now = next;
        next = done;
    }
    sfx_close(fd);
    return whole;
}
