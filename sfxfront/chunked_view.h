// The view of an encrypted payload (archive_view.h): the archive's bytes made from the
// own file's stored chunks as readers need them, in memory only. The readers share one
// cache of chunks, so a chunk that several read (a zip's lanes and its run, a cabinet's
// handles) is loaded once while it stays; a chunk is loaded (read, checked, decrypted)
// by the reader that first needs it, and the view's helpers load the chunks after the
// ones read straight on before they are asked for. A chunk that fails its check is
// refused, never shown.
#pragma once

#include <stdint.h>

#include "view/archive_view.h"

struct Worker;
struct ChunkCache;

// How a format stores its chunks: chunk i's plain bytes (chunk_size, the last one the
// rest of plain_size) are stored at body + i * (chunk_size + extra), rounded up to a
// multiple of `round`, followed by `extra` bytes of their own (a tag).
struct ChunkLayout {
    long long body;  // where the first chunk is stored in the own file
    uint32_t chunk_size;
    uint32_t round;
    uint32_t extra;
    uint64_t plain_size;
};

// Turns chunk index's stored bytes into its plain bytes in place (decrypt), or only
// checks them (!decrypt); false when they fail the format's check.
typedef bool (*ChunkOpener)(const void* keys, uint64_t index, uint8_t* stored, uint32_t length, bool decrypt);

constexpr int MAX_VIEW_HELPERS = 7;

// What a chunked view holds; its maker keeps it for the view's life.
struct ChunkedPayload {
    ChunkLayout layout;
    uint64_t chunks;  // at least 1
    ChunkOpener opener;
    const void* keys;
    const char* refusal;  // the line a chunk failing its check gives
    int refusal_status;
    Worker* helpers[MAX_VIEW_HELPERS];
    int helper_count;
    ChunkCache* cache;
};

// Sets payload up (its layout, opener, keys and refusal given) and view to show it,
// named name, reading fd; starts up to helpers workers. False when the cache's memory
// cannot be had (nothing is left held then).
bool open_chunked_view(ArchiveView* view, ChunkedPayload* payload, const char* name, int fd, int helpers);

// Keeps the first count helpers, stopping the rest, and sets them loading ahead of the
// readers. Before it, check_every_chunk may use them all.
void keep_view_helpers(ChunkedPayload* payload, int count);

// Stops the helpers and wipes and frees the cache. The caller wipes the keys.
void close_chunked_view(ChunkedPayload* payload);

uint32_t chunk_plain_length(const ChunkLayout& layout, uint64_t chunks, uint64_t index);

// Checks every chunk in order, a batch at a time with the helpers, calling checked with
// each chunk's plain length as it passes. False at the first that is missing or fails,
// after the chunks before it were counted.
bool check_every_chunk(const ArchiveView* view, void (*checked)(uint32_t length));
