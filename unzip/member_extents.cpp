// Member extents: where each member's local header and data lie, from the central
// directory alone, so that no two members share bytes and none reaches into the
// central directory. One pass over the entries, one sort: O(n log n) for any count.
//
// Only the claimant is refused: the member whose extent reaches into the next member's
// header, into the central directory or past the file's end. The member it reaches
// into has its bytes where its headers say, and comes out; so one damaged size costs
// one member, and of overlapping members (each claiming the next) only the last, which
// claims nothing, comes out. Entries naming one local header are all refused, even
// exact duplicates: no writer makes them, and several names for one member's bytes
// are how an overlapping bomb or a name that differs by reader is made.
//
// Format notes: a member takes at least its local header's fixed 30 bytes and its
// compressed data from its offset on; its name and extra field, whose local lengths
// are known only once the header is read, must still end before the next member
// starts (the walk checks that). A data descriptor after the data is not counted.
#include <stdlib.h>
#include <string.h>

#include "unzip/member_extents.h"
#include "unzip/zip64_records.h"

namespace {

constexpr int64_t OVERLAPS = -1;
constexpr int64_t UNPLACED = -1;  // the start of an entry whose values are unknown

struct Extent {
    int64_t start, end;  // archive offsets, without the bytes in front
    int64_t index;
};

int by_start(const void* a, const void* b) {
    const Extent* x = static_cast<const Extent*>(a);
    const Extent* y = static_cast<const Extent*>(b);
    if (x->start != y->start) return x->start < y->start ? -1 : 1;
    return x->index < y->index ? -1 : x->index > y->index;
}

// Reads the central entry at position and its extent; false at anything but a
// central entry. *next: the position of the entry after it.
bool read_extent(UnzipGlobals* G, int64_t position, uint8_t* extra, Extent* e, int64_t* next) {
    CentralValues v;
    if (!read_central_values(&G->input, G->central_signature, position, extra, &v)) return false;
    *next = v.next;
    if (!v.known) {
        // An entry whose values are out of reach is refused by the walk; it takes nothing.
        e->start = e->end = UNPLACED;
        return true;
    }
    // zip64_extra_values keeps both below 2^62: the sum cannot overflow.
    e->start = (int64_t)v.offset;
    e->end = (int64_t)v.offset + LOCAL_HEADER_SIZE + (int64_t)v.compressed;
    return true;
}

// Grows the extents and the limits to hold at least wanted entries; false when there
// is no room. The arrays grow with the entries read, not with the count the archive
// states.
bool make_room(UnzipGlobals* G, Extent** extents, int64_t* capacity, int64_t wanted) {
    if (wanted <= *capacity) return true;
    int64_t grown = *capacity ? 2 * *capacity : 1024;
    if (grown < wanted) grown = wanted;
    if ((uint64_t)grown > SIZE_MAX / sizeof(Extent)) return false;
    Extent* e = static_cast<Extent*>(realloc(*extents, (size_t)grown * sizeof(Extent)));
    if (e) *extents = e;
    int64_t* l = static_cast<int64_t*>(realloc(G->member_limits, (size_t)grown * sizeof(int64_t)));
    if (l) G->member_limits = l;
    if (!e || !l) return false;
    *capacity = grown;
    return true;
}

// Reads up to count entries' extents from the central directory into *extents; how
// many were read, or -1 when there was no room for them.
int64_t read_extents(UnzipGlobals* G, Extent** extents, int64_t count) {
    uint8_t* extra = static_cast<uint8_t*>(malloc(0xFFFF));
    if (!extra) return -1;
    int64_t position = (int64_t)G->end_record.central_offset + G->extra_bytes;
    int64_t n = 0, capacity = 0;
    Extent e;
    while (n < count && read_extent(G, position, extra, &e, &position)) {
        if (!make_room(G, extents, &capacity, n + 1)) {
            n = -1;
            break;
        }
        e.index = n;
        (*extents)[n++] = e;
    }
    free(extra);
    return n;
}

// Sets each member's limit: where the next member begins, the central directory, or
// the file's end, whichever comes first; OVERLAPS for a member whose extent reaches
// past it, that lies in the central directory, or that shares its local header.
void mark_overlaps(UnzipGlobals* G, Extent* extents, int64_t n) {
    int64_t directory = (int64_t)G->end_record.central_offset;
    int64_t directory_end = directory + (int64_t)G->end_record.central_size;
    int64_t file_end = (int64_t)G->input.length - G->extra_bytes;
    qsort(extents, (size_t)n, sizeof *extents, by_start);
    for (int64_t k = 0; k < n; k++) {
        const Extent& e = extents[k];
        if (e.start == UNPLACED) continue;
        const bool shared =
            (k > 0 && extents[k - 1].start == e.start) || (k + 1 < n && extents[k + 1].start == e.start);
        int64_t limit = k + 1 < n ? extents[k + 1].start : file_end;
        if (e.start < directory && limit > directory) limit = directory;
        if (limit > file_end) limit = file_end;
        const bool in_directory = e.start < directory_end && e.end > directory;
        G->member_limits[e.index] = shared || in_directory || e.end > limit ? OVERLAPS : limit;
    }
}

}  // namespace

bool read_central_values(ArchiveInput* in, const char* signature, int64_t position, uint8_t* extra,
                         CentralValues* v) {
    uint8_t h[CENTRAL_HEADER_SIZE];
    if (input_read_at(in, position, h, CENTRAL_HEADER_SIZE) != CENTRAL_HEADER_SIZE || memcmp(h, signature, 4) != 0)
        return false;
    CentralHeader c;
    decode_central(&c, h);
    v->compressed = c.compressed_size;
    v->uncompressed = c.uncompressed_size;
    v->offset = c.local_header_offset;
    const uint16_t name_length = c.name_length, extra_length = c.extra_length;
    v->next = position + CENTRAL_HEADER_SIZE + name_length + extra_length + c.comment_length;
    v->known = true;
    if (v->compressed == ZIP64_MARK_32 || v->uncompressed == ZIP64_MARK_32 || v->offset == ZIP64_MARK_32) {
        v->known = input_read_at(in, position + CENTRAL_HEADER_SIZE + name_length, extra, extra_length) == extra_length &&
                   zip64_extra_values(extra, extra_length, &v->uncompressed, &v->compressed, &v->offset);
    }
    return true;
}

void survey_member_extents(UnzipGlobals* G) {
    // Every entry takes 46 bytes of the directory: a count beyond that is not believed.
    int64_t count = G->end_record.total_entries;
    int64_t room = ((int64_t)G->input.length + 1) / CENTRAL_HEADER_SIZE;
    if (count > room) count = room;
    free(G->member_limits);
    G->member_limits = nullptr;
    G->member_limit_count = 0;
    Extent* extents = nullptr;
    int64_t n = read_extents(G, &extents, count);
    if (n > 0) {
        for (int64_t k = 0; k < n; k++) G->member_limits[k] = INT64_MAX;
        mark_overlaps(G, extents, n);
        G->member_limit_count = n;
    } else {
        free(G->member_limits);
        G->member_limits = nullptr;
    }
    free(extents);
}

int64_t member_limit(const UnzipGlobals* G) {
    int64_t index = G->current_slot->entry_index;
    if (!G->member_limits || index < 0 || index >= G->member_limit_count) return INT64_MAX;
    return G->member_limits[index];
}
