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
    if (count == ZIP64_COUNT_MARK) d->count = le64(&r[END64_TOTAL_ENTRIES]);
    if (size == ZIP64_MARK) d->size = le64(&r[END64_CENTRAL_SIZE]);
    d->follows_at = record;
    return true;
}

// Where the end record marks a value, the zip64 end record gives it; without one the
// values stand as written (65535 entries need no zip64 records).
Directory read_directory_extent(File* file, long long end) {
    std::vector<uint8_t> record = file->read(end, END_RECORD_SIZE);
    uint16_t count = le16(&record[END_TOTAL_ENTRIES]);
    uint32_t size = le32(&record[END_CENTRAL_SIZE]), offset = le32(&record[END_CENTRAL_OFFSET]);
    Directory d{count, size, end};
    if (count == ZIP64_COUNT_MARK || size == ZIP64_MARK || offset == ZIP64_MARK)
        read_zip64_end(file, end, count, size, &d);
    return d;
}

// Takes the value of a marked central field from the zip64 extra field's next 8 bytes.
void take_zip64_value(uint64_t* field, const uint8_t** p, const uint8_t* end, const std::string& name) {
    if (*field != ZIP64_MARK) return;
    if (end - *p < 8) fail(name + ": its central header marks a size or offset its zip64 extra field does not give");
    *field = le64(*p);
    *p += 8;
}

// The marked sizes of m from the zip64 extra field among extra's fields.
void resolve_zip64_sizes(ZipMember* m, const std::vector<uint8_t>& extra) {
    if (m->compressed != ZIP64_MARK && m->uncompressed != ZIP64_MARK) return;
    const uint8_t *p = extra.data(), *end = p + extra.size();
    while (end - p >= 4) {
        uint16_t id = le16(p), length = le16(p + 2);
        if (end - p - 4 < length) break;
        if (id == EXTRA_ZIP64) {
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

ZipMember decode_central_header(const uint8_t* h, const std::vector<uint8_t>& name,
                                const std::vector<uint8_t>& extra) {
    ZipMember m;
    m.name.assign(name.begin(), name.end());
    m.made_by = le16(h + CEN_MADE_BY);
    m.flags = le16(h + CEN_FLAGS);
    m.method = le16(h + CEN_METHOD);
    m.time = DosTime{le16(h + CEN_DATE), le16(h + CEN_TIME)};
    m.crc = le32(h + CEN_CRC);
    m.compressed = le32(h + CEN_COMPRESSED);
    m.uncompressed = le32(h + CEN_UNCOMPRESSED);
    m.attributes = le32(h + CEN_EXTERNAL_ATTRIBUTES);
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
        uint16_t name_length = le16(&h[CEN_NAME_LENGTH]), extra_length = le16(&h[CEN_EXTRA_LENGTH]);
        std::vector<uint8_t> name = file.read(at + CENTRAL_HEADER_SIZE, name_length);
        std::vector<uint8_t> extra = file.read(at + CENTRAL_HEADER_SIZE + name_length, extra_length);
        members.push_back(decode_central_header(h.data(), name, extra));
        at += CENTRAL_HEADER_SIZE + name_length + extra_length + le16(&h[CEN_COMMENT_LENGTH]);
    }
    return members;
}
