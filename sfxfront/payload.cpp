#include "sfxfront/payload.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/low_io.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload_format.h"
#include "sfxfront/temporary_archive.h"
#include "sfxfront/twofish.h"
#include "sfxfront/wipe.h"

namespace {

constexpr size_t STREAM_BUFFER_SIZE = 65536;

int32_t read_le32_signed(const uint8_t* p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

int fail(const char* message, int result) {
    printf("%s", message);
    wait_for_key();
    return result;
}

// Decrypts one piece of the payload on its own (a zero chain value each time).
bool decrypt_piece(cipherInstance* cipher, keyInstance* key, uint8_t* data, int bits) {
    memset(cipher->iv32, 0, sizeof cipher->iv32);
    return blockDecrypt(cipher, key, data, bits, data) == bits;
}

struct Progress {
    uint32_t threshold;
    uint32_t counter;
};

void count_block(Progress* progress, size_t n) {
    progress->counter += (uint32_t)n;
    if (progress->counter > progress->threshold) {
        printf(".");
        progress->counter = 0;
    }
}

// Decrypts the body into archive, block by block. 0, or the failure's result after
// its message and key wait.
int decrypt_body(FILE* own, FILE* archive, const char* archive_name, int32_t plain_size,
                 cipherInstance* cipher, keyInstance* key) {
    Progress progress = {(uint32_t)(int32_t)(plain_size * 0.025), 0};
    printf("\n");
    uint8_t block[PAYLOAD_BLOCK_SIZE];
    size_t n = stream_read(block, sizeof block, own);
    int64_t total = (int64_t)n;
    while (total < plain_size) {
        // A body that ends early must never have unread bytes written as data.
        if (n != sizeof block) return fail("\nCan't decrypt block", PAYLOAD_CIPHER_ERROR);
        count_block(&progress, n);
        if (!decrypt_piece(cipher, key, block, 8 * PAYLOAD_BLOCK_SIZE))
            return fail("\nCan't decrypt block", PAYLOAD_CIPHER_ERROR);
        if (stream_write(block, sizeof block, archive) != sizeof block) {
            printf("\nCan't write data to %s", archive_name);
            wait_for_key();
            return -PAYLOAD_FILE_ERROR;  // caller deletes the archive
        }
        n = stream_read(block, sizeof block, own);
        total += (int64_t)n;
    }
    if (plain_size <= 0) return PAYLOAD_OK;  // nothing to write
    if (!decrypt_piece(cipher, key, block, (int)(8 * n)))
        return fail("\nCan't decrypt block", PAYLOAD_CIPHER_ERROR);
    size_t last = (size_t)plain_size % PAYLOAD_BLOCK_SIZE;
    stream_write(block, last ? last : PAYLOAD_BLOCK_SIZE, archive);
    return PAYLOAD_OK;
}

void wipe_keys(keyInstance* key, cipherInstance* cipher) {
    wipe_secret(key, sizeof *key);
    wipe_secret(cipher, sizeof *cipher);
}

}  // namespace

int decrypt_payload(const char* own_path, char* archive_name, const char* password,
                    long payload_offset) {
    FILE* own = open_stream(own_path, "rb");
    if (!own) {
        printf("\nCan't read file %s", own_path);
        wait_for_key();
        return PAYLOAD_FILE_ERROR;
    }
    // Larger stream buffers: the body still moves 16 bytes at a time, but the system
    // is asked for it a few times a megabyte, not hundreds.
    setvbuf(own, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    uint8_t header[PAYLOAD_HEADER_SIZE];
    if (fseek(own, payload_offset, SEEK_SET) != 0 ||
        fread(header, 1, sizeof header, own) != sizeof header) {
        fclose(own);
        delete_file(archive_name);
        printf("\nCan't read header in file %s", own_path);
        wait_for_key();
        return PAYLOAD_FILE_ERROR;
    }

    keyInstance key;
    cipherInstance cipher;
    int result = PAYLOAD_OK;
    if (make_password_key(&key, password) != TWOFISH_TRUE)
        result = fail("\nCan't generate decription key for this password", PAYLOAD_CIPHER_ERROR);
    else if (cipherInit(&cipher, MODE_CBC, nullptr) != TWOFISH_TRUE)
        result = fail("\nCan't initialize decription unit", PAYLOAD_CIPHER_ERROR);
    else if (!decrypt_piece(&cipher, &key, header, 8 * PAYLOAD_ENCRYPTED_HEADER_SIZE))
        result = fail("\nCan't decrypt header", PAYLOAD_CIPHER_ERROR);
    else if (strcmp(reinterpret_cast<const char*>(header), payload_signature) != 0)
        result = fail("\nPassword is incorrect", PAYLOAD_WRONG_PASSWORD);
    if (result != PAYLOAD_OK) {
        // No archive may be made from this payload, so a leftover of an earlier run
        // must not be taken for it.
        wipe_keys(&key, &cipher);
        fclose(own);
        delete_file(archive_name);
        return result;
    }

    FILE* archive = nullptr;
    if (fseek(own, payload_offset + PAYLOAD_HEADER_SIZE, SEEK_SET) != 0 ||
        !(archive = create_temporary_archive(archive_name))) {
        fclose(own);
        printf("\nCan't create %s for writing", archive_name);
        wait_for_key();
        wipe_keys(&key, &cipher);
        return PAYLOAD_FILE_ERROR;
    }
    setvbuf(archive, nullptr, _IOFBF, STREAM_BUFFER_SIZE);  // before any output
    int32_t plain_size = read_le32_signed(header + PAYLOAD_SIZE_FIELD);
    result = decrypt_body(own, archive, archive_name, plain_size, &cipher, &key);
    wipe_keys(&key, &cipher);
    wipe_secret(header, sizeof header);
    fclose(own);
    fclose(archive);
    if (result < 0) {
        delete_file(archive_name);
        result = -result;
    }
    return result;
}
