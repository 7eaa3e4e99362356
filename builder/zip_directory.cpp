// Reading the end record and central directory, zip64 records included.
#include "builder/zip_directory.h"

#include <stdio.h>

#include "builder/failure.h"
#include "builder/zip_format.h"

namespace {

class File {
public:
    explicit File(const std::string& path) : path_(path), f_(fopen(path.c_str(), "rb")) {
        if (!f_) fail("cannot open " + path + ": " + errno_text());
    }
    ~File() { fclose(f_); }
    long long size() {
        fseeko(f_, 0, SEEK_END);
        return ftello(f_);
    }
    std::vector<uint8_t> read(long long at, size_t n) {
        std::vector<uint8_t> bytes(n);
        if (at < 0 || fseeko(f_, at, SEEK_SET) != 0 || fread(bytes.data(), 1, n, f_) != n)
            fail(path_ + ": the zip's central directory is cut short");
        return bytes;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    FILE* f_;
};

// Position of the last end record in the file's tail, or -1.
long long find_end_record(File* file) {
    long long size = file->size();
    long long start = size > END_RECORD_SEARCH ? size - END_RECORD_SEARCH : 0;
    if (size < END_RECORD_SIZE) return -1;
    std::vector<uint8_t> tail = file->read(start, (size_t)(size - start));
    for (long long i = (long long)tail.size() - END_RECORD_SIZE; i >= 0; i--)
        if (le32(&tail[(size_t)i]) == END_RECORD_SIGNATURE) return start + i;
    return -1;
}

// The central directory: its entry count and size, and where the record after it (the
// zip64 end record, or the end record) lies; the directory stands right in front.
struct Directory {
    uint64_t count, size;
    long long follows_at;
};

// The zip64 end record lies directly in front of its locator, which lies directly in
// front of the end record (with bytes in front of the archive, the locator's stated
// offset would be off by as many). Takes its values for the fields the end record
// marks; false when there is none.
bool read_zip64_end(File* file, long long end, uint16_t count, uint32_t size, Directory* d) {
    long long locator = end - ZIP64_LOCATOR_SIZE, record = locator - ZIP64_END_SIZE;
    if (record < 0 || le32(file->read(locator, 4).data()) != ZIP64_LOCATOR_SIGNATURE) return false;
    std::vector<uint8_t> r = file->read(record, ZIP64_END_SIZE);
    if (le32(r.data()) != ZIP64_END_SIGNATURE) return false;
    if (count == ZIP64_MARK_16) d->count = le64(&r[END64_TOTAL_ENTRIES]);
    if (size == ZIP64_MARK_32) d->size = le64(&r[END64_CENTRAL_SIZE]);
    d->follows_at = record;
    return true;
}

// Where the end record marks a value, the zip64 end record gives it; without one the
// values stand as written (65535 entries need no zip64 records).
Directory read_directory_extent(File* file, long long end) {
    EndRecord e;
    decode_end(&e, file->read(end, END_RECORD_SIZE).data());
    const uint16_t count = (uint16_t)e.total_entries;
    const uint32_t size = (uint32_t)e.central_size, offset = (uint32_t)e.central_offset;
    Directory d{count, size, end};
    if (count == ZIP64_MARK_16 || size == ZIP64_MARK_32 || offset == ZIP64_MARK_32)
        read_zip64_end(file, end, count, size, &d);
    return d;
}

// Takes the value of a marked central field from the zip64 extra field's next 8 bytes.
void take_zip64_value(uint64_t* field, const uint8_t** p, const uint8_t* end, const std::string& name) {
    if (*field != ZIP64_MARK_32) return;
    if (end - *p < 8) fail(name + ": its central header marks a size or offset its zip64 extra field does not give");
    *field = le64(*p);
    *p += 8;
}

// The marked sizes of m from the zip64 extra field among extra's fields.
void resolve_zip64_sizes(ZipMember* m, const std::vector<uint8_t>& extra) {
    if (m->compressed != ZIP64_MARK_32 && m->uncompressed != ZIP64_MARK_32) return;
    const uint8_t *p = extra.data(), *end = p + extra.size();
    while (end - p >= 4) {
        uint16_t id = le16(p), length = le16(p + 2);
        if (end - p - 4 < length) break;
        if (id == ZIP64_EXTRA_ID) {
            end = p + 4 + length;
            p += 4;
            take_zip64_value(&m->uncompressed, &p, end, m->name);
            take_zip64_value(&m->compressed, &p, end, m->name);
            return;
        }
        p += 4 + length;
    }
    take_zip64_value(&m->uncompressed, &p, p, m->name);  // fails: no values
    take_zip64_value(&m->compressed, &p, p, m->name);
}

ZipMember member_of(const CentralHeader& c, const std::vector<uint8_t>& name, const std::vector<uint8_t>& extra) {
    ZipMember m;
    m.name.assign(name.begin(), name.end());
    m.made_by = (uint16_t)(c.host_system << 8 | c.version_made_by);
    m.flags = c.flags;
    m.method = c.method;
    m.time = DosTime{c.mod_date, c.mod_time};
    m.crc = c.crc32;
    m.compressed = c.compressed_size;
    m.uncompressed = c.uncompressed_size;
    m.attributes = c.external_attributes;
    resolve_zip64_sizes(&m, extra);
    return m;
}

}  // namespace

uint32_t ZipMember::unix_mode() const {
    return (made_by & 0xFF00) == MADE_BY_UNIX_HOST ? attributes >> 16 : 0;
}

std::vector<ZipMember> read_zip_directory(const std::string& path) {
    File file(path);
    long long end = find_end_record(&file);
    if (end < 0) fail(path + " is not a zip archive (no end record)");
    Directory d = read_directory_extent(&file, end);
    // Bytes in front of the archive shift every offset it states.
    if (d.size > (uint64_t)d.follows_at) fail(path + ": the zip's central directory is cut short");
    long long at = d.follows_at - (long long)d.size;
    std::vector<ZipMember> members;
    for (uint64_t i = 0; i < d.count; i++) {
        std::vector<uint8_t> h = file.read(at, CENTRAL_HEADER_SIZE);
        if (le32(h.data()) != CENTRAL_HEADER_SIGNATURE) fail(path + ": the zip's central directory is damaged");
        CentralHeader c;
        decode_central(&c, h.data());
        std::vector<uint8_t> name = file.read(at + CENTRAL_HEADER_SIZE, c.name_length);
        std::vector<uint8_t> extra = file.read(at + CENTRAL_HEADER_SIZE + c.name_length, c.extra_length);
        members.push_back(member_of(c, name, extra));
        at += CENTRAL_HEADER_SIZE + c.name_length + c.extra_length + c.comment_length;
    }
    return members;
}
