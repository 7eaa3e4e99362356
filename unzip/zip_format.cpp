// Decoding the zip records, field by field: never a struct laid over the bytes.
#include "unzip/zip_format.h"

// Assembles little-endian numbers byte by byte and fills the three record structs with them, so
// neither the host's byte order nor the alignment of the input matters. The decoders check neither
// signature nor length: the caller must supply a whole fixed-size record. Values are passed on as
// stored, and zip64 markers are resolved later.
uint16_t read_le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

uint32_t read_le32(const uint8_t* p) {
    // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a
    // signed int. Bytes 78 56 34 12 give 0x12345678.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The upper half is widened first because shifting a 32-bit value by 32 is undefined.
uint64_t read_le64(const uint8_t* p) { return read_le32(p) | (uint64_t)read_le32(p + 4) << 32; }

void decode_local(LocalHeader* l, const uint8_t* h) {
    l->version_needed = h[LOC_VERSION_NEEDED];
    l->host_needed = h[LOC_VERSION_NEEDED + 1];
    l->flags = read_le16(h + LOC_FLAGS);
    l->method = read_le16(h + LOC_METHOD);
    l->mod_time = read_le16(h + LOC_TIME);
    l->mod_date = read_le16(h + LOC_DATE);
    l->crc32 = read_le32(h + LOC_CRC);
    // A stored 0xFFFFFFFF widens to 4294967295, not to a 64-bit all-ones value, so it still equals
    // ZIP64_MARK_32.
    l->compressed_size = read_le32(h + LOC_COMPRESSED);
    l->uncompressed_size = read_le32(h + LOC_UNCOMPRESSED);
    l->name_length = read_le16(h + LOC_NAME_LENGTH);
    l->extra_length = read_le16(h + LOC_EXTRA_LENGTH);
}

void decode_central(CentralHeader* c, const uint8_t* h) {
    c->version_made_by = h[CEN_MADE_BY];
    c->host_system = h[CEN_MADE_BY + 1];
    c->version_needed = h[CEN_NEEDED];
    c->host_needed = h[CEN_NEEDED + 1];
    c->flags = read_le16(h + CEN_FLAGS);
    c->method = read_le16(h + CEN_METHOD);
    c->mod_time = read_le16(h + CEN_TIME);
    c->mod_date = read_le16(h + CEN_DATE);
    c->crc32 = read_le32(h + CEN_CRC);
    c->compressed_size = read_le32(h + CEN_COMPRESSED);
    c->uncompressed_size = read_le32(h + CEN_UNCOMPRESSED);
    c->name_length = read_le16(h + CEN_NAME_LENGTH);
    c->extra_length = read_le16(h + CEN_EXTRA_LENGTH);
    c->comment_length = read_le16(h + CEN_COMMENT_LENGTH);
    c->start_disk = read_le16(h + CEN_START_DISK);
    c->internal_attributes = read_le16(h + CEN_INTERNAL_ATTRIBUTES);
    c->external_attributes = read_le32(h + CEN_EXTERNAL_ATTRIBUTES);
    c->local_header_offset = read_le32(h + CEN_LOCAL_OFFSET);
}

void decode_end(EndRecord* e, const uint8_t* r) {
    e->disk_number = read_le16(r + END_DISK_NUMBER);
    e->central_start_disk = read_le16(r + END_CENTRAL_START_DISK);
    e->entries_this_disk = read_le16(r + END_ENTRIES_THIS_DISK);
    // A marker arrives as 65535 and compares equal to ZIP64_MARK_16 until a zip64 count replaces
    // it.
    e->total_entries = read_le16(r + END_TOTAL_ENTRIES);
    e->central_size = read_le32(r + END_CENTRAL_SIZE);
    e->central_offset = read_le32(r + END_CENTRAL_OFFSET);
    e->comment_length = read_le16(r + END_COMMENT_LENGTH);
}
