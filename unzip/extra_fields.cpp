// Blocks of a header's extra field: a 16-bit id and a 16-bit size before each block's
// data. A block whose size runs past the field ends the search: what follows cannot be
// trusted to be blocks at all.
#include "unzip/extra_fields.h"

namespace {

constexpr uint32_t BLOCK_HEADER_SIZE = 4;
constexpr uint16_t TIMESTAMP_ID = 0x5455;       // extended timestamp
constexpr uint8_t TIMESTAMP_HAS_MTIME = 0x01;   // flags bit 0: the modification time follows

}  // namespace

const uint8_t* find_extra_block(const uint8_t* extra, uint32_t length, uint16_t id, uint16_t* size) {
    const uint8_t* p = extra;
    const uint8_t* limit = p ? p + length : p;
    while (p && (uint32_t)(limit - p) >= BLOCK_HEADER_SIZE) {
        uint16_t block_id = read_le16(p);
        uint16_t block_size = read_le16(p + 2);
        p += BLOCK_HEADER_SIZE;
        if (block_size > limit - p) return nullptr;
        if (block_id == id) {
            *size = block_size;
            return p;
        }
        p += block_size;
    }
    return nullptr;
}

// The extended-timestamp block's flags byte, then, when bit 0 says so, the modification
// time as signed 32-bit seconds since 1970, UTC.
bool member_exact_time(const UnzipGlobals* G, int64_t* seconds) {
    uint16_t size = 0;
    const uint8_t* p = find_extra_block(G->extra_field, G->local_header.extra_length, TIMESTAMP_ID, &size);
    if (!p || size < 5 || !(p[0] & TIMESTAMP_HAS_MTIME)) return false;
    *seconds = (int32_t)read_le32(p + 1);
    return true;
}
