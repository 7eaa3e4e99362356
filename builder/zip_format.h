// The zip records sfxpack writes and reads: signatures, fixed sizes and field offsets
// (PKWARE's application note), all little-endian.
#pragma once

#include <stdint.h>

#include "builder/little_endian.h"

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

constexpr int LOCAL_HEADER_SIZE = 30;
constexpr int CENTRAL_HEADER_SIZE = 46;
constexpr int END_RECORD_SIZE = 22;
constexpr int END_RECORD_SEARCH = END_RECORD_SIZE + 65535;  // the record and a longest comment
constexpr int ZIP64_END_SIZE = 56;      // without an extensible part
constexpr int ZIP64_LOCATOR_SIZE = 20;  // directly in front of the end record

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

// Zip64 end record fields (8 bytes each) and the locator's.
constexpr int END64_TOTAL_ENTRIES = 32;
constexpr int END64_CENTRAL_SIZE = 40;
constexpr int END64_CENTRAL_OFFSET = 48;
constexpr int LOC64_END_OFFSET = 8;

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_UTF8 = 0x0800;     // general purpose bit 11: the name is UTF-8
constexpr uint16_t VERSION_NEEDED = 20;    // 2.0: deflate and folders
constexpr uint16_t VERSION_NEEDED_ZIP64 = 45;  // 4.5: zip64 records
constexpr uint16_t MADE_BY_MSDOS = 20;     // host 0: external attributes are MS-DOS's
constexpr uint16_t MADE_BY_UNIX_HOST = 3 << 8;  // host 3: the Unix mode in the high 16 bits too
constexpr uint16_t MADE_BY_UNIX = MADE_BY_UNIX_HOST | 20;

// The extended-timestamp extra field: a flags byte (bit 0: the modification time
// follows), then the time in seconds since 1970, UTC.
constexpr uint16_t EXTRA_TIMESTAMP = 0x5455;
constexpr uint16_t TIMESTAMP_DATA_SIZE = 5;
constexpr uint8_t TIMESTAMP_HAS_MTIME = 0x01;

constexpr uint32_t DOS_READ_ONLY = 0x01;
constexpr uint32_t DOS_FOLDER = 0x10;

// Zip64 (application note 4.5.3): a 32-bit size or offset that does not fit, or that
// is this very value, is written as the mark and given in the zip64 extra field, which
// holds, in this order, only the marked ones of uncompressed size, compressed size and
// local header offset (a local header's field holds both sizes, or none). A count of
// 65535 or more, or a central directory's size or offset of the mark or more, is in the
// zip64 end record, found through the locator in front of the end record.
constexpr uint32_t ZIP64_MARK = 0xFFFFFFFF;
constexpr uint16_t ZIP64_COUNT_MARK = 0xFFFF;
constexpr uint16_t EXTRA_ZIP64 = 0x0001;

