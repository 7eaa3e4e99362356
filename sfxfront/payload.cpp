#include "sfxfront/payload.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "platform/low_io.h"
#include "platform/private_files.h"
#include "platform/worker.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload_body.h"
#include "sfxfront/payload_format.h"
#include "sfxfront/sealed_payload.h"
#include "sfxfront/temporary_archive.h"
#include "sfxfront/twofish.h"
#include "sfxfront/wipe.h"

namespace {

// The body moves in chunks of whole blocks: one read, one decryption, one write each.
// Within a chunk, the blocks are decrypted in pieces that this thread and, where there
// are other processors, up to MAX_HELPERS workers claim in turn, so none waits on another.
constexpr uint32_t CHUNK_BLOCKS = 32768;  // 512 KiB
constexpr uint32_t PIECE_BLOCKS = 1024;  // 16 KiB
constexpr int MAX_HELPERS = 3;
// A stub built size first decrypts this format on its own thread: the sealed payload is
// the one made for speed there.
#ifdef SFX_SIZE_FIRST
constexpr bool SHARE_DECRYPTION = false;
#else
constexpr bool SHARE_DECRYPTION = true;
#endif

uint32_t read_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A dot whenever more than 2.5% of the plain size (the threshold, in bytes) has been read
// since the previous one, counted for each block but the last: every `period` blocks.
struct Progress {
    uint32_t period;
    uint32_t since;  // blocks counted since the last dot
};

Progress start_progress(uint32_t plain_size) {
    uint32_t threshold = (uint32_t)(plain_size * 0.025);
    return {threshold / PAYLOAD_BLOCK_SIZE + 1, 0};
}

void count_blocks(Progress* progress, uint32_t blocks) {
    progress->since += blocks;
    for (; progress->since >= progress->period; progress->since -= progress->period) printf(".");
}

// The blocks of one chunk, claimed a piece at a time by whichever thread comes first.
struct SharedChunk {
    const keyInstance* key;
    uint8_t* data;
    uint32_t blocks;
    std::atomic<uint32_t> next;  // first block of the next unclaimed piece
    int sharing;                 // helpers posted to it
};

void decrypt_claimed_pieces(void* context) {
    SharedChunk* chunk = static_cast<SharedChunk*>(context);
    for (;;) {
        uint32_t first = chunk->next.fetch_add(PIECE_BLOCKS, std::memory_order_relaxed);
        if (first >= chunk->blocks) return;
        uint32_t count = chunk->blocks - first < PIECE_BLOCKS ? chunk->blocks - first : PIECE_BLOCKS;
        decrypt_blocks(chunk->key, chunk->data + (size_t)first * PAYLOAD_BLOCK_SIZE, count);
    }
}

// What the body's chunks share. With helpers, a chunk is read and written while the
// helpers decrypt the next, in the other buffer; alone, one buffer does.
struct Body {
    FILE* own;
    FILE* archive;
    const char* archive_name;
    uint32_t plain_size;
    uint32_t blocks;  // ceil(plain_size / 16)
    Progress progress;
    Worker* helpers[MAX_HELPERS];  // none: this thread decrypts alone
    void (*written)(uint32_t bytes);
    SharedChunk chunks[2];
};

// One chunk as read: its first block, the blocks wanted and those read whole.
struct ChunkRead {
    uint32_t first, wanted, whole;
};

ChunkRead read_chunk(Body* body, uint32_t first, uint8_t* data) {
    uint32_t wanted = body->blocks - first < CHUNK_BLOCKS ? body->blocks - first : CHUNK_BLOCKS;
    size_t bytes = stream_read(data, (size_t)wanted * PAYLOAD_BLOCK_SIZE, body->own);
    return {first, wanted, (uint32_t)(bytes / PAYLOAD_BLOCK_SIZE)};
}

// Hands the chunk's blocks to the helpers; a helper beyond the pieces would find none.
void begin_decrypting(Body* body, SharedChunk* chunk, uint32_t blocks) {
    chunk->blocks = blocks;
    chunk->next.store(0, std::memory_order_relaxed);  // worker_post publishes it
    chunk->sharing = 0;
    while (chunk->sharing < MAX_HELPERS && body->helpers[chunk->sharing] &&
           (uint32_t)(chunk->sharing + 1) * PIECE_BLOCKS < blocks)
        worker_post(body->helpers[chunk->sharing++], decrypt_claimed_pieces, chunk);
}

// Decrypts what the helpers left of the chunk and waits for theirs.
void end_decrypting(Body* body, SharedChunk* chunk) {
    decrypt_claimed_pieces(chunk);
    for (int i = 0; i < chunk->sharing; i++) worker_finish(body->helpers[i]);
}

// Writes the decrypted chunk with the dots of its blocks. Every block but the body's
// last is counted for the dots; of the last, only the plain size's remainder is
// written. A body that ends early is a block that cannot be decrypted, reported after
// the whole blocks before it were written. 0, or the failure's result after its message
// and key wait.
int write_chunk(Body* body, const ChunkRead& r, const uint8_t* data) {
    bool holds_last = r.first + r.whole == body->blocks;
    uint32_t counted = holds_last ? r.whole - 1 : r.whole;
    size_t length = (size_t)counted * PAYLOAD_BLOCK_SIZE;
    if (holds_last) length += ((size_t)body->plain_size - 1) % PAYLOAD_BLOCK_SIZE + 1;
    size_t written = stream_write(data, length, body->archive);
    if (written < length) {
        // The dot of the block that failed was counted before its write; the last
        // block has none.
        uint32_t reached = (uint32_t)(written / PAYLOAD_BLOCK_SIZE) + 1;
        count_blocks(&body->progress, reached < counted ? reached : counted);
        return fail_to_write(body->archive_name);
    }
    count_blocks(&body->progress, counted);
    if (body->written) body->written((uint32_t)((size_t)r.first * PAYLOAD_BLOCK_SIZE + length));
    if (r.whole < r.wanted) return fail_payload("\nCan't decrypt block", PAYLOAD_CIPHER_ERROR);
    return PAYLOAD_OK;
}

bool more_after(const Body* body, const ChunkRead& r) {
    return r.whole == r.wanted && r.first + r.whole < body->blocks;
}

// Each chunk in turn: read, decrypted (the helpers sharing it), written.
int move_one_at_a_time(Body* body) {
    SharedChunk* chunk = &body->chunks[0];
    for (uint32_t first = 0;;) {
        ChunkRead r = read_chunk(body, first, chunk->data);
        begin_decrypting(body, chunk, r.whole);
        end_decrypting(body, chunk);
        int result = write_chunk(body, r, chunk->data);
        if (result != PAYLOAD_OK || !more_after(body, r)) return result;
        first += r.whole;
    }
}

// The next chunk is read and handed to the helpers before this one is written, so its
// decryption goes on meanwhile. What reaches the archive and the console, and in what
// order, is as one at a time.
int move_overlapped(Body* body) {
    int at = 0;
    ChunkRead r = read_chunk(body, 0, body->chunks[at].data);
    begin_decrypting(body, &body->chunks[at], r.whole);
    for (;;) {
        const bool more = more_after(body, r);
        ChunkRead next = {};
        if (more) next = read_chunk(body, r.first + r.whole, body->chunks[1 - at].data);
        end_decrypting(body, &body->chunks[at]);
        if (more) begin_decrypting(body, &body->chunks[1 - at], next.whole);
        int result = write_chunk(body, r, body->chunks[at].data);
        if (result != PAYLOAD_OK || !more) {
            if (more) end_decrypting(body, &body->chunks[1 - at]);
            return result;
        }
        r = next;
        at = 1 - at;
    }
}

}  // namespace

int open_payload(const char* own_path, char* archive_name, const char* password,
                 long payload_offset, OpenPayload* p) {
    uint8_t header[PAYLOAD_HEADER_SIZE];
    FILE* own = open_payload_header(own_path, payload_offset, header);
    if (!own) return PAYLOAD_FILE_ERROR;

    // The header's encrypted part is chained from a zero value. Once the key is made,
    // nothing of the decryption can fail.
    int result = PAYLOAD_OK;
    if (password_key(&p->key, password) != TWOFISH_TRUE) {
        result = fail_payload("\nCan't generate decription key for this password", PAYLOAD_CIPHER_ERROR);
    } else {
        decrypt_chained_blocks(&p->key, header, PAYLOAD_ENCRYPTED_HEADER_SIZE / PAYLOAD_BLOCK_SIZE);
        if (strcmp(reinterpret_cast<const char*>(header), payload_signature) != 0)
            result = fail_payload("\nPassword is incorrect", PAYLOAD_WRONG_PASSWORD);
    }
    p->plain_size = read_le32(header + PAYLOAD_SIZE_FIELD);
    wipe_secret(header, sizeof header);
    if (result != PAYLOAD_OK) {
        wipe_secret(&p->key, sizeof p->key);
        fclose(own);
        return result;
    }

    FILE* archive = nullptr;
    if (fseek(own, payload_offset + PAYLOAD_HEADER_SIZE, SEEK_SET) != 0 ||
        !(archive = create_temporary_archive(archive_name))) {
        fclose(own);
        printf("\nCan't create %s for writing", archive_name);
        wait_for_key();
        wipe_secret(&p->key, sizeof p->key);
        return PAYLOAD_FILE_ERROR;
    }
    setvbuf(archive, nullptr, _IONBF, 0);  // before any output
    p->own = own;
    p->archive = archive;
    p->archive_name = archive_name;
    p->body_end = payload_offset + PAYLOAD_HEADER_SIZE +
                  ((long long)p->plain_size + PAYLOAD_BLOCK_SIZE - 1) / PAYLOAD_BLOCK_SIZE * PAYLOAD_BLOCK_SIZE;
    return PAYLOAD_OK;
}

int decrypt_body(OpenPayload* p, bool alone, void (*written)(uint32_t bytes)) {
    uint8_t (*buffers)[CHUNK_BLOCKS * PAYLOAD_BLOCK_SIZE] =
        reinterpret_cast<uint8_t (*)[CHUNK_BLOCKS * PAYLOAD_BLOCK_SIZE]>(payload_buffer);
    printf("\n");
    if (p->plain_size == 0) return PAYLOAD_OK;  // nothing to write
    Body body = {p->own, p->archive, p->archive_name, p->plain_size,
                 (p->plain_size - 1) / PAYLOAD_BLOCK_SIZE + 1, start_progress(p->plain_size),
                 {}, written, {}};
    for (int i = 0; i < 2; i++) {
        body.chunks[i].key = &p->key;
        body.chunks[i].data = buffers[i];
    }
    const int others = processors_available() - 1;
    for (int i = 0; SHARE_DECRYPTION && !alone && body.blocks > PIECE_BLOCKS && i < MAX_HELPERS && i < others; i++)
        if (!(body.helpers[i] = worker_start())) break;
    const bool overlapped = body.helpers[0] && body.blocks > CHUNK_BLOCKS;
    int result = overlapped ? move_overlapped(&body) : move_one_at_a_time(&body);
    for (Worker* helper : body.helpers) worker_stop(helper);
    size_t used = (size_t)(body.blocks < CHUNK_BLOCKS ? body.blocks : CHUNK_BLOCKS);
    wipe_secret(buffers[0], used * PAYLOAD_BLOCK_SIZE);  // plain archive bytes
    if (overlapped) wipe_secret(buffers[1], used * PAYLOAD_BLOCK_SIZE);
    return result;
}

int close_payload(OpenPayload* p, int result) {
    wipe_secret(&p->key, sizeof p->key);
    fclose(p->own);
    // Closing can still report a write that failed late (a share's quota, say).
    if (fclose(p->archive) != 0 && result == PAYLOAD_OK) result = fail_to_write(p->archive_name);
    return result;
}

int decrypt_payload(const char* own_path, char* archive_name, const char* password,
                    long payload_offset) {
    if (payload_is_sealed(own_path, payload_offset))
        return decrypt_sealed_payload(own_path, archive_name, password, payload_offset);
    OpenPayload payload;
    int result = open_payload(own_path, archive_name, password, payload_offset, &payload);
    if (result != PAYLOAD_OK) return result;
    result = close_payload(&payload, decrypt_body(&payload, false, nullptr));
    // A partial archive is never extracted: whatever failed, it goes.
    if (result != PAYLOAD_OK) remove_private_files();
    return result;
}
