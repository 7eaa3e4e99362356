#include "sfxfront/sealed_payload.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/low_io.h"
#include "sfxfront/argon2id.h"
#include "sfxfront/blake2b.h"
#include "sfxfront/chunked_view.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_body.h"
#include "sfxfront/sealed_format.h"
#include "sfxfront/twofish.h"
#include "sfxfront/wipe.h"

namespace {

// The checking pass shares its chunks with up to this many workers; the extractor's
// reads with as many as the stub asks for.
constexpr int CHECKING_HELPERS = MAX_VIEW_HELPERS;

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

// One run's reading of a sealed payload: its header and keys, and the view's chunks.
struct Sealed {
    uint8_t header[SEALED_HEADER_SIZE];
    uint32_t chunk_size;
    uint64_t plain_size;
    keyInstance cipher;
    uint8_t chunk_key[SEALED_KEY_SIZE];
    uint8_t header_tag[SEALED_TAG_SIZE];
    ChunkedPayload chunks;
    uint64_t dot_step, next_dot;  // a dot for every 2.5% checked, 39 at most
    int dots;
};

Sealed sealed;  // one payload a run; all zeros again once it is closed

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

// Checks chunk index and, when its tag holds and decrypt is asked, decrypts it in place.
bool open_chunk(const void* keys, uint64_t index, uint8_t* text, uint32_t length, bool decrypt) {
    const Sealed* s = static_cast<const Sealed*>(keys);
    uint8_t position[9], tag[SEALED_TAG_SIZE];
    for (int k = 0; k < 8; k++) position[k] = (uint8_t)(index >> (8 * k));
    position[8] = index + 1 == s->chunks.chunks;
    Blake2b mac;
    blake2b_init(&mac, SEALED_TAG_SIZE, s->chunk_key, SEALED_KEY_SIZE);
    blake2b_update(&mac, s->header_tag, SEALED_TAG_SIZE);
    blake2b_update(&mac, position, sizeof position);
    blake2b_update(&mac, text, length);
    blake2b_final(&mac, tag);
    if (!same_tag(tag, text + length)) return false;
    if (decrypt) counter_crypt(&s->cipher, index * s->chunk_size / 16, text, length);
    return true;
}

void count_checked(uint32_t length) {
    Sealed* s = &sealed;
    for (s->next_dot += length; s->next_dot >= s->dot_step && s->dots < 39; s->dots++) {
        s->next_dot -= s->dot_step;
        printf(".");
    }
}

// With the keys made: every chunk checked, with its dots, before the view is shown.
int check_body(Sealed* s, ArchiveView* view, const char* name, int own, long payload_offset, int helpers) {
    printf("\n");
    s->dot_step = s->plain_size / 40 + 1;
    s->chunks.layout = ChunkLayout{payload_offset + SEALED_HEADER_SIZE, s->chunk_size, 1, SEALED_TAG_SIZE, s->plain_size};
    s->chunks.opener = open_chunk;
    s->chunks.keys = s;
    s->chunks.refusal = DAMAGED;
    s->chunks.refusal_status = EXIT_NO_ARCHIVE;
    if (!open_chunked_view(view, &s->chunks, name, own, CHECKING_HELPERS))
        return fail_payload(NO_MEMORY, PAYLOAD_FILE_ERROR);
    if (!check_every_chunk(view, count_checked)) {
        close_chunked_view(&s->chunks);
        return fail_payload(DAMAGED, PAYLOAD_DAMAGED);
    }
    keep_view_helpers(&s->chunks, helpers);
    return PAYLOAD_OK;
}

}  // namespace

bool payload_is_sealed(const uint8_t* header) { return memcmp(header, SEALED_MAGIC, SEALED_MAGIC_SIZE) == 0; }

bool payload_is_sealed_at(int own, long payload_offset) {
    uint8_t magic[SEALED_MAGIC_SIZE];
    return read_at(own, magic, sizeof magic, payload_offset) == (int)sizeof magic && payload_is_sealed(magic);
}

int open_sealed_payload(int own, const uint8_t* header, const char* name, const char* password,
                        long payload_offset, int helpers, ArchiveView* view) {
    Sealed* s = &sealed;
    memcpy(s->header, header, SEALED_HEADER_SIZE);
    int result = PAYLOAD_OK;
    const char* refusal = header_refusal(s);
    if (refusal)
        result = fail_payload(refusal, refusal == DAMAGED ? PAYLOAD_DAMAGED : PAYLOAD_REFUSED);
    else if ((result = derive_keys(s, password)) == PAYLOAD_OK)
        result = check_body(s, view, name, own, payload_offset, helpers);
    if (result != PAYLOAD_OK) wipe_secret(s, sizeof *s);
    return result;
}

void close_sealed_payload(ArchiveView*) {
    close_chunked_view(&sealed.chunks);
    wipe_secret(&sealed, sizeof sealed);
}
