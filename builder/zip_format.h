// The zip records sfxpack writes and reads: signatures, fixed sizes and field offsets
// (PKWARE's application note), all little-endian.
#pragma once

#include <stdint.h>

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr uint32_t END_RECORD_SIGNATURE = 0x06054b50;

constexpr int LOCAL_HEADER_SIZE = 30;
constexpr int CENTRAL_HEADER_SIZE = 46;
constexpr int END_RECORD_SIZE = 22;
constexpr int END_RECORD_SEARCH = END_RECORD_SIZE + 65535;  // the record and a longest comment

// Central header fields.
constexpr int CEN_MADE_BY = 4;
constexpr int CEN_NEEDED = 6;
constexpr int CEN_FLAGS = 8;
constexpr int CEN_METHOD = 10;
constexpr int CEN_TIME = 12;
constexpr int CEN_DATE = 14;
constexpr int CEN_CRC = 16;
constexpr int CEN_COMPRESSED = 20;
constexpr int CEN_UNCOMPRESSED = 24;
constexpr int CEN_NAME_LENGTH = 28;
constexpr int CEN_EXTRA_LENGTH = 30;
constexpr int CEN_COMMENT_LENGTH = 32;
constexpr int CEN_EXTERNAL_ATTRIBUTES = 38;
constexpr int CEN_LOCAL_OFFSET = 42;

// End record fields.
constexpr int END_TOTAL_ENTRIES = 10;
constexpr int END_CENTRAL_SIZE = 12;
constexpr int END_CENTRAL_OFFSET = 16;

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_UTF8 = 0x0800;     // general purpose bit 11: the name is UTF-8
constexpr uint16_t VERSION_NEEDED = 20;    // 2.0: deflate and folders
constexpr uint16_t MADE_BY_MSDOS = 20;     // host 0: external attributes are MS-DOS's
constexpr uint16_t MADE_BY_UNIX = 3 << 8 | 20;  // host 3: the Unix mode in the high 16 bits too

// The extended-timestamp extra field: a flags byte (bit 0: the modification time
// follows), then the time in seconds since 1970, UTC.
constexpr uint16_t EXTRA_TIMESTAMP = 0x5455;
constexpr uint16_t TIMESTAMP_DATA_SIZE = 5;
constexpr uint8_t TIMESTAMP_HAS_MTIME = 0x01;

constexpr uint32_t DOS_READ_ONLY = 0x01;
constexpr uint32_t DOS_FOLDER = 0x10;

constexpr uint32_t ZIP64_MARK = 0xFFFFFFFF;
constexpr uint16_t MAX_ENTRIES = 0xFFFF;

inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
