// Runs the sealed payload's reading on arbitrary bytes behind a stand-in stub. So that
// the fuzzer gets past the checks it cannot forge, the first input byte asks for them to
// be made good with the password "fuzz": bit 0 the header's checksum, bit 1 its tag, bit
// 2 every chunk's tag (for the chunk size and plain size the header states); bit 3 has
// the view made and read as on one processor. The derivation may take at most 256 KiB
// (more is refused as an allocation that failed). A view is made exactly when the step
// says so, and then shows the plain size in bytes, every read of them giving them,
// nothing refused.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/low_io.h"
#include "platform/worker.h"
#include "sfxfront/argon2id.h"
#include "sfxfront/blake2b.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/sealed_format.h"
#include "sfxfront/sealed_payload.h"
#include "view/archive_view.h"

namespace {

constexpr long OFFSET = 4096;
constexpr size_t MEMORY_LIMIT = 256 * 1024;
const char PASSWORD[] = "fuzz";

uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void* limited_allocate(size_t bytes) { return bytes > MEMORY_LIMIT ? nullptr : malloc(bytes); }
void plain_release(void* memory) { free(memory); }

// The header's tag and the chunk key under PASSWORD, or false where the stub would not
// derive them.
bool derive(const std::string& p, uint8_t* header_tag, uint8_t* chunk_key) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(p.data());
    uint8_t master[SEALED_MASTER_SIZE], key[SEALED_KEY_SIZE];
    Argon2Input in = {reinterpret_cast<const uint8_t*>(PASSWORD), strlen(PASSWORD), h + SEALED_SALT_AT,
                      SEALED_SALT_SIZE, nullptr, 0, nullptr, 0, le32(h + SEALED_MEMORY_AT),
                      le32(h + SEALED_PASSES_AT), le32(h + SEALED_LANES_AT)};
    if (in.passes > SEALED_MAX_PASSES || argon2id(in, master, sizeof master) != ARGON2ID_OK) return false;
    blake2b(key, sizeof key, master, sizeof master, SEALED_HEADER_LABEL, strlen(SEALED_HEADER_LABEL));
    blake2b(header_tag, SEALED_TAG_SIZE, key, sizeof key, h, SEALED_TAG_AT);
    blake2b(chunk_key, SEALED_KEY_SIZE, master, sizeof master, SEALED_CHUNK_LABEL, strlen(SEALED_CHUNK_LABEL));
    return true;
}

void make_chunk_tags(std::string* p, const uint8_t* header_tag, const uint8_t* chunk_key) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(p->data());
    const uint32_t chunk = le32(h + SEALED_CHUNK_SIZE_AT);
    const uint64_t plain = le32(h + SEALED_PLAIN_SIZE_AT) | (uint64_t)le32(h + SEALED_PLAIN_SIZE_AT + 4) << 32;
    if (chunk < SEALED_MIN_CHUNK_SIZE || chunk > SEALED_MAX_CHUNK_SIZE) return;
    const uint64_t chunks = plain == 0 ? 1 : (plain - 1) / chunk + 1;
    size_t at = SEALED_HEADER_SIZE;
    for (uint64_t i = 0; i < chunks; i++) {
        const uint64_t length = i + 1 < chunks ? chunk : plain - i * chunk;
        if (at + length + SEALED_TAG_SIZE > p->size()) return;
        uint8_t position[9];
        for (int k = 0; k < 8; k++) position[k] = (uint8_t)(i >> (8 * k));
        position[8] = i + 1 == chunks;
        Blake2b mac;
        blake2b_init(&mac, SEALED_TAG_SIZE, chunk_key, SEALED_KEY_SIZE);
        blake2b_update(&mac, header_tag, SEALED_TAG_SIZE);
        blake2b_update(&mac, position, sizeof position);
        blake2b_update(&mac, p->data() + at, (size_t)length);
        blake2b_final(&mac, reinterpret_cast<uint8_t*>(&(*p)[at + length]));
        at += length + SEALED_TAG_SIZE;
    }
}

std::string payload_of(const uint8_t* data, size_t size) {
    std::string p(reinterpret_cast<const char*>(data + 1), size - 1);
    if (p.size() < (size_t)SEALED_HEADER_SIZE) return p;
    memcpy(&p[0], SEALED_MAGIC, SEALED_MAGIC_SIZE);
    uint8_t* h = reinterpret_cast<uint8_t*>(&p[0]);
    if (data[0] & 1) blake2b(h + SEALED_CHECKSUM_AT, SEALED_TAG_SIZE, nullptr, 0, h, SEALED_CHECKSUM_AT);
    uint8_t header_tag[SEALED_TAG_SIZE], chunk_key[SEALED_KEY_SIZE];
    if ((data[0] & 6) && derive(p, header_tag, chunk_key)) {
        if (data[0] & 2) memcpy(h + SEALED_TAG_AT, header_tag, SEALED_TAG_SIZE);
        if (data[0] & 4) make_chunk_tags(&p, header_tag, chunk_key);
    }
    return p;
}

// Reads the view through one reader in pieces that end inside chunks: the bytes it gave,
// or more than any view holds when a read failed.
uint64_t read_whole(const ArchiveView* view) {
    ViewReader* reader = view_open(view);
    if (!reader) abort();
    static char buffer[7777];
    uint64_t done = 0;
    int got;
    while ((got = view_read(reader, buffer, sizeof buffer, (long long)done)) > 0) done += (uint64_t)got;
    view_close(reader);
    return got < 0 ? UINT64_MAX : done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool ready = false;
    if (!ready) {
        if (!freopen("/dev/null", "r", stdin)) abort();  // key waits end at once
        argon2_memory.allocate = limited_allocate;
        argon2_memory.release = plain_release;
        ready = true;
    }
    // A folder of this process's own, so no name in it is anybody else's.
    static char folder[] = "/tmp/sealed-payload-fuzz-XXXXXX";
    static bool folder_made = false;
    if (!folder_made) {
        if (!mkdtemp(folder)) abort();
        atexit([] { rmdir(folder); });  // empty by then: each input's files go with it
        folder_made = true;
    }
    std::string own_path = std::string(folder) + "/own";
    FILE* f = fopen(own_path.c_str(), "wb");
    if (!f) abort();
    std::string payload = payload_of(data, size);
    fwrite(std::string(OFFSET, 'S').data(), 1, OFFSET, f);
    fwrite(payload.data(), 1, payload.size(), f);
    fclose(f);

    const int own = open_system_file(own_path.c_str());
    if (own < 0) abort();
    set_processors_available(data[0] & 8 ? 1 : 0);
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ArchiveView view;
    int result = open_payload(own, own_path.c_str(), "setup.zip", PASSWORD, OFFSET, 3, &view);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    if (result == PAYLOAD_OK) {
        const uint8_t* h = reinterpret_cast<const uint8_t*>(payload.data());
        uint64_t plain = le32(h + SEALED_PLAIN_SIZE_AT) | (uint64_t)le32(h + SEALED_PLAIN_SIZE_AT + 4) << 32;
        if (!payload_is_sealed(h) || (uint64_t)view.size != plain || read_whole(&view) != plain) abort();
        if (report_view_refusal(&view, 0) != 0) abort();
        close_payload(&view);
    }
    sfx_close(own);
    unlink(own_path.c_str());
    return 0;
}
