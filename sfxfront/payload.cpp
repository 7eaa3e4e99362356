// The first payload format: its header's password check, and its body's blocks, each
// decrypted on its own, read through a chunked view.
#include "sfxfront/payload.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/low_io.h"
#include "sfxfront/chunked_view.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload_body.h"
#include "sfxfront/payload_format.h"
#include "sfxfront/sealed_payload.h"
#include "sfxfront/twofish.h"
#include "sfxfront/wipe.h"

namespace {

// Blocks are decrypted in chunks of this many bytes, a chunk the unit a reader keeps.
constexpr uint32_t CHUNK_BYTES = 64 * 1024;

struct Legacy {
    keyInstance key;
    ChunkedPayload chunks;
};

Legacy legacy;  // one payload a run

uint32_t read_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool open_blocks(const void* keys, uint64_t, uint8_t* stored, uint32_t length, bool) {
    decrypt_blocks(static_cast<const keyInstance*>(keys), stored, (length + PAYLOAD_BLOCK_SIZE - 1) / PAYLOAD_BLOCK_SIZE);
    return true;
}

// A dot whenever more than 2.5% of the plain size has been read since the previous one,
// counted for each block but the last: every `period` blocks, for the blocks given.
void print_dots(uint32_t plain_size, uint64_t blocks) {
    const uint64_t period = (uint32_t)(plain_size * 0.025) / PAYLOAD_BLOCK_SIZE + 1;
    for (uint64_t dots = blocks / period; dots > 0; dots--) printf(".");
}

// The header's password check; 0 with the key made, or the failure's result after its
// message and key wait.
int check_password(const uint8_t* stored, const char* password, uint32_t* plain_size) {
    uint8_t header[PAYLOAD_ENCRYPTED_HEADER_SIZE];
    memcpy(header, stored, sizeof header);
    int result = PAYLOAD_OK;
    // The encrypted part is chained from a zero value.
    if (password_key(&legacy.key, password) != TWOFISH_TRUE) {
        result = fail_payload("\nCan't generate decription key for this password", PAYLOAD_CIPHER_ERROR);
    } else {
        decrypt_chained_blocks(&legacy.key, header, PAYLOAD_ENCRYPTED_HEADER_SIZE / PAYLOAD_BLOCK_SIZE);
        if (strcmp(reinterpret_cast<const char*>(header), payload_signature) != 0)
            result = fail_payload("\nPassword is incorrect", PAYLOAD_WRONG_PASSWORD);
    }
    *plain_size = read_le32(header + PAYLOAD_SIZE_FIELD);
    wipe_secret(header, sizeof header);
    if (result != PAYLOAD_OK) wipe_secret(&legacy.key, sizeof legacy.key);
    return result;
}

}  // namespace

int open_payload(int own, const char* own_path, const char* name, const char* password,
                 long payload_offset, int helpers, ArchiveView* view) {
    uint8_t header[PAYLOAD_HEADER_SIZE];
    if (!read_payload_header(own, own_path, payload_offset, header)) return PAYLOAD_FILE_ERROR;
    if (payload_is_sealed(header))
        return open_sealed_payload(own, header, name, password, payload_offset, helpers, view);
    uint32_t plain_size;
    int result = check_password(header, password, &plain_size);
    if (result != PAYLOAD_OK) return result;

    // The body must hold every block: one cut short fails before anything is extracted,
    // after the dots of the blocks it holds.
    printf("\n");
    const long long body = payload_offset + PAYLOAD_HEADER_SIZE;
    const uint64_t blocks = plain_size == 0 ? 0 : (plain_size - 1) / PAYLOAD_BLOCK_SIZE + 1;
    const long long length = file_size(own);
    const uint64_t held = length > body ? (uint64_t)(length - body) / PAYLOAD_BLOCK_SIZE : 0;
    print_dots(plain_size, held < blocks ? held : blocks - (blocks > 0));
    if (held < blocks) {
        wipe_secret(&legacy.key, sizeof legacy.key);
        return fail_payload("\nCan't decrypt block", PAYLOAD_CIPHER_ERROR);
    }
    legacy.chunks.layout = ChunkLayout{body, CHUNK_BYTES, PAYLOAD_BLOCK_SIZE, 0, plain_size};
    legacy.chunks.opener = open_blocks;
    legacy.chunks.keys = &legacy.key;
    legacy.chunks.refusal = nullptr;  // nothing to check
    if (!open_chunked_view(view, &legacy.chunks, name, own, helpers)) {
        wipe_secret(&legacy.key, sizeof legacy.key);
        return fail_payload(NO_MEMORY, PAYLOAD_FILE_ERROR);
    }
    keep_view_helpers(&legacy.chunks, helpers);
    return PAYLOAD_OK;
}

void close_payload(ArchiveView* view) {
    if (view->state == &legacy.chunks) {
        close_chunked_view(&legacy.chunks);
        wipe_secret(&legacy, sizeof legacy);
    } else {
        close_sealed_payload(view);
    }
}
