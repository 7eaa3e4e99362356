// The fixed parts of central and local headers, and the variable-length fields that
// follow them (name, extra field, comment). Records are decoded field by field.
#include <stdlib.h>
#include <string.h>

#include "unzip/engine.h"

namespace {

// Central header field offsets, counted from the byte after the signature.
enum CentralField {
    CEN_VERSION_MADE_BY = 0,
    CEN_HOST_SYSTEM = 1,
    CEN_VERSION_NEEDED = 2,
    CEN_HOST_NEEDED = 3,
    CEN_FLAGS = 4,
    CEN_METHOD = 6,
    CEN_TIME = 8,
    CEN_DATE = 10,
    CEN_CRC32 = 12,
    CEN_COMPRESSED_SIZE = 16,
    CEN_UNCOMPRESSED_SIZE = 20,
    CEN_NAME_LENGTH = 24,
    CEN_EXTRA_LENGTH = 26,
    CEN_COMMENT_LENGTH = 28,
    CEN_START_DISK = 30,
    CEN_INTERNAL_ATTRIBUTES = 32,
    CEN_EXTERNAL_ATTRIBUTES = 34,
    CEN_LOCAL_OFFSET = 38,
    CEN_FIXED_SIZE = 42,
};

// Local header field offsets, counted from the byte after the signature.
enum LocalField {
    LOC_VERSION_NEEDED = 0,
    LOC_HOST_NEEDED = 1,
    LOC_FLAGS = 2,
    LOC_METHOD = 4,
    LOC_TIME = 6,
    LOC_DATE = 8,
    LOC_CRC32 = 10,
    LOC_COMPRESSED_SIZE = 14,
    LOC_UNCOMPRESSED_SIZE = 18,
    LOC_NAME_LENGTH = 22,
    LOC_EXTRA_LENGTH = 24,
    LOC_FIXED_SIZE = 26,
};

constexpr uint16_t FLAG_SIZES_IN_CENTRAL = 8;  // sizes and CRC follow the data
constexpr uint32_t ATTRIBUTE_VOLUME_LABEL = 8;
constexpr int HOST_LIMIT = 18;

void decode_central_header(CentralHeader* c, const uint8_t* h) {
    c->version_made_by = h[CEN_VERSION_MADE_BY];
    c->host_system = h[CEN_HOST_SYSTEM];
    c->version_needed = h[CEN_VERSION_NEEDED];
    c->host_needed = h[CEN_HOST_NEEDED];
    c->flags = read_le16(h + CEN_FLAGS);
    c->method = read_le16(h + CEN_METHOD);
    c->mod_time = read_le16(h + CEN_TIME);
    c->mod_date = read_le16(h + CEN_DATE);
    c->crc32 = read_le32(h + CEN_CRC32);
    c->compressed_size = read_le32(h + CEN_COMPRESSED_SIZE);
    c->uncompressed_size = read_le32(h + CEN_UNCOMPRESSED_SIZE);
    c->name_length = read_le16(h + CEN_NAME_LENGTH);
    c->extra_length = read_le16(h + CEN_EXTRA_LENGTH);
    c->comment_length = read_le16(h + CEN_COMMENT_LENGTH);
    c->start_disk = read_le16(h + CEN_START_DISK);
    c->internal_attributes = read_le16(h + CEN_INTERNAL_ATTRIBUTES);
    c->external_attributes = read_le32(h + CEN_EXTERNAL_ATTRIBUTES);
    c->local_header_offset = read_le32(h + CEN_LOCAL_OFFSET);
}

void decode_local_header(LocalHeader* l, const uint8_t* h) {
    l->version_needed = h[LOC_VERSION_NEEDED];
    l->host_needed = h[LOC_HOST_NEEDED];
    l->flags = read_le16(h + LOC_FLAGS);
    l->method = read_le16(h + LOC_METHOD);
    l->mod_time = read_le16(h + LOC_TIME);
    l->mod_date = read_le16(h + LOC_DATE);
    l->crc32 = read_le32(h + LOC_CRC32);
    l->compressed_size = read_le32(h + LOC_COMPRESSED_SIZE);
    l->uncompressed_size = read_le32(h + LOC_UNCOMPRESSED_SIZE);
    l->name_length = read_le16(h + LOC_NAME_LENGTH);
    l->extra_length = read_le16(h + LOC_EXTRA_LENGTH);
}

// Hosts whose external attributes are DOS-style, with the volume-label bit.
bool host_has_volume_labels(int host) { return host == 0 || host == 5 || host == 6 || host == 11; }

// A volume label is stored as an 8.3 name; its dot is not part of the label.
void join_volume_label(char* name, uint32_t length) { memmove(name + 8, name + 9, length - 8); }

// A name longer than the buffer is cut there and the rest passed over; its stored
// length tells the placement policy it was cut.
int read_name(UnzipGlobals* G, uint32_t length) {
    int status = RESULT_OK;
    uint32_t kept = length < PATH_BUFFER_SIZE ? length : PATH_BUFFER_SIZE - 1;
    memset(G->member_name, 0, PATH_BUFFER_SIZE);  // bytes cut off by the file's end read as 0
    G->member_name_length = length;
    if (kept > 0 && read_buffer(G, reinterpret_cast<uint8_t*>(G->member_name), (int32_t)kept) == 0) {
        return RESULT_PREMATURE_END;
    }
    if (G->current_slot->volume_label && kept > 8 && G->member_name[8] == '.') {
        join_volume_label(G->member_name, kept);
        G->member_name_length--;
    }
    if (length > kept) status = skip_input(G, length - kept);
    return status;
}

int read_extra_field(UnzipGlobals* G, uint32_t length) {
    free(G->extra_field);
    G->extra_field = static_cast<uint8_t*>(calloc(1, length));
    if (!G->extra_field) {
        printf("Warning: extra field too long");
        return skip_input(G, length);
    }
    if (read_buffer(G, G->extra_field, (int32_t)length) == 0) return RESULT_PREMATURE_END;
    return RESULT_OK;
}

}  // namespace

uint16_t read_le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

uint32_t read_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int process_central_header(UnzipGlobals* G) {
    uint8_t header[CEN_FIXED_SIZE] = {};  // bytes cut off by the file's end read as 0
    if (read_buffer(G, header, CEN_FIXED_SIZE) == 0) return RESULT_PREMATURE_END;
    decode_central_header(&G->central_header, header);
    MemberSlot* slot = G->current_slot;
    int host = G->central_header.host_system;
    slot->host_system = host < HOST_LIMIT ? host : HOST_LIMIT;
    slot->volume_label = (G->central_header.external_attributes & ATTRIBUTE_VOLUME_LABEL) != 0 &&
                         host_has_volume_labels(slot->host_system);
    return RESULT_OK;
}

int process_local_header(UnzipGlobals* G) {
    uint8_t header[LOC_FIXED_SIZE] = {};
    if (read_buffer(G, header, LOC_FIXED_SIZE) == 0) return RESULT_PREMATURE_END;
    LocalHeader* local = &G->local_header;
    decode_local_header(local, header);
    if (local->flags & FLAG_SIZES_IN_CENTRAL) {
        local->crc32 = G->current_slot->crc32;
        local->compressed_size = G->current_slot->compressed_size;
    }
    G->member_remaining = (int64_t)local->compressed_size;
    return RESULT_OK;
}

int read_header_field(UnzipGlobals* G, uint32_t length, HeaderFieldKind kind) {
    if (kind == NAME) return read_name(G, length);  // an empty name too: no name is left over
    if (length == 0) return RESULT_OK;
    switch (kind) {
        case SKIP:
            return skip_input(G, length);
        case NAME:
            return read_name(G, length);
        case EXTRA:
            return read_extra_field(G, length);
    }
    return RESULT_OK;
}
