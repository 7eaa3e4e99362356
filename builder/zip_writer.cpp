// Writing a zip archive. Each file is read whole, compressed in one call and written
// with its local header in front: sizes and CRC are known before the header, so no
// data descriptors are needed.
#include "builder/zip_writer.h"

#include <libdeflate.h>

#include <memory>

#include "builder/dos_time.h"
#include "builder/failure.h"
#include "builder/payload_writer.h"
#include "builder/progress.h"
#include "builder/zip_format.h"

namespace {

struct Member {
    std::string name;
    uint16_t flags, method;
    DosTime time;
    uint32_t crc, compressed, uncompressed, attributes, offset;
};

class Bytes {
public:
    void u16(uint16_t v) { put((uint8_t)v), put((uint8_t)(v >> 8)); }
    void u32(uint32_t v) { u16((uint16_t)v), u16((uint16_t)(v >> 16)); }
    void text(const std::string& s) { data_.insert(data_.end(), s.begin(), s.end()); }
    const std::vector<uint8_t>& data() const { return data_; }

private:
    void put(uint8_t b) { data_.push_back(b); }
    std::vector<uint8_t> data_;
};

struct Writer {
    FILE* out;
    uint64_t offset = 0;
    void write(const uint8_t* p, size_t n) {
        if (offset + n >= (uint64_t)ARCHIVE_LIMIT)
            fail("the archive would be 2 GiB or larger; the stubs cannot read it");
        if (n > 0 && fwrite(p, 1, n, out) != n) fail("cannot write the archive: " + errno_text());
        offset += n;
    }
    void write(const Bytes& b) { write(b.data().data(), b.data().size()); }
};

struct Compressor {
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {
        if (!c) fail("cannot set up compression at level " + std::to_string(level));
    }
    ~Compressor() { libdeflate_free_compressor(c); }
    libdeflate_compressor* c;
};

std::vector<uint8_t> read_file(const InputEntry& entry) {
    FILE* f = fopen(entry.source.c_str(), "rb");
    if (!f) fail("cannot open " + entry.source + ": " + errno_text());
    std::vector<uint8_t> bytes(entry.size);
    size_t n = entry.size ? fread(bytes.data(), 1, bytes.size(), f) : 0;
    bool more = fgetc(f) != EOF;
    bool bad = ferror(f);
    fclose(f);
    if (bad) fail("cannot read " + entry.source);
    if (n != entry.size || more) fail(entry.source + " changed size while being packed");
    return bytes;
}

Member member_of(const InputEntry& entry, uint32_t offset) {
    Member m{};
    m.name = entry.is_folder ? entry.name + "/" : entry.name;
    m.flags = needs_utf8_flag(m.name) ? FLAG_UTF8 : 0;
    m.method = METHOD_STORED;
    m.time = dos_time_of(entry.mtime);
    m.attributes = (entry.is_folder ? DOS_FOLDER : 0) | (entry.read_only ? DOS_READ_ONLY : 0);
    m.offset = offset;
    return m;
}

Bytes local_header(const Member& m) {
    Bytes b;
    b.u32(LOCAL_HEADER_SIGNATURE);
    b.u16(VERSION_NEEDED);
    b.u16(m.flags);
    b.u16(m.method);
    b.u16(m.time.time);
    b.u16(m.time.date);
    b.u32(m.crc);
    b.u32(m.compressed);
    b.u32(m.uncompressed);
    b.u16((uint16_t)m.name.size());
    b.u16(0);  // extra field
    b.text(m.name);
    return b;
}

void central_header(Bytes* b, const Member& m) {
    b->u32(CENTRAL_HEADER_SIGNATURE);
    b->u16(MADE_BY_MSDOS);
    b->u16(VERSION_NEEDED);
    b->u16(m.flags);
    b->u16(m.method);
    b->u16(m.time.time);
    b->u16(m.time.date);
    b->u32(m.crc);
    b->u32(m.compressed);
    b->u32(m.uncompressed);
    b->u16((uint16_t)m.name.size());
    b->u16(0);  // extra field
    b->u16(0);  // comment
    b->u16(0);  // disk
    b->u16(0);  // internal attributes
    b->u32(m.attributes);
    b->u32(m.offset);
    b->text(m.name);
}

void end_record(Bytes* b, size_t count, uint32_t central_size, uint32_t central_offset) {
    b->u32(END_RECORD_SIGNATURE);
    b->u16(0);  // this disk
    b->u16(0);  // disk of the central directory
    b->u16((uint16_t)count);
    b->u16((uint16_t)count);
    b->u32(central_size);
    b->u32(central_offset);
    b->u16(0);  // comment
}

// Deflated when that is smaller, else stored. Returns the bytes to write.
const uint8_t* compress(Compressor* z, const std::vector<uint8_t>& data, std::vector<uint8_t>* deflated,
                        Member* m) {
    m->uncompressed = (uint32_t)data.size();
    m->crc = libdeflate_crc32(0, data.data(), data.size());
    m->compressed = m->uncompressed;
    if (data.size() < 2) return data.data();
    deflated->resize(data.size() - 1);
    size_t n = libdeflate_deflate_compress(z->c, data.data(), data.size(), deflated->data(), deflated->size());
    if (n == 0) return data.data();
    m->method = METHOD_DEFLATED;
    m->compressed = (uint32_t)n;
    return deflated->data();
}

}  // namespace

bool needs_utf8_flag(const std::string& name) {
    for (unsigned char c : name)
        if (c >= 0x80) return true;
    return false;
}

void write_zip(const std::vector<InputEntry>& entries, int level, FILE* out, bool quiet) {
    if (entries.size() > MAX_ENTRIES) fail("more than 65535 entries; the stubs cannot count them");
    Compressor z(level);
    Writer w{out};
    std::vector<Member> members;
    Progress progress("packing", total_size(entries), quiet);
    std::vector<uint8_t> deflated;
    for (const InputEntry& entry : entries) {
        Member m = member_of(entry, (uint32_t)w.offset);
        const uint8_t* data = nullptr;
        std::vector<uint8_t> bytes;
        if (!entry.is_folder) {
            bytes = read_file(entry);
            data = compress(&z, bytes, &deflated, &m);
        }
        w.write(local_header(m));
        w.write(data, m.compressed);
        progress.advance(entry.size);
        members.push_back(m);
    }
    uint32_t central_offset = (uint32_t)w.offset;
    Bytes central;
    for (const Member& m : members) central_header(&central, m);
    end_record(&central, members.size(), (uint32_t)(central.data().size()), central_offset);
    w.write(central);
}
