// Reading a self-extractor: which stub, and the archive behind it.
#include "builder/sfx_reader.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "builder/cipher_keys.h"
#include "builder/failure.h"
#include "builder/little_endian.h"
#include "builder/sealed_payload_reader.h"
#include "builder/sfx_input.h"
#include "sfxfront/payload_format.h"
#include "sfxfront/sealed_format.h"
#include "sfxfront/twofish.h"

namespace {

// For the plain kind, which has no payload header: all that follows the stub is the archive, so
// the end of the file ends the copy.
void copy_rest(SfxInput* in, long long from, FILE* out) {
    std::vector<uint8_t> chunk(1 << 20);
    in->seek(from);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), in->stream())) > 0)
        if (fwrite(chunk.data(), 1, n, out) != n) fail("cannot write a temporary file: " + errno_text());
}

// Decrypts one piece in place. The IV is set to zero each time, so a piece decrypts the same
// whatever was decrypted before it; otherwise CBC would chain it to the previous piece.
void decrypt_piece(cipherInstance* cipher, keyInstance* key, uint8_t* data, int bytes) {
    memset(cipher->iv32, 0, sizeof cipher->iv32);
    // The cipher counts in bits, both in the length it takes and in the one it returns.
    if (blockDecrypt(cipher, key, data, 8 * bytes, data) != 8 * bytes) fail("decryption failed");
}

void decrypt_body(SfxInput* in, long long from, long long plain_size, cipherInstance* cipher, keyInstance* key,
                  FILE* out) {
    std::vector<uint8_t> chunk(1 << 20);
    long long left = plain_size;
    in->seek(from);
    while (left > 0) {
        // The encrypted body comes in whole 16-byte blocks, so the last read is rounded up: with
        // 20 bytes left it wants 32. The buffer's 1 MiB is a multiple of 16 as well, so the
        // earlier reads also end on a block.
        size_t want = (size_t)std::min<long long>((long long)chunk.size(), (left + 15) / 16 * 16);
        if (!in->read_next(chunk.data(), want)) fail("the payload is cut short: the archive inside is damaged");
        for (size_t at = 0; at < want; at += PAYLOAD_BLOCK_SIZE) decrypt_piece(cipher, key, chunk.data() + at, PAYLOAD_BLOCK_SIZE);
        // Drops the padding of the last block: of those 32 bytes, 20 are written.
        size_t keep = (size_t)std::min<long long>((long long)want, left);
        if (fwrite(chunk.data(), 1, keep, out) != keep) fail("cannot write a temporary file: " + errno_text());
        left -= (long long)keep;
    }
}

// The legacy payload has no key derivation: the key is made straight from the password, and the
// signature at the start of the decrypted header tells whether it is the right one. The stated
// size is used only after that.
void decrypt_legacy(SfxInput* in, long long offset, const std::string& password, FILE* out) {
    std::vector<uint8_t> header = in->read(offset, PAYLOAD_HEADER_SIZE);
    if ((long)header.size() != PAYLOAD_HEADER_SIZE) fail("the payload's header is cut short");
    CipherKeys keys;
    keyInstance& key = keys.key;
    cipherInstance& cipher = keys.cipher;
    if (make_password_key(&key, password.c_str()) != TWOFISH_TRUE || cipherInit(&cipher, MODE_CBC, nullptr) != TWOFISH_TRUE)
        fail("cannot make a key from the password (the legacy payload takes 5 to 16 bytes)");
    // One piece under a single zero IV, unlike the body, which restarts the IV every
    // PAYLOAD_BLOCK_SIZE bytes.
    decrypt_piece(&cipher, &key, header.data(), PAYLOAD_ENCRYPTED_HEADER_SIZE);
    if (memcmp(header.data(), payload_signature, sizeof payload_signature) != 0)
        fail("the password is incorrect");
    // Unsigned: an archive of up to 4 GiB - 1.
    uint32_t plain_size = le32(header.data() + PAYLOAD_SIZE_FIELD);
    // Refused here, as decrypt_body would write nothing for it and still succeed.
    if (plain_size == 0) fail("the payload states no archive");
    decrypt_body(in, offset + PAYLOAD_HEADER_SIZE, plain_size, &cipher, &key, out);
}

// The header's cost as stored, for --list; the reader checks it.
void note_payload(SfxInput* in, long long offset, SelfExtractor* sfx) {
    std::vector<uint8_t> header = in->read(offset, SEALED_HEADER_SIZE);
    if (!is_sealed(header.data(), header.size())) {
        sfx->format = PayloadFormat::LEGACY;
        return;
    }
    sfx->format = PayloadFormat::SEALED;
    // Too short to hold the cost: sfx keeps KdfCost's defaults, and extract_payload is left to
    // refuse the payload.
    if (header.size() < (size_t)SEALED_LANES_AT + 4) return;
    sfx->cost = {le32(&header[SEALED_MEMORY_AT]), le32(&header[SEALED_PASSES_AT]),
                 le32(&header[SEALED_LANES_AT])};
}

}  // namespace

SelfExtractor identify_self_extractor(const std::string& path) {
    SfxInput in(path);
    std::vector<uint8_t> header = in.read(0, EXECUTABLE_HEADER);
    // The first kind that fits wins. The file must be larger than the stub, so at least one byte
    // of payload follows it; a file of exactly the stub's size is not a self-extractor.
    // note_payload seeks for itself, so it does not matter where the marker check leaves the
    // shared stream.
    for (StubKind kind : {StubKind::PLAIN_ZIP, StubKind::CRYPT_ZIP, StubKind::CRYPT_CAB}) {
        if (header.size() == EXECUTABLE_HEADER && in.size() > stub_size(kind) &&
            carries_stub_marker(in.stream(), kind)) {
            SelfExtractor sfx;
            sfx.kind = kind;
            sfx.target = target_of_header(header.data(), path);
            if (is_encrypted(kind)) note_payload(&in, stub_size(kind), &sfx);
            return sfx;
        }
    }
    fail(path + " is not a self-extractor: no cryptsfx stub's marker with a payload after it");
}

std::string describe_payload(const SelfExtractor& sfx) {
    // Comes first because a plain kind never has its format set: it keeps the default SEALED and
    // would be described as sealed with the default cost.
    if (!is_encrypted(sfx.kind)) return "plain (not encrypted)";
    if (sfx.format == PayloadFormat::LEGACY) return "legacy (no key derivation)";
    return "sealed (" + describe_cost(sfx.cost) + ")";
}

// Takes the kind and the format from sfx without looking for the marker again, so sfx must come
// from identify_self_extractor on the same file. The cost in sfx is not used: read_sealed_payload
// reads it anew from the header and checks it.
void extract_payload(const std::string& path, const SelfExtractor& sfx, const std::string& password,
                     ScratchFile* out) {
    SfxInput in(path);
    if (!is_encrypted(sfx.kind))
        copy_rest(&in, stub_size(sfx.kind), out->stream());
    else if (sfx.format == PayloadFormat::SEALED)
        read_sealed_payload(&in, stub_size(sfx.kind), password, out->stream());
    else
        decrypt_legacy(&in, stub_size(sfx.kind), password, out->stream());
    out->finish();
}
