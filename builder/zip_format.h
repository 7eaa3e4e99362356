// What sfxpack writes into zip records beyond their layout (unzip/zip_format.h, which
// the stubs' engine reads them by): whole signatures, versions, the extra fields it
// makes and the attribute bits it sets.
#pragma once

#include <stdint.h>

#include "builder/little_endian.h"
#include "unzip/zip_format.h"

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

constexpr int END_RECORD_SEARCH = END_RECORD_SIZE + 65535;  // the record and a longest comment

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
// is this very value, is written as ZIP64_MARK_32 and given in the zip64 extra field
// (ZIP64_EXTRA_ID), which holds, in this order, only the marked ones of uncompressed
// size, compressed size and local header offset (a local header's field holds both
// sizes, or none). A count of 65535 (ZIP64_MARK_16) or more, or a central directory's
// size or offset of the mark or more, is in the zip64 end record, found through the
// locator in front of the end record.

