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

uint32_t read_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int fail(const char* message, int result) {
    printf("%s", message);
    wait_for_key();
    return result;
}

int fail_to_write(const char* archive_name) {
    printf("\nCan't write data to %s", archive_name);
    wait_for_key();
    return PAYLOAD_FILE_ERROR;
}

// The header's encrypted part is chained from a zero value.
bool decrypt_header(cipherInstance* cipher, keyInstance* key, uint8_t* header) {
    const int bits = 8 * PAYLOAD_ENCRYPTED_HEADER_SIZE;
    memset(cipher->iv32, 0, sizeof cipher->iv32);
    return blockDecrypt(cipher, key, header, bits, header) == bits;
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

// What the body's chunks share.
struct Body {
    FILE* own;
    FILE* archive;
    const char* archive_name;
    uint32_t plain_size;
    uint32_t blocks;  // ceil(plain_size / 16)
    Progress progress;
    Worker* helpers[MAX_HELPERS];  // none: this thread decrypts alone
    void (*written)(uint32_t bytes);
    SharedChunk chunk;
};

void decrypt_chunk(Body* body, uint32_t blocks) {
    body->chunk.blocks = blocks;
    body->chunk.next.store(0, std::memory_order_relaxed);  // worker_post publishes it
    // A helper beyond the pieces would find none left.
    int sharing = 0;
    while (sharing < MAX_HELPERS && body->helpers[sharing] && (uint32_t)(sharing + 1) * PIECE_BLOCKS < blocks)
        worker_post(body->helpers[sharing++], decrypt_claimed_pieces, &body->chunk);
    decrypt_claimed_pieces(&body->chunk);
    for (int i = 0; i < sharing; i++) worker_finish(body->helpers[i]);
}

// Reads, decrypts and writes the chunk from block `first` on, with the dots of its
// blocks; *moved is the number of blocks read whole. Every block but the body's last is
// counted for the dots; of the last, only the plain size's remainder is written. A body
// that ends early is a block that cannot be decrypted, reported after the whole blocks
// before it were written. 0, or the failure's result after its message and key wait.
int move_chunk(Body* body, uint32_t first, uint32_t* moved) {
    uint8_t* data = body->chunk.data;
    uint32_t wanted = body->blocks - first < CHUNK_BLOCKS ? body->blocks - first : CHUNK_BLOCKS;
    uint32_t whole = (uint32_t)(stream_read(data, (size_t)wanted * PAYLOAD_BLOCK_SIZE, body->own) /
                                PAYLOAD_BLOCK_SIZE);
    bool holds_last = first + whole == body->blocks;
    uint32_t counted = holds_last ? whole - 1 : whole;
    decrypt_chunk(body, whole);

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
    if (body->written) body->written((uint32_t)((size_t)first * PAYLOAD_BLOCK_SIZE + length));
    *moved = whole;
    if (whole < wanted) return fail("\nCan't decrypt block", PAYLOAD_CIPHER_ERROR);
    return PAYLOAD_OK;
}

}  // namespace

int open_payload(const char* own_path, char* archive_name, const char* password,
                 long payload_offset, OpenPayload* p) {
    FILE* own = open_stream(own_path, "rb");
    if (!own) {
        printf("\nCan't read file %s", own_path);
        wait_for_key();
        return PAYLOAD_FILE_ERROR;
    }
    // The body moves in large chunks straight to and from the system: no stream buffers.
    setvbuf(own, nullptr, _IONBF, 0);
    uint8_t header[PAYLOAD_HEADER_SIZE];
    if (fseek(own, payload_offset, SEEK_SET) != 0 ||
        fread(header, 1, sizeof header, own) != sizeof header) {
        fclose(own);
        printf("\nCan't read header in file %s", own_path);
        wait_for_key();
        return PAYLOAD_FILE_ERROR;
    }

    cipherInstance cipher;
    int result = PAYLOAD_OK;
    if (make_password_key(&p->key, password) != TWOFISH_TRUE)
        result = fail("\nCan't generate decription key for this password", PAYLOAD_CIPHER_ERROR);
    else if (cipherInit(&cipher, MODE_CBC, nullptr) != TWOFISH_TRUE)
        result = fail("\nCan't initialize decription unit", PAYLOAD_CIPHER_ERROR);
    else if (!decrypt_header(&cipher, &p->key, header))
        result = fail("\nCan't decrypt header", PAYLOAD_CIPHER_ERROR);
    else if (strcmp(reinterpret_cast<const char*>(header), payload_signature) != 0)
        result = fail("\nPassword is incorrect", PAYLOAD_WRONG_PASSWORD);
    p->plain_size = read_le32(header + PAYLOAD_SIZE_FIELD);
    wipe_secret(&cipher, sizeof cipher);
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
    static uint8_t buffer[CHUNK_BLOCKS * PAYLOAD_BLOCK_SIZE];
    printf("\n");
    if (p->plain_size == 0) return PAYLOAD_OK;  // nothing to write
    Body body = {p->own, p->archive, p->archive_name, p->plain_size,
                 (p->plain_size - 1) / PAYLOAD_BLOCK_SIZE + 1, start_progress(p->plain_size),
                 {}, written, {&p->key, buffer, 0, {0}}};
    const int others = processors_available() - 1;
    for (int i = 0; !alone && body.blocks > PIECE_BLOCKS && i < MAX_HELPERS && i < others; i++)
        if (!(body.helpers[i] = worker_start())) break;
    int result = PAYLOAD_OK;
    for (uint32_t done = 0, moved = 0; done < body.blocks && result == PAYLOAD_OK; done += moved)
        result = move_chunk(&body, done, &moved);
    for (Worker* helper : body.helpers) worker_stop(helper);
    size_t used = (size_t)(body.blocks < CHUNK_BLOCKS ? body.blocks : CHUNK_BLOCKS);
    wipe_secret(buffer, used * PAYLOAD_BLOCK_SIZE);  // plain archive bytes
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
    OpenPayload payload;
    int result = open_payload(own_path, archive_name, password, payload_offset, &payload);
    if (result != PAYLOAD_OK) return result;
    result = close_payload(&payload, decrypt_body(&payload, false, nullptr));
    // A partial archive is never extracted: whatever failed, it goes.
    if (result != PAYLOAD_OK) remove_private_files();
    return result;
}
