// Writing a zip archive. A file up to PIECE_SIZE is read whole and compressed in one
// call; a longer one is deflated piece by piece into one stream (deflate_join.h), so
// memory stays bounded, and its local header is written again once sizes and CRC are
// known. No data descriptors are needed either way.
//
// Zip64 records are written where a value needs them and nowhere else, so an archive
// that needs none is what it always was. A member's sizes are known before its data is
// written: the file's size from the walk, and a compressed size never above it (what
// does not shrink is stored). So whether its local header carries the zip64 extra
// field is settled when that header is first written, and the rewrite keeps its length.
#include "builder/zip_writer.h"

#include <libdeflate.h>

#include <stdint.h>
#include <unistd.h>

#include <algorithm>

#include "builder/deflate_join.h"
#include "builder/dos_time.h"
#include "builder/failure.h"
#include "builder/progress.h"
#include "builder/zip_format.h"

namespace {

constexpr size_t PIECE_SIZE = 8 << 20;

struct Member {
    std::string name;
    uint16_t flags, method;
    DosTime time;
    int64_t mtime;  // seconds since 1970, UTC
    uint32_t crc, attributes;
    uint64_t compressed, uncompressed, offset;
    bool local_zip64;  // the local header gives both sizes in a zip64 extra field
};

class Bytes {
public:
    void u16(uint16_t v) { put((uint8_t)v), put((uint8_t)(v >> 8)); }
    void u32(uint32_t v) { u16((uint16_t)v), u16((uint16_t)(v >> 16)); }
    void u64(uint64_t v) { u32((uint32_t)v), u32((uint32_t)(v >> 32)); }
    void u8(uint8_t v) { put(v); }
    void text(const std::string& s) { data_.insert(data_.end(), s.begin(), s.end()); }
    const std::vector<uint8_t>& data() const { return data_; }

private:
    void put(uint8_t b) { data_.push_back(b); }
    std::vector<uint8_t> data_;
};

struct Writer {
    FILE* out;
    const ArchiveLimit& limit;
    uint64_t offset = 0;
    void write(const uint8_t* p, size_t n) {
        if (n > limit.bytes || offset > limit.bytes - n) fail(limit.refusal);
        if (n > 0 && fwrite(p, 1, n, out) != n) fail("cannot write the archive: " + errno_text());
        offset += n;
    }
    void write(const Bytes& b) { write(b.data().data(), b.data().size()); }
    void seek(uint64_t to) {
        if (fseeko(out, (off_t)to, SEEK_SET) != 0) fail("cannot write the archive: " + errno_text());
        offset = to;
    }
};

struct Compressor {
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {
        if (!c) fail("cannot set up compression at level " + std::to_string(level));
    }
    ~Compressor() { libdeflate_free_compressor(c); }
    libdeflate_compressor* c;
};

class Source {
public:
    explicit Source(const InputEntry& entry) : entry_(entry), f_(fopen(entry.source.c_str(), "rb")) {
        if (!f_) fail("cannot open " + entry.source + ": " + errno_text());
    }
    ~Source() { fclose(f_); }
    // The next piece of at most n bytes; at the end, checks the file kept its size.
    void read(std::vector<uint8_t>* piece, size_t n) {
        piece->resize(n);
        size_t got = n ? fread(piece->data(), 1, n, f_) : 0;
        if (ferror(f_)) fail("cannot read " + entry_.source);
        done_ += got;
        piece->resize(got);
        if (got < n && done_ != entry_.size) fail(entry_.source + " changed size while being packed");
        if (done_ == entry_.size && fgetc(f_) != EOF) fail(entry_.source + " changed size while being packed");
    }
    void rewind() {
        ::rewind(f_);
        done_ = 0;
    }

private:
    const InputEntry& entry_;
    FILE* f_;
    uint64_t done_ = 0;
};

bool beyond_32_bits(uint64_t value) { return value >= ZIP64_MARK_32; }

Member member_of(const InputEntry& entry, uint64_t offset) {
    Member m{};
    m.name = entry.is_folder ? entry.name + "/" : entry.name;
    m.flags = needs_utf8_flag(m.name) ? FLAG_UTF8 : 0;
    m.method = METHOD_STORED;
    m.time = dos_time_of(entry.mtime);
    m.mtime = (int64_t)entry.mtime;
    m.attributes = entry.mode << 16 | (entry.is_folder ? DOS_FOLDER : 0) | (entry.read_only ? DOS_READ_ONLY : 0);
    m.offset = offset;
    m.local_zip64 = beyond_32_bits(entry.size);
    return m;
}

// Whether the central header marks any field: never without the local header doing so
// too, but for the offset.
bool central_zip64(const Member& m) {
    return beyond_32_bits(m.uncompressed) || beyond_32_bits(m.compressed) || beyond_32_bits(m.offset);
}

uint16_t version_needed(const Member& m) {
    return m.local_zip64 || central_zip64(m) ? VERSION_NEEDED_ZIP64 : VERSION_NEEDED;
}

uint32_t field32(uint64_t value) { return beyond_32_bits(value) ? ZIP64_MARK_32 : (uint32_t)value; }

// The exact time beside the DOS one, which is local time to two seconds (and 1980 at the
// earliest); only times the field's signed 32 bits can hold, 1901 to 2038.
bool has_timestamp(const Member& m) { return m.mtime >= INT32_MIN && m.mtime <= INT32_MAX; }

uint16_t timestamp_size(const Member& m) { return has_timestamp(m) ? 4 + TIMESTAMP_DATA_SIZE : 0; }

void timestamp_field(Bytes* b, const Member& m) {
    if (!has_timestamp(m)) return;
    b->u16(EXTRA_TIMESTAMP);
    b->u16(TIMESTAMP_DATA_SIZE);
    b->u8(TIMESTAMP_HAS_MTIME);
    b->u32((uint32_t)m.mtime);
}

// The zip64 extra field with the values given (those the header marks), or nothing.
void zip64_field(Bytes* b, const std::vector<uint64_t>& values) {
    if (values.empty()) return;
    b->u16(ZIP64_EXTRA_ID);
    b->u16((uint16_t)(8 * values.size()));
    for (uint64_t v : values) b->u64(v);
}

uint16_t zip64_size(const std::vector<uint64_t>& values) {
    return values.empty() ? 0 : (uint16_t)(4 + 8 * values.size());
}

std::vector<uint64_t> local_zip64_values(const Member& m) {
    if (!m.local_zip64) return {};
    return {m.uncompressed, m.compressed};
}

std::vector<uint64_t> central_zip64_values(const Member& m) {
    std::vector<uint64_t> values;
    for (uint64_t v : {m.uncompressed, m.compressed, m.offset})
        if (beyond_32_bits(v)) values.push_back(v);
    return values;
}

Bytes local_header(const Member& m) {
    std::vector<uint64_t> zip64 = local_zip64_values(m);
    Bytes b;
    b.u32(LOCAL_HEADER_SIGNATURE);
    b.u16(version_needed(m));
    b.u16(m.flags);
    b.u16(m.method);
    b.u16(m.time.time);
    b.u16(m.time.date);
    b.u32(m.crc);
    b.u32(m.local_zip64 ? ZIP64_MARK_32 : (uint32_t)m.compressed);
    b.u32(m.local_zip64 ? ZIP64_MARK_32 : (uint32_t)m.uncompressed);
    b.u16((uint16_t)m.name.size());
    b.u16((uint16_t)(zip64_size(zip64) + timestamp_size(m)));
    b.text(m.name);
    zip64_field(&b, zip64);
    timestamp_field(&b, m);
    return b;
}

void central_header(Bytes* b, const Member& m) {
    std::vector<uint64_t> zip64 = central_zip64_values(m);
    b->u32(CENTRAL_HEADER_SIGNATURE);
    b->u16(MADE_BY_UNIX_HOST | version_needed(m));
    b->u16(version_needed(m));
    b->u16(m.flags);
    b->u16(m.method);
    b->u16(m.time.time);
    b->u16(m.time.date);
    b->u32(m.crc);
    b->u32(field32(m.compressed));
    b->u32(field32(m.uncompressed));
    b->u16((uint16_t)m.name.size());
    b->u16((uint16_t)(zip64_size(zip64) + timestamp_size(m)));
    b->u16(0);  // comment
    b->u16(0);  // disk
    b->u16(0);  // internal attributes
    b->u32(m.attributes);
    b->u32(field32(m.offset));
    b->text(m.name);
    zip64_field(b, zip64);
    timestamp_field(b, m);
}

// Where the central directory lies and what it holds.
struct Directory {
    uint64_t count, size, offset;
    // 65535 itself is the count's mark, as 0xFFFFFFFF is a size's: a reader takes it
    // for one and looks for the zip64 end record.
    bool needs_zip64() const { return count >= ZIP64_MARK_16 || beyond_32_bits(size) || beyond_32_bits(offset); }
};

void zip64_end_record(Bytes* b, const Directory& d) {
    b->u32(ZIP64_END_SIGNATURE);
    b->u64(ZIP64_END_SIZE - 12);  // the record's size after this field
    b->u16(MADE_BY_UNIX_HOST | VERSION_NEEDED_ZIP64);
    b->u16(VERSION_NEEDED_ZIP64);
    b->u32(0);  // this disk
    b->u32(0);  // disk of the central directory
    b->u64(d.count);
    b->u64(d.count);
    b->u64(d.size);
    b->u64(d.offset);
}

void zip64_locator(Bytes* b, uint64_t zip64_end_offset) {
    b->u32(ZIP64_LOCATOR_SIGNATURE);
    b->u32(0);  // disk of the zip64 end record
    b->u64(zip64_end_offset);
    b->u32(1);  // disks in all
}

void end_record(Bytes* b, const Directory& d) {
    uint16_t count = d.count >= ZIP64_MARK_16 ? ZIP64_MARK_16 : (uint16_t)d.count;
    b->u32(END_RECORD_SIGNATURE);
    b->u16(0);  // this disk
    b->u16(0);  // disk of the central directory
    b->u16(count);
    b->u16(count);
    b->u32(field32(d.size));
    b->u32(field32(d.offset));
    b->u16(0);  // comment
}

// A file of at most PIECE_SIZE: deflated when that is smaller, else stored.
void write_small(Compressor* z, const InputEntry& entry, Member* m, Writer* w) {
    std::vector<uint8_t> data, deflated;
    Source(entry).read(&data, entry.size);
    m->uncompressed = data.size();
    m->crc = libdeflate_crc32(0, data.data(), data.size());
    m->compressed = m->uncompressed;
    const std::vector<uint8_t>* chosen = &data;
    if (data.size() >= 2) {
        deflated.resize(data.size() - 1);
        size_t n = libdeflate_deflate_compress(z->c, data.data(), data.size(), deflated.data(), deflated.size());
        if (n > 0) {
            deflated.resize(n);
            m->method = METHOD_DEFLATED;
            m->compressed = n;
            chosen = &deflated;
        }
    }
    w->write(local_header(*m));
    w->write(chosen->data(), chosen->size());
}

// Deflates the source piece by piece behind the local header; returns the bytes written.
uint64_t deflate_pieces(Compressor* z, Source* source, Member* m, Writer* w, Progress* progress) {
    std::vector<uint8_t> piece, deflated;
    uint64_t written = 0, left = m->uncompressed;
    m->crc = 0;
    while (left > 0) {
        source->read(&piece, (size_t)std::min<uint64_t>(left, PIECE_SIZE));
        left -= piece.size();
        m->crc = libdeflate_crc32(m->crc, piece.data(), piece.size());
        deflated.resize(libdeflate_deflate_compress_bound(z->c, piece.size()));
        deflated.resize(libdeflate_deflate_compress(z->c, piece.data(), piece.size(), deflated.data(), deflated.size()));
        if (deflated.empty() || (left > 0 && !make_joinable(&deflated))) fail("deflate failed on " + m->name);
        w->write(deflated.data(), deflated.size());
        written += deflated.size();
        progress->advance(piece.size());
    }
    return written;
}

void store_pieces(Source* source, Member* m, Writer* w) {
    std::vector<uint8_t> piece;
    source->rewind();
    for (uint64_t left = m->uncompressed; left > 0; left -= piece.size()) {
        source->read(&piece, (size_t)std::min<uint64_t>(left, PIECE_SIZE));
        w->write(piece.data(), piece.size());
    }
}

// A file longer than PIECE_SIZE: deflated in pieces, stored again when that came out
// no smaller; the local header is rewritten with the outcome.
void write_large(Compressor* z, const InputEntry& entry, Member* m, Writer* w, Progress* progress) {
    Source source(entry);
    m->method = METHOD_DEFLATED;
    m->uncompressed = entry.size;
    m->compressed = entry.size;  // at most; the header is written again with the outcome
    uint64_t header_at = w->offset;
    w->write(local_header(*m));
    uint64_t data_at = w->offset;
    uint64_t deflated = deflate_pieces(z, &source, m, w, progress);
    if (deflated >= entry.size) {
        w->seek(data_at);
        store_pieces(&source, m, w);
        m->method = METHOD_STORED;
        deflated = entry.size;
    }
    m->compressed = deflated;
    uint64_t end = w->offset;
    w->seek(header_at);
    w->write(local_header(*m));
    w->seek(end);
}

}  // namespace

bool needs_utf8_flag(const std::string& name) {
    for (unsigned char c : name)
        if (c >= 0x80) return true;
    return false;
}

void write_zip(const std::vector<InputEntry>& entries, int level, FILE* out, bool quiet, const ArchiveLimit& limit) {
    Compressor z(level);
    Writer w{out, limit};
    std::vector<Member> members;
    Progress progress("packing", total_size(entries), quiet);
    for (const InputEntry& entry : entries) {
        Member m = member_of(entry, w.offset);
        if (entry.is_folder) {
            w.write(local_header(m));
        } else if (entry.size <= PIECE_SIZE) {
            write_small(&z, entry, &m, &w);
            progress.advance(entry.size);
        } else {
            write_large(&z, entry, &m, &w, &progress);
        }
        members.push_back(m);
    }
    Directory directory{members.size(), 0, w.offset};
    Bytes central;
    for (const Member& m : members) central_header(&central, m);
    directory.size = central.data().size();
    if (directory.needs_zip64()) {
        uint64_t zip64_end_offset = directory.offset + directory.size;
        zip64_end_record(&central, directory);
        zip64_locator(&central, zip64_end_offset);
    }
    end_record(&central, directory);
    w.write(central);
    // A member stored again after its deflated form may have left bytes behind the end.
    if (fflush(out) != 0 || ftruncate(fileno(out), (off_t)w.offset) != 0)
        fail("cannot write the archive: " + errno_text());
}
