// The payload: plain, or encrypted. For the legacy payload the key rule and the header
// layout are the stubs' own (sfxfront); only the direction differs. The sealed one is
// written with libraries of sfxpack's own, so that the stubs' code and sfxpack's check
// each other.
#include "builder/payload_writer.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "builder/cipher_keys.h"
#include "builder/failure.h"
#include "builder/progress.h"
#include "builder/sealed_payload_writer.h"
#include "sfxfront/payload_format.h"
#include "sfxfront/twofish.h"

namespace {

// A multiple of the 16-byte block, so padding a short last read in write_legacy cannot run past
// the buffer.
constexpr size_t CHUNK_SIZE = 1 << 20;

std::vector<uint8_t> read_whole(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) fail("cannot open " + path + ": " + errno_text());
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // Asked before fclose, after which the stream may not be touched.
    bool bad = ferror(f);
    fclose(f);
    if (bad) fail("cannot read " + path);
    return bytes;
}

// No chain value is given here, since encrypt_piece sets it before each call. The password ends at
// its first NUL, which check_legacy_password refuses.
void make_key(keyInstance* key, cipherInstance* cipher, const std::string& password) {
    if (make_password_key(key, password.c_str()) != TWOFISH_TRUE ||
        cipherInit(cipher, MODE_CBC, nullptr) != TWOFISH_TRUE)
        fail("cannot make a key from the password");
}

// Each piece from a zero chain value: the header's four blocks chain inside the piece,
// body blocks stand alone.
void encrypt_piece(cipherInstance* cipher, keyInstance* key, uint8_t* data, int bytes) {
    // blockEncrypt leaves its last ciphertext block as the chain value; without this reset each
    // piece would depend on the one before it.
    memset(cipher->iv32, 0, sizeof cipher->iv32);
    // The cipher takes and returns lengths in bits, hence the factor 8. It works in place.
    if (blockEncrypt(cipher, key, data, 8 * bytes, data) != 8 * bytes) fail("encryption failed");
}

// Fills in the signature and the size, then encrypts the first PAYLOAD_ENCRYPTED_HEADER_SIZE bytes
// as one chained piece; whatever follows them goes out as it is.
void write_header(OutputFile* out, cipherInstance* cipher, keyInstance* key, long long plain_size) {
    // The bytes nobody reads are zeros, so the same inputs give the same self-extractor.
    uint8_t header[PAYLOAD_HEADER_SIZE] = {};
    memcpy(header, payload_signature, sizeof payload_signature);
    // Little-endian, lowest byte first: a size of 0x01020304 is stored as 04 03 02 01. Four bytes
    // are enough because write_self_extractor has already refused anything above
    // ENCRYPTED_ARCHIVE_LIMIT.
    for (int i = 0; i < 4; i++) header[PAYLOAD_SIZE_FIELD + i] = (uint8_t)((uint64_t)plain_size >> (8 * i));
    encrypt_piece(cipher, key, header, PAYLOAD_ENCRYPTED_HEADER_SIZE);
    out->write(header, sizeof header);
}

void write_legacy(OutputFile* out, FILE* archive, long long plain_size, const std::string& password,
                     Progress* progress) {
    CipherKeys keys;
    keyInstance& key = keys.key;
    cipherInstance& cipher = keys.cipher;
    make_key(&key, &cipher, password);
    write_header(out, &cipher, &key, plain_size);

    std::vector<uint8_t> chunk(CHUNK_SIZE);
    size_t n;
    // fread returns less than a full chunk only at the end or on an error, so padding can arise in
    // the last chunk alone and never in the middle of the archive.
    while ((n = fread(chunk.data(), 1, chunk.size(), archive)) > 0) {
        // Rounds up to whole blocks: 20 bytes become 35 / 16 * 16 = 32, while 32 bytes stay 32.
        size_t padded = (n + PAYLOAD_BLOCK_SIZE - 1) / PAYLOAD_BLOCK_SIZE * PAYLOAD_BLOCK_SIZE;
        memset(chunk.data() + n, 0, padded - n);  // the last block's filler, dropped by the stub
        // One block a call, because a longer piece would chain its blocks together as the header's
        // do.
        for (size_t at = 0; at < padded; at += PAYLOAD_BLOCK_SIZE)
            encrypt_piece(&cipher, &key, chunk.data() + at, PAYLOAD_BLOCK_SIZE);
        out->write(chunk.data(), padded);
        // Counts the archive's bytes without the filler, so that the display ends exactly at its
        // total.
        progress->advance(n);
    }
    // A read error ends the loop just as the end of the archive does; without this test a cut
    // archive would pass as whole.
    if (ferror(archive)) fail("cannot read the archive");
}

void copy_plain(OutputFile* out, FILE* archive, Progress* progress) {
    std::vector<uint8_t> chunk(CHUNK_SIZE);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), archive)) > 0) {
        out->write(chunk.data(), n);
        progress->advance(n);
    }
    if (ferror(archive)) fail("cannot read the archive");
}

}  // namespace

// The format plays no part for a plain stub, whose archive is copied unencrypted.
uint64_t archive_limit(StubKind kind, PayloadFormat format) {
    return is_encrypted(kind) && format == PayloadFormat::LEGACY ? ENCRYPTED_ARCHIVE_LIMIT : UINT64_MAX;
}

std::string encrypted_limit_refusal(const std::string& subject) {
    return subject + " larger than " + std::to_string(ENCRYPTED_ARCHIVE_LIMIT) +
           " bytes (4 GiB - 1), the most the legacy payload holds; pack without --legacy-payload, with --zip"
           " (no password), or split the files between several self-extractors";
}

void write_self_extractor(const Stub& stub, FILE* archive, long long archive_size, const std::string& password,
                          const PayloadChoice& payload, OutputFile* out, bool quiet) {
    // Comes before the first write, and is what lets write_header store the size in 32 bits.
    if ((uint64_t)archive_size > archive_limit(stub.kind, payload.format))
        fail(encrypted_limit_refusal("the archive is " + std::to_string(archive_size) + " bytes,"));
    // The stub is held in memory whole, so its length can be compared with stub_size before any of
    // it is written.
    std::vector<uint8_t> stub_bytes = read_whole(stub.path);
    if ((long)stub_bytes.size() != stub_size(stub.kind)) fail(stub.path + " changed while being read");
    out->write(stub_bytes.data(), stub_bytes.size());
    // The stream may stand anywhere, for instance at the end after packing, and the writers below
    // read from where it stands.
    if (fseek(archive, 0, SEEK_SET) != 0) fail("cannot read the archive");
    Progress progress(is_encrypted(stub.kind) ? "encrypting" : "copying", (uint64_t)archive_size, quiet);
    if (!is_encrypted(stub.kind))
        copy_plain(out, archive, &progress);
    else if (payload.format == PayloadFormat::LEGACY)
        write_legacy(out, archive, archive_size, password, &progress);
    else
        write_sealed_payload(out, archive, (uint64_t)archive_size, password, payload, &progress);
}
