// The zip64 records as they lie on disk: the end record's locator, the zip64 end
// record and the extended-information extra field. All numbers little-endian.
//
// Format notes: a field of the end record, a central header or a local header that
// holds its all-ones marker has its real value in a zip64 record. The extra field
// lists only the marked fields' values, in the order uncompressed size, compressed
// size, local header offset, start disk. The locator stands directly in front of the
// end record and gives the zip64 end record's offset.
#pragma once

#include <stdint.h>

constexpr uint16_t ZIP64_MARK_16 = 0xFFFF;
constexpr uint32_t ZIP64_MARK_32 = 0xFFFFFFFF;

// Signature tails behind "PK"; complete signatures are assembled at run time only.
constexpr uint8_t ZIP64_END_TAIL[2] = {6, 6};
constexpr uint8_t ZIP64_LOCATOR_TAIL[2] = {6, 7};

// The locator, 20 bytes, offsets from its signature.
constexpr int ZIP64_LOCATOR_SIZE = 20;
constexpr int LOC64_END_DISK = 4;    // 4 bytes: disk holding the zip64 end record
constexpr int LOC64_END_OFFSET = 8;  // 8 bytes
constexpr int LOC64_DISK_COUNT = 16; // 4 bytes

// The zip64 end record, 56 bytes and an extensible part, offsets from its signature.
constexpr int ZIP64_END_SIZE = 56;
constexpr int END64_DISK_NUMBER = 16;        // 4 bytes
constexpr int END64_CENTRAL_START_DISK = 20; // 4 bytes
constexpr int END64_ENTRIES_THIS_DISK = 24;  // 8 bytes
constexpr int END64_TOTAL_ENTRIES = 32;      // 8 bytes
constexpr int END64_CENTRAL_SIZE = 40;       // 8 bytes
constexpr int END64_CENTRAL_OFFSET = 48;     // 8 bytes

// The extended-information extra field: id, data length, then the values.
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
