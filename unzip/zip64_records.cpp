// Zip64 records within the engine's reach: where a field of the end record or of a
// header holds its all-ones marker, its value comes from the zip64 end record (found
// through its locator) or from the zip64 extra field. Offsets, sizes and counts are
// taken up to 2^62, so that the engine's signed 64-bit sums of them cannot overflow. A
// single disk.
#include <stdio.h>
#include <string.h>

#include "platform/placement.h"
#include "unzip/extra_fields.h"
#include "unzip/headers.h"
#include "unzip/unzip_archive.h"
#include "unzip/zip64_records.h"

namespace {

constexpr uint64_t ENGINE_LIMIT = (uint64_t)1 << 62;

bool beyond_reach(uint64_t value) { return value > ENGINE_LIMIT; }

bool has_signature(const UnzipGlobals* G, const uint8_t* p, const uint8_t tail[2]) {
    return memcmp(p, G->end_signature, 2) == 0 && p[2] == tail[0] && p[3] == tail[1];
}

// Reads count bytes at an absolute file position; false when they are not all there.
bool read_at(UnzipGlobals* G, int64_t position, uint8_t* destination, int32_t count) {
    if (input_seek(&G->input, position) != RESULT_OK) return false;
    return read_record_bytes(G, destination, count) == count;
}

bool end_record_marked(const EndRecord& e) {
    return e.disk_number == ZIP64_MARK_16 || e.central_start_disk == ZIP64_MARK_16 ||
           e.entries_this_disk == ZIP64_MARK_16 || e.total_entries == ZIP64_MARK_16 ||
           e.central_size == ZIP64_MARK_32 || e.central_offset == ZIP64_MARK_32;
}

int refuse_archive(const UnzipGlobals* G, const char* why) {
    report_archive(G, why);
    return RESULT_BAD_ARCHIVE;
}

// The zip64 end record lies directly in front of the locator unless it has an
// extensible part; then only its stated offset (with no bytes in front) finds it.
bool find_zip64_end(UnzipGlobals* G, int64_t locator_position, uint64_t stated, uint8_t* record) {
    int64_t in_front = locator_position - ZIP64_END_SIZE;
    if (read_at(G, in_front, record, ZIP64_END_SIZE) && has_signature(G, record, ZIP64_END_TAIL)) {
        G->real_end_position = in_front;
        return true;
    }
    if (beyond_reach(stated) || !read_at(G, (int64_t)stated, record, ZIP64_END_SIZE) ||
        !has_signature(G, record, ZIP64_END_TAIL))
        return false;
    G->real_end_position = (int64_t)stated;
    return true;
}

// Takes the zip64 values of the fields that hold their marker. False when one is
// beyond reach.
bool take_zip64_values(EndRecord* e, const uint8_t* record) {
    uint64_t entries = read_le64(record + END64_TOTAL_ENTRIES);
    uint64_t size = read_le64(record + END64_CENTRAL_SIZE);
    uint64_t offset = read_le64(record + END64_CENTRAL_OFFSET);
    if (e->total_entries == ZIP64_MARK_16) {
        if (beyond_reach(entries)) return false;
        e->total_entries = entries;
    }
    if (e->central_size == ZIP64_MARK_32) {
        if (beyond_reach(size)) return false;
        e->central_size = size;
    }
    if (e->central_offset == ZIP64_MARK_32) {
        if (beyond_reach(offset)) return false;
        e->central_offset = offset;
    }
    return !beyond_reach(e->central_offset + e->central_size);
}

// Reads the value of one marked header field from the zip64 extra field at *p.
// False when the field is too short to hold it or the value is beyond reach.
bool take_extra_value(uint64_t* field, const uint8_t** p, const uint8_t* end) {
    if (*field != ZIP64_MARK_32) return true;
    if (end - *p < 8) return false;
    uint64_t value = read_le64(*p);
    *p += 8;
    if (beyond_reach(value)) return false;
    *field = value;
    return true;
}

// The zip64 extra field's values within the extra field at extra, or null.
const uint8_t* find_zip64_extra(const uint8_t* extra, uint32_t length, const uint8_t** end) {
    uint16_t size = 0;
    const uint8_t* p = find_extra_block(extra, length, ZIP64_EXTRA_ID, &size);
    if (p) *end = p + size;
    return p;
}

// Resolves the marked sizes (and offset) of a header from its zip64 extra field;
// every size and offset must then be within reach. RESULT_OK, or RESULT_ERROR after
// naming the member.
int resolve_header(UnzipGlobals* G, uint32_t extra_length, uint64_t* uncompressed,
                   uint64_t* compressed, uint64_t* offset) {
    if (zip64_extra_values(G->extra_field, extra_length, uncompressed, compressed, offset)) return RESULT_OK;
    refuse_member(G->report, G->member_name, REFUSED_OUT_OF_RANGE, nullptr);
    return RESULT_ERROR;
}

}  // namespace

bool zip64_extra_values(const uint8_t* extra, uint32_t extra_length, uint64_t* uncompressed,
                        uint64_t* compressed, uint64_t* offset) {
    const uint8_t* end = nullptr;
    const uint8_t* p = find_zip64_extra(extra, extra_length, &end);
    if (!p) p = end = extra;  // no values: marked fields stay out of reach
    bool ok = take_extra_value(uncompressed, &p, end) && take_extra_value(compressed, &p, end) &&
              (!offset || take_extra_value(offset, &p, end));
    return ok && !beyond_reach(*uncompressed) && !beyond_reach(*compressed) &&
           (!offset || !beyond_reach(*offset));
}

bool is_zip64_end_signature(const UnzipGlobals* G, const uint8_t* p) {
    return has_signature(G, p, ZIP64_END_TAIL);
}


int resolve_zip64_end_record(UnzipGlobals* G) {
    EndRecord* e = &G->end_record;
    uint8_t locator[ZIP64_LOCATOR_SIZE];
    int64_t locator_position = (int64_t)G->real_end_position - ZIP64_LOCATOR_SIZE;
    bool zip64 = end_record_marked(*e) &&
                 read_at(G, locator_position, locator, ZIP64_LOCATOR_SIZE) &&
                 has_signature(G, locator, ZIP64_LOCATOR_TAIL);
    if (!zip64) {
        // Without zip64 records the values stand as written.
        if (e->disk_number != 0 || e->central_start_disk != 0)
            return refuse_archive(G, "zipfile spans several disks");
        return RESULT_OK;
    }
    if (read_le32(locator + LOC64_END_DISK) != 0 || read_le32(locator + LOC64_DISK_COUNT) > 1)
        return refuse_archive(G, "zipfile spans several disks");
    uint8_t record[ZIP64_END_SIZE];
    if (!find_zip64_end(G, locator_position, read_le64(locator + LOC64_END_OFFSET), record))
        return refuse_archive(G, "zip64 end record not found in zipfile");
    if (read_le32(record + END64_DISK_NUMBER) != 0 || read_le32(record + END64_CENTRAL_START_DISK) != 0)
        return refuse_archive(G, "zipfile spans several disks");
    if (!take_zip64_values(e, record)) return refuse_archive(G, "zip64 values out of range in zipfile");
    G->expected_end_position = (int64_t)(e->central_offset + e->central_size);
    return RESULT_OK;
}

int resolve_zip64_central(UnzipGlobals* G) {
    CentralHeader* c = &G->central_header;
    return resolve_header(G, c->extra_length, &c->uncompressed_size, &c->compressed_size,
                          &c->local_header_offset);
}

int resolve_zip64_local(UnzipGlobals* G) {
    // With flag bit 3 the compressed size is already the central one (no marker).
    LocalHeader* l = &G->local_header;
    return resolve_header(G, l->extra_length, &l->uncompressed_size, &l->compressed_size, nullptr);
}
