// Reading the end record and central directory.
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
        if (fseeko(f_, at, SEEK_SET) != 0 || fread(bytes.data(), 1, n, f_) != n)
            fail(path_ + ": the zip's central directory is cut short");
        return bytes;
    }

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

ZipMember decode_central_header(const uint8_t* h, const std::vector<uint8_t>& name) {
    ZipMember m;
    m.name.assign(name.begin(), name.end());
    m.flags = le16(h + CEN_FLAGS);
    m.method = le16(h + CEN_METHOD);
    m.time = DosTime{le16(h + CEN_DATE), le16(h + CEN_TIME)};
    m.crc = le32(h + CEN_CRC);
    m.compressed = le32(h + CEN_COMPRESSED);
    m.uncompressed = le32(h + CEN_UNCOMPRESSED);
    m.attributes = le32(h + CEN_EXTERNAL_ATTRIBUTES);
    m.zip64 = m.compressed == ZIP64_MARK || m.uncompressed == ZIP64_MARK ||
              le32(h + CEN_LOCAL_OFFSET) == ZIP64_MARK;
    return m;
}

}  // namespace

std::vector<ZipMember> read_zip_directory(const std::string& path) {
    File file(path);
    long long end = find_end_record(&file);
    if (end < 0) fail(path + " is not a zip archive (no end record)");
    std::vector<uint8_t> record = file.read(end, END_RECORD_SIZE);
    uint16_t count = le16(&record[END_TOTAL_ENTRIES]);
    uint32_t central_size = le32(&record[END_CENTRAL_SIZE]);
    // Bytes in front of the archive shift every offset it states.
    long long at = end - (long long)central_size;
    if (at < 0) fail(path + ": the zip's central directory is cut short");
    std::vector<ZipMember> members;
    for (uint16_t i = 0; i < count; i++) {
        std::vector<uint8_t> h = file.read(at, CENTRAL_HEADER_SIZE);
        if (le32(h.data()) != CENTRAL_HEADER_SIGNATURE) fail(path + ": the zip's central directory is damaged");
        uint16_t name_length = le16(&h[CEN_NAME_LENGTH]);
        std::vector<uint8_t> name = file.read(at + CENTRAL_HEADER_SIZE, name_length);
        members.push_back(decode_central_header(h.data(), name));
        at += CENTRAL_HEADER_SIZE + name_length + le16(&h[CEN_EXTRA_LENGTH]) + le16(&h[CEN_COMMENT_LENGTH]);
    }
    return members;
}
