// The fixed parts of central and local headers, and the variable-length fields that
// follow them (name, extra field, comment). Records are decoded field by field.
#include <stdlib.h>
#include <string.h>

#include "unzip/headers.h"
#include "unzip/messages.h"

namespace {

constexpr uint32_t ATTRIBUTE_VOLUME_LABEL = 8;
constexpr int HOST_LIMIT = 18;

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
    if (kept > 0 && read_record_bytes(G, reinterpret_cast<uint8_t*>(G->member_name), (int32_t)kept) == 0) {
        return RESULT_PREMATURE_END;
    }
    if (G->current_slot->volume_label && kept > 8 && G->member_name[8] == '.') {
        join_volume_label(G->member_name, kept);
        G->member_name_length--;
    }
    if (length > kept) status = input_skip(&G->input, length - kept);
    return status;
}

int read_extra_field(UnzipGlobals* G, uint32_t length) {
    free(G->extra_field);
    G->extra_field = static_cast<uint8_t*>(calloc(1, length));
    if (!G->extra_field) {
        tell(G, ABOUT_RUN, "Warning: extra field too long");
        return input_skip(&G->input, length);
    }
    if (read_record_bytes(G, G->extra_field, (int32_t)length) == 0) return RESULT_PREMATURE_END;
    return RESULT_OK;
}

}  // namespace

int32_t read_record_bytes(UnzipGlobals* G, uint8_t* destination, int32_t count) {
    if (count <= 0) return 0;
    int32_t got = input_read(&G->input, destination, count);
    if (got >= 0) return got;
    tell(G, ABOUT_RUN, "Error reading ZIP file");
    return 0;
}

int process_central_header(UnzipGlobals* G) {
    // The signature was read already; bytes cut off by the file's end read as 0.
    uint8_t record[CENTRAL_HEADER_SIZE] = {};
    if (read_record_bytes(G, record + 4, CENTRAL_HEADER_SIZE - 4) == 0) return RESULT_PREMATURE_END;
    decode_central(&G->central_header, record);
    MemberSlot* slot = G->current_slot;
    int host = G->central_header.host_system;
    slot->host_system = host < HOST_LIMIT ? host : HOST_LIMIT;
    slot->volume_label = (G->central_header.external_attributes & ATTRIBUTE_VOLUME_LABEL) != 0 &&
                         host_has_volume_labels(slot->host_system);
    return RESULT_OK;
}

int process_local_header(UnzipGlobals* G) {
    uint8_t record[LOCAL_HEADER_SIZE] = {};  // the signature was read already
    if (read_record_bytes(G, record + 4, LOCAL_HEADER_SIZE - 4) == 0) return RESULT_PREMATURE_END;
    LocalHeader* local = &G->local_header;
    decode_local(local, record);
    if (local->flags & FLAG_SIZES_IN_CENTRAL) {
        local->crc32 = G->current_slot->crc32;
        local->compressed_size = G->current_slot->compressed_size;
    }
    return RESULT_OK;
}

int read_header_field(UnzipGlobals* G, uint32_t length, HeaderFieldKind kind) {
    if (kind == NAME) return read_name(G, length);  // an empty name too: no name is left over
    if (length == 0) return RESULT_OK;
    switch (kind) {
        case SKIP:
            return input_skip(&G->input, length);
        case NAME:
            return read_name(G, length);
        case EXTRA:
            return read_extra_field(G, length);
    }
    return RESULT_OK;
}
