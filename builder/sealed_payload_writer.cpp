/*
 * Packs an archive into a sealed payload: salt, keys, header, then the chunks, each step needing
 * the one before. With a random salt the archive is read once; a reproducible salt depends on the
 * content, so archive_digest reads it all beforehand and rewinds it for write_chunks. The header's
 * tag is passed on to each chunk's tag, so the header must be complete before the first chunk is
 * written.
 */
#include "builder/sealed_payload_writer.h"

#include <errno.h>
#include <sys/random.h>

#include "builder/sodium_hash.h"
#include "builder/failure.h"
#include "builder/sealed_chunks.h"
#include "builder/sealed_keys.h"
#include "builder/wiped_buffer.h"

namespace {

void random_salt(uint8_t salt[SEALED_SALT_SIZE]) {
    size_t got = 0;
    while (got < (size_t)SEALED_SALT_SIZE) {
        // May give fewer bytes than asked for, or be interrupted by a signal before giving any;
        // the loop goes on from what it has got.
        ssize_t n = getrandom(salt + got, SEALED_SALT_SIZE - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot draw a random salt: " + errno_text());
        got += (size_t)n;
    }
}

// n bytes of the archive, or a failure: the archive was judged at plain_size bytes.
void read_exactly(FILE* archive, uint8_t* p, size_t n) {
    if (fread(p, 1, n, archive) == n) return;
    if (ferror(archive)) fail("cannot read the archive: " + errno_text());
    fail("the archive became shorter while it was packed");
}

void rewind_archive(FILE* archive) {
    if (fseeko(archive, 0, SEEK_SET) != 0) fail("cannot read the archive: " + errno_text());
}

// Hashes the first plain_size bytes piece by piece: 2,500,000 bytes with a chunk size of 1,048,576
// go in as two full pieces and one of 402,848. The pieces only bound the memory; the digest is the
// same for any chunk size.
void archive_digest(FILE* archive, uint64_t plain_size, uint32_t chunk_size, uint8_t digest[ARCHIVE_DIGEST_SIZE]) {
    rewind_archive(archive);
    WipedBuffer chunk(chunk_size);
    SodiumHash hash(ARCHIVE_DIGEST_SIZE, nullptr, 0);
    for (uint64_t left = plain_size; left > 0;) {
        size_t n = left < chunk_size ? (size_t)left : chunk_size;
        read_exactly(archive, chunk.data(), n);
        hash.update(chunk.data(), n);
        left -= n;
    }
    hash.finish(digest);
    rewind_archive(archive);
}

// Only the reproducible way rewinds the archive. With a random salt, write_chunks reads on from
// where the caller left the stream, so it must stand at the start.
void choose_salt(FILE* archive, const SealedHeader& header, const std::string& password, bool reproducible,
                 uint8_t salt[SEALED_SALT_SIZE]) {
    if (!reproducible) return random_salt(salt);
    uint8_t digest[ARCHIVE_DIGEST_SIZE];
    archive_digest(archive, header.plain_size, header.chunk_size, digest);
    reproducible_salt(password, digest, header.cost, salt);
}

void write_chunks(OutputFile* out, FILE* archive, const SealedHeader& header, const SealedKeys& keys,
                  const uint8_t header_tag[SEALED_TAG_SIZE], Progress* progress) {
    ChunkCipher cipher(keys.encryption);
    // Room for a full chunk with its tag right behind it, so that both go out in one write.
    WipedBuffer chunk((size_t)header.chunk_size + SEALED_TAG_SIZE);
    uint64_t count = chunk_count(header.plain_size, header.chunk_size);
    for (uint64_t i = 0; i < count; i++) {
        size_t n = chunk_length(header.plain_size, header.chunk_size, i);
        read_exactly(archive, chunk.data(), n);
        cipher.apply(i * header.chunk_size, chunk.data(), n);
        // Taken after apply, over the encrypted bytes, since the reader verifies a chunk before
        // decrypting it.
        chunk_tag(keys.chunk, header_tag, i, i + 1 == count, chunk.data(), n, chunk.data() + n);
        out->write(chunk.data(), n + SEALED_TAG_SIZE);
        progress->advance(n);
    }
}

}  // namespace

void write_sealed_payload(OutputFile* out, FILE* archive, uint64_t plain_size, const std::string& password,
                          const PayloadChoice& choice, Progress* progress) {
    SealedHeader header;
    header.cost = choice.cost;
    header.plain_size = plain_size;
    // Needs the cost, the plain size and the chunk size already in the header: the reproducible
    // way uses all three.
    choose_salt(archive, header, password, choice.reproducible, header.salt);
    SealedKeys keys;
    derive_keys(password, header.salt, header.cost, &keys);
    uint8_t bytes[SEALED_HEADER_SIZE];
    // Fields first: the tag is computed over them, and put_header_fields leaves the tag's place
    // zero.
    put_header_fields(header, bytes);
    put_header_tag(keys.header, bytes);
    out->write(bytes, sizeof bytes);
    write_chunks(out, archive, header, keys, bytes + SEALED_TAG_AT, progress);
}
