// Reading a self-extractor: which stub, and the archive behind it.
#include "builder/sfx_reader.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "builder/cipher_keys.h"
#include "builder/failure.h"
#include "sfxfront/payload_format.h"
#include "sfxfront/twofish.h"

namespace {

// Owns the open file for its lifetime. There is one stream position, moved by read(), size() and
// the marker check alike, so whoever reads through stream() must seek first.
class Input {
public:
    explicit Input(const std::string& path) : path_(path), f_(fopen(path.c_str(), "rb")) {
        if (!f_) fail("cannot open " + path + ": " + errno_text());
    }
    ~Input() { fclose(f_); }
    // A short read is no error here: the result shrinks to the bytes that were there, and callers
    // compare its size with what they asked for.
    std::vector<uint8_t> read(long long at, size_t n) {
        std::vector<uint8_t> bytes(n);
        if (fseeko(f_, at, SEEK_SET) != 0) fail("cannot read " + path_);
        bytes.resize(fread(bytes.data(), 1, n, f_));
        return bytes;
    }
    long long size() {
        fseeko(f_, 0, SEEK_END);
        return ftello(f_);
    }
    FILE* stream() { return f_; }

private:
    std::string path_;
    FILE* f_;
};

void copy_rest(Input* in, long long from, FILE* out) {
    std::vector<uint8_t> chunk(1 << 20);
    if (fseeko(in->stream(), from, SEEK_SET) != 0) fail("cannot read the payload");
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), in->stream())) > 0)
        if (fwrite(chunk.data(), 1, n, out) != n) fail("cannot write a temporary file: " + errno_text());
}

// Mirrors encrypt_piece in sfxpack.cpp: the chaining value is reset for each piece, so chaining
// runs only within one piece and the sizes of pieces must be the same on both sides. The cipher
// counts in bits, hence the factor 8 in the length and in the result.
void decrypt_piece(cipherInstance* cipher, keyInstance* key, uint8_t* data, int bytes) {
    memset(cipher->iv32, 0, sizeof cipher->iv32);
    if (blockDecrypt(cipher, key, data, 8 * bytes, data) != 8 * bytes) fail("decryption failed");
}

void decrypt_body(Input* in, long long from, long long plain_size, cipherInstance* cipher, keyInstance* key,
                  FILE* out) {
    std::vector<uint8_t> chunk(1 << 20);
    long long left = plain_size;
    if (fseeko(in->stream(), from, SEEK_SET) != 0) fail("cannot read the payload");
    while (left > 0) {
        // The stored body is padded, so the read is rounded up to a multiple of 16: with 100 bytes
        // left, 112 are read and decrypted, and keep below then writes just 100.
        size_t want = (size_t)std::min<long long>((long long)chunk.size(), (left + 15) / 16 * 16);
        size_t n = fread(chunk.data(), 1, want, in->stream());
        if (n != want) fail("the payload is cut short: the archive inside is damaged");
        for (size_t at = 0; at < n; at += PAYLOAD_BLOCK_SIZE) decrypt_piece(cipher, key, chunk.data() + at, PAYLOAD_BLOCK_SIZE);
        size_t keep = (size_t)std::min<long long>((long long)n, left);
        if (fwrite(chunk.data(), 1, keep, out) != keep) fail("cannot write a temporary file: " + errno_text());
        left -= (long long)keep;
    }
}

void decrypt(Input* in, long long offset, const std::string& password, FILE* out) {
    std::vector<uint8_t> header = in->read(offset, PAYLOAD_HEADER_SIZE);
    if ((long)header.size() != PAYLOAD_HEADER_SIZE) fail("the payload's header is cut short");
    CipherKeys keys;
    keyInstance& key = keys.key;
    cipherInstance& cipher = keys.cipher;
    if (make_password_key(&key, password.c_str()) != TWOFISH_TRUE || cipherInit(&cipher, MODE_CBC, nullptr) != TWOFISH_TRUE)
        fail("cannot make a key from the password (the stubs take 5 to 16 bytes)");
    // The signature is readable only under the right key, so a wrong password is noticed here,
    // before anything is written to out.
    decrypt_piece(&cipher, &key, header.data(), PAYLOAD_ENCRYPTED_HEADER_SIZE);
    if (memcmp(header.data(), payload_signature, sizeof payload_signature) != 0)
        fail("the password is incorrect");
    // Unsigned: an archive of up to 4 GiB - 1.
    uint32_t plain_size = (uint32_t)header[PAYLOAD_SIZE_FIELD] | (uint32_t)header[PAYLOAD_SIZE_FIELD + 1] << 8 |
                          (uint32_t)header[PAYLOAD_SIZE_FIELD + 2] << 16 | (uint32_t)header[PAYLOAD_SIZE_FIELD + 3] << 24;
    if (plain_size == 0) fail("the payload states no archive");
    decrypt_body(in, offset + PAYLOAD_HEADER_SIZE, plain_size, &cipher, &key, out);
}

}  // namespace

SelfExtractor identify_self_extractor(const std::string& path) {
    Input in(path);
    std::vector<uint8_t> magic = in.read(0, 4);
    long long size = in.size();
    for (StubKind kind : {StubKind::PLAIN_ZIP, StubKind::CRYPT_ZIP, StubKind::CRYPT_CAB}) {
        // A file under four bytes stops at the first test, before target_of_magic looks at all
        // four. The size must exceed the stub's, so a bare stub with nothing behind it is refused.
        if (magic.size() == 4 && size > stub_size(kind) && carries_stub_marker(in.stream(), kind))
            return {kind, target_of_magic(magic.data(), path)};
    }
    fail(path + " is not a self-extractor: no cryptsfx stub's marker with a payload after it");
}

void extract_payload(const std::string& path, const SelfExtractor& sfx, const std::string& password,
                     ScratchFile* out) {
    Input in(path);
    // The stub's fixed size doubles as the offset at which the payload starts.
    if (is_encrypted(sfx.kind))
        decrypt(&in, stub_size(sfx.kind), password, out->stream());
    else
        copy_rest(&in, stub_size(sfx.kind), out->stream());
    out->finish();
}
