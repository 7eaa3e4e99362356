#include "sfxfront/sealed_payload.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "platform/low_io.h"
#include "platform/private_files.h"
#include "platform/worker.h"
#include "sfxfront/argon2id.h"
#include "sfxfront/blake2b.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_body.h"
#include "sfxfront/sealed_format.h"
#include "sfxfront/temporary_archive.h"
#include "sfxfront/twofish.h"
#include "sfxfront/wipe.h"

namespace {

// Chunks are read, checked and decrypted a batch at a time, the work shared by this
// thread and up to MAX_HELPERS workers, a chunk each in turn; then written in order,
// while the helpers check and decrypt the next batch in the other half of the buffer.
constexpr uint32_t BATCH_BYTES = 1024 * 1024;
constexpr int MAX_HELPERS = MAX_WORKERS - 1;
constexpr uint32_t MAX_BATCH_CHUNKS = BATCH_BYTES / SEALED_MIN_CHUNK_SIZE;
constexpr size_t BATCH_ROOM = PAYLOAD_BUFFER_SIZE / 2;
static_assert((size_t)BATCH_BYTES + MAX_BATCH_CHUNKS * SEALED_TAG_SIZE <= BATCH_ROOM &&
                  (size_t)SEALED_MAX_CHUNK_SIZE + SEALED_TAG_SIZE <= BATCH_ROOM,
              "a batch fits half the buffer");

const char DAMAGED[] = "\nThe payload is damaged or was modified";

uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Every byte compared, whatever differs first: the time tells nothing of where.
bool same_tag(const uint8_t* a, const uint8_t* b) {
    uint8_t difference = 0;
    for (int i = 0; i < SEALED_TAG_SIZE; i++) difference |= (uint8_t)(a[i] ^ b[i]);
    __asm__("" : "+r"(difference));
    return difference == 0;
}

struct Sealed;

// A batch of chunks as read: each chunk's ciphertext then its tag, back to back.
struct Batch {
    Sealed* s;
    uint8_t* data;
    uint64_t first;
    uint32_t count;
    bool whole;                  // all of it was read
    std::atomic<uint32_t> next;  // its next chunk nobody has claimed
    int sharing;                 // helpers posted to it
    bool intact[MAX_BATCH_CHUNKS];
};

// One run's reading of a sealed payload.
struct Sealed {
    FILE* own;
    uint8_t header[SEALED_HEADER_SIZE];
    uint32_t chunk_size;
    uint64_t plain_size, chunks;
    keyInstance cipher;
    uint8_t chunk_key[SEALED_KEY_SIZE];
    uint8_t header_tag[SEALED_TAG_SIZE];
    uint32_t per_batch;
    Batch batches[2];
    Worker* helpers[MAX_HELPERS];
    uint64_t dot_step, next_dot;  // a dot for every 2.5% written, 39 at most
    int dots;
};

// The header's own checks, before anything of the password is used; a message, or null.
const char* header_refusal(Sealed* s) {
    const uint8_t* h = s->header;
    if (le32(h + SEALED_VERSION_AT) != SEALED_VERSION || le32(h + SEALED_KDF_AT) != SEALED_KDF_ARGON2ID)
        return "\nThis self-extractor cannot read the payload's version";
    uint8_t checksum[SEALED_TAG_SIZE];
    blake2b(checksum, sizeof checksum, nullptr, 0, h, SEALED_CHECKSUM_AT);
    if (!same_tag(checksum, h + SEALED_CHECKSUM_AT)) return DAMAGED;
    const uint32_t memory = le32(h + SEALED_MEMORY_AT), passes = le32(h + SEALED_PASSES_AT),
                   lanes = le32(h + SEALED_LANES_AT), chunk = le32(h + SEALED_CHUNK_SIZE_AT);
    s->chunk_size = chunk;
    s->plain_size = le32(h + SEALED_PLAIN_SIZE_AT) | (uint64_t)le32(h + SEALED_PLAIN_SIZE_AT + 4) << 32;
    if (lanes - 1 >= SEALED_MAX_LANES || passes - 1 >= SEALED_MAX_PASSES ||
        memory < SEALED_MIN_MEMORY_KIB_PER_LANE * lanes || memory > SEALED_MAX_MEMORY_KIB ||
        chunk < SEALED_MIN_CHUNK_SIZE || chunk > SEALED_MAX_CHUNK_SIZE || chunk % SEALED_MIN_CHUNK_SIZE)
        return "\nThe payload asks for more than this self-extractor allows";
    return nullptr;
}

void derive_key(uint8_t* key, const uint8_t* master, const char* label) {
    blake2b(key, SEALED_KEY_SIZE, master, SEALED_MASTER_SIZE, label, strlen(label));
}

// Argon2id, then the three keys; the header tag tells whether the password is right.
int derive_keys(Sealed* s, const char* password) {
    const uint8_t* h = s->header;
    uint8_t master[SEALED_MASTER_SIZE], key[SEALED_KEY_SIZE];
    Argon2Input in = {reinterpret_cast<const uint8_t*>(password), strlen(password), h + SEALED_SALT_AT,
                      SEALED_SALT_SIZE, nullptr, 0, nullptr, 0, le32(h + SEALED_MEMORY_AT),
                      le32(h + SEALED_PASSES_AT), le32(h + SEALED_LANES_AT)};
    if (argon2id(in, master, sizeof master) != ARGON2ID_OK) {
        printf("\nCan't get %u MiB of memory for the key derivation", (unsigned)(in.memory_kib / 1024));
        wait_for_key();
        return PAYLOAD_REFUSED;
    }
    derive_key(key, master, SEALED_HEADER_LABEL);
    blake2b(s->header_tag, SEALED_TAG_SIZE, key, sizeof key, h, SEALED_TAG_AT);
    derive_key(s->chunk_key, master, SEALED_CHUNK_LABEL);
    derive_key(key, master, SEALED_ENCRYPTION_LABEL);
    key_from_bytes(&s->cipher, key, SEALED_KEY_SIZE, 8 * SEALED_KEY_SIZE);
    wipe_secret(master, sizeof master);
    wipe_secret(key, sizeof key);
    if (same_tag(s->header_tag, h + SEALED_TAG_AT)) return PAYLOAD_OK;
    return fail_payload("\nPassword is incorrect", PAYLOAD_WRONG_PASSWORD);
}

uint32_t chunk_length(const Sealed* s, uint64_t index) {
    return index + 1 < s->chunks ? s->chunk_size : (uint32_t)(s->plain_size - index * s->chunk_size);
}

// Checks chunk i of the batch and, when its tag holds, decrypts it in place.
void open_chunk(Batch* b, uint32_t i) {
    const Sealed* s = b->s;
    const uint64_t index = b->first + i;
    uint8_t* text = b->data + (size_t)i * (s->chunk_size + SEALED_TAG_SIZE);
    const uint32_t length = chunk_length(s, index);
    uint8_t position[9], tag[SEALED_TAG_SIZE];
    for (int k = 0; k < 8; k++) position[k] = (uint8_t)(index >> (8 * k));
    position[8] = index + 1 == s->chunks;
    Blake2b mac;
    blake2b_init(&mac, SEALED_TAG_SIZE, s->chunk_key, SEALED_KEY_SIZE);
    blake2b_update(&mac, s->header_tag, SEALED_TAG_SIZE);
    blake2b_update(&mac, position, sizeof position);
    blake2b_update(&mac, text, length);
    blake2b_final(&mac, tag);
    b->intact[i] = same_tag(tag, text + length);
    if (b->intact[i]) counter_crypt(&s->cipher, index * s->chunk_size / 16, text, length);
}

void open_claimed_chunks(void* context) {
    Batch* b = static_cast<Batch*>(context);
    const uint32_t count = b->whole ? b->count : 0;  // a batch cut short fails unopened
    for (uint32_t i; (i = b->next.fetch_add(1, std::memory_order_relaxed)) < count;) open_chunk(b, i);
}

void read_batch(Sealed* s, Batch* b, uint64_t first) {
    b->first = first;
    b->count = (uint32_t)(s->chunks - first < s->per_batch ? s->chunks - first : s->per_batch);
    size_t bytes = 0;
    for (uint32_t i = 0; i < b->count; i++) bytes += chunk_length(s, first + i) + (size_t)SEALED_TAG_SIZE;
    b->whole = stream_read(b->data, bytes, s->own) == bytes;
}

// Hands the batch's chunks to the helpers; this thread takes its share in end_opening.
void begin_opening(Sealed* s, Batch* b) {
    b->next.store(0, std::memory_order_relaxed);  // worker_post publishes it
    b->sharing = 0;
    while (b->sharing < MAX_HELPERS && s->helpers[b->sharing] && (uint32_t)b->sharing + 1 < b->count)
        worker_post(s->helpers[b->sharing++], open_claimed_chunks, b);
}

void end_opening(Sealed* s, Batch* b) {
    open_claimed_chunks(b);
    while (b->sharing > 0) worker_finish(s->helpers[--b->sharing]);
}

// Writes the batch's chunks in order, each only if its tag held. 0, or the failure's
// result after its message.
int write_batch(Sealed* s, const Batch* b, FILE* archive, const char* archive_name) {
    if (!b->whole) return fail_payload(DAMAGED, PAYLOAD_DAMAGED);
    const uint8_t* plain = b->data;
    for (uint32_t i = 0; i < b->count; i++, plain += s->chunk_size + SEALED_TAG_SIZE) {
        if (!b->intact[i]) return fail_payload(DAMAGED, PAYLOAD_DAMAGED);
        const uint32_t length = chunk_length(s, b->first + i);
        if (stream_write(plain, length, archive) != length) return fail_to_write(archive_name);
        for (s->next_dot += length; s->next_dot >= s->dot_step && s->dots < 39; s->dots++) {
            s->next_dot -= s->dot_step;
            printf(".");
        }
    }
    return PAYLOAD_OK;
}

// Batch after batch: the next one is read and handed to the helpers before this one is
// written. What reaches the archive and the console, and in what order, is as one at a
// time.
int move_body(Sealed* s, FILE* archive, const char* archive_name) {
    Batch* now = &s->batches[0];
    Batch* next = &s->batches[1];
    read_batch(s, now, 0);
    begin_opening(s, now);
    for (;;) {
        const bool more = now->whole && now->first + now->count < s->chunks;
        if (more) read_batch(s, next, now->first + now->count);
        end_opening(s, now);
        if (more) begin_opening(s, next);
        int result = write_batch(s, now, archive, archive_name);
        if (result != PAYLOAD_OK || !more) {
            if (more) end_opening(s, next);
            return result;
        }
        Batch* written = now;
        now = next;
        next = written;
    }
}

// With the keys made: the body, chunk by chunk, into a new temporary archive.
int write_archive(Sealed* s, char* archive_name) {
    FILE* archive = create_temporary_archive(archive_name);
    if (!archive) {
        printf("\nCan't create %s for writing", archive_name);
        wait_for_key();
        return PAYLOAD_FILE_ERROR;
    }
    setvbuf(archive, nullptr, _IONBF, 0);
    printf("\n");
    s->chunks = s->plain_size == 0 ? 1 : (s->plain_size - 1) / s->chunk_size + 1;
    s->dot_step = s->plain_size / 40 + 1;
    s->per_batch = BATCH_BYTES / s->chunk_size;
    if (s->per_batch == 0) s->per_batch = 1;
    for (int i = 0; i < 2; i++) {
        s->batches[i].s = s;
        s->batches[i].data = payload_buffer + i * BATCH_ROOM;
    }
    const int others = processors_available() - 1;
    for (int i = 0; s->chunks > 1 && i < MAX_HELPERS && i < others; i++)
        if (!(s->helpers[i] = worker_start())) break;
    int result = move_body(s, archive, archive_name);
    for (Worker* helper : s->helpers) worker_stop(helper);
    wipe_secret(payload_buffer, PAYLOAD_BUFFER_SIZE);  // plain archive bytes
    // Closing can still report a write that failed late (a share's quota, say).
    if (fclose(archive) != 0 && result == PAYLOAD_OK) result = fail_to_write(archive_name);
    return result;
}

}  // namespace

bool payload_is_sealed(const char* own_path, long payload_offset) {
    // A handle, not a stream: a look that leaves the payload step's files as they were.
    int own = open_system_file(own_path);
    if (own < 0) return false;
    uint8_t magic[SEALED_MAGIC_SIZE];
    bool sealed = read_at(own, magic, sizeof magic, payload_offset) == (int)sizeof magic &&
                  memcmp(magic, SEALED_MAGIC, SEALED_MAGIC_SIZE) == 0;
    _close(own);
    return sealed;
}

int decrypt_sealed_payload(const char* own_path, char* archive_name, const char* password,
                           long payload_offset) {
    static Sealed s;  // one payload a run; all zeros again before it returns
    s.own = open_payload_header(own_path, payload_offset, s.header);
    if (!s.own) return PAYLOAD_FILE_ERROR;
    int result = PAYLOAD_OK;
    const char* refusal = header_refusal(&s);
    if (refusal)
        result = fail_payload(refusal, refusal == DAMAGED ? PAYLOAD_DAMAGED : PAYLOAD_REFUSED);
    else if ((result = derive_keys(&s, password)) == PAYLOAD_OK)
        result = write_archive(&s, archive_name);
    fclose(s.own);
    wipe_secret(&s, sizeof s);
    // A partial archive is never extracted: whatever failed, it goes.
    if (result != PAYLOAD_OK) remove_private_files();
    return result;
}
