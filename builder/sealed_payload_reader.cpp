/*
 * Turns a sealed payload back into the archive in one forward pass. read_sealed_payload reads the
 * header's raw bytes once and uses them three ways: parsed for the sizes and the cost, verified
 * under the derived header key, and as the source of the tag that goes into each chunk's tag.
 * read_chunks counts on the stream standing at the first chunk.
 */
#include "builder/sealed_payload_reader.h"

#include <sodium.h>

#include "builder/failure.h"
#include "builder/sealed_chunks.h"
#include "builder/sealed_header.h"
#include "builder/sealed_keys.h"
#include "builder/wiped_buffer.h"

const char PAYLOAD_DAMAGED[] = "the payload is damaged or was modified";
const char PASSWORD_INCORRECT[] = "the password is incorrect";

namespace {

// The body the header states must be in the file; whatever follows it is not read.
void check_body_present(SfxInput* in, long long offset, const SealedHeader& header) {
    // Not negative, as the caller has already read a whole header at offset. A file of 2,000,000
    // bytes with the payload at 500,000 leaves 1,499,488 for the body.
    uint64_t after_header = (uint64_t)(in->size() - offset - SEALED_HEADER_SIZE);
    if (body_length(header.plain_size, header.chunk_size) > after_header) fail(PAYLOAD_DAMAGED);
}

void read_chunks(SfxInput* in, const SealedHeader& header, const SealedKeys& keys,
                 const uint8_t header_tag[SEALED_TAG_SIZE], FILE* out) {
    ChunkCipher cipher(keys.encryption);
    WipedBuffer chunk((size_t)header.chunk_size + SEALED_TAG_SIZE);
    uint8_t tag[SEALED_TAG_SIZE];
    uint64_t count = chunk_count(header.plain_size, header.chunk_size);
    for (uint64_t i = 0; i < count; i++) {
        size_t n = chunk_length(header.plain_size, header.chunk_size, i);
        if (!in->read_next(chunk.data(), n + SEALED_TAG_SIZE)) fail(PAYLOAD_DAMAGED);
        // The tag covers the bytes as stored, so it is checked before apply changes them in place.
        // The index and the last-chunk flag go in too, not the chunk's bytes alone.
        chunk_tag(keys.chunk, header_tag, i, i + 1 == count, chunk.data(), n, tag);
        if (sodium_memcmp(tag, chunk.data() + n, SEALED_TAG_SIZE) != 0) fail(PAYLOAD_DAMAGED);
        cipher.apply(i * header.chunk_size, chunk.data(), n);
        if (fwrite(chunk.data(), 1, n, out) != n) fail("cannot write a temporary file: " + errno_text());
    }
}

}  // namespace

void read_sealed_payload(SfxInput* in, long long offset, const std::string& password, FILE* out) {
    std::vector<uint8_t> bytes = in->read(offset, SEALED_HEADER_SIZE);
    if (bytes.size() != (size_t)SEALED_HEADER_SIZE) fail(PAYLOAD_DAMAGED);
    SealedHeader header = read_header_fields(bytes.data());
    check_body_present(in, offset, header);
    SealedKeys keys;
    derive_keys(password, header.salt, header.cost, &keys);
    // read_header_fields has already refused a header whose checksum is wrong, so a tag that
    // differs here is put down to the password.
    if (!header_tag_matches(keys.header, bytes.data())) fail(PASSWORD_INCORRECT);
    in->seek(offset + SEALED_HEADER_SIZE);
    read_chunks(in, header, keys, bytes.data() + SEALED_TAG_AT, out);
}
