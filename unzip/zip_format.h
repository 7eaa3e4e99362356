// The zip records as they lie on disk (PKWARE's application note), all numbers
// little-endian, and their decoding: one reading of each record for the run, its lanes,
// the overlap survey and sfxpack. Field offsets count from the record's first byte, its
// signature.
//
// Format notes: a field of the end record, a central header or a local header that
// holds its all-ones marker has its real value in a zip64 record. The extended
// information extra field lists only the marked fields' values, in the order
// uncompressed size, compressed size, local header offset, start disk. The locator
// stands directly in front of the end record and gives the zip64 end record's offset.
// A local header with FLAG_SIZES_IN_CENTRAL set leaves its CRC and sizes to the central
// header (and a data descriptor behind the data).
#pragma once

#include <stdint.h>

// Fixed sizes, signature included.
constexpr int LOCAL_HEADER_SIZE = 30;
constexpr int CENTRAL_HEADER_SIZE = 46;
constexpr int END_RECORD_SIZE = 22;
constexpr int ZIP64_LOCATOR_SIZE = 20;
constexpr int ZIP64_END_SIZE = 56;  // without its extensible part

// Local header fields.
constexpr int LOC_VERSION_NEEDED = 4;  // 1 byte, then the host it needs
constexpr int LOC_FLAGS = 6;
constexpr int LOC_METHOD = 8;
constexpr int LOC_TIME = 10;
constexpr int LOC_DATE = 12;
constexpr int LOC_CRC = 14;
constexpr int LOC_COMPRESSED = 18;
constexpr int LOC_UNCOMPRESSED = 22;
constexpr int LOC_NAME_LENGTH = 26;
constexpr int LOC_EXTRA_LENGTH = 28;

// Central header fields.
constexpr int CEN_MADE_BY = 4;  // 1 byte of version, then 1 of host
constexpr int CEN_NEEDED = 6;   // the same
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
constexpr int CEN_START_DISK = 34;
constexpr int CEN_INTERNAL_ATTRIBUTES = 36;
constexpr int CEN_EXTERNAL_ATTRIBUTES = 38;
constexpr int CEN_LOCAL_OFFSET = 42;

// End record fields.
constexpr int END_DISK_NUMBER = 4;
constexpr int END_CENTRAL_START_DISK = 6;
constexpr int END_ENTRIES_THIS_DISK = 8;
constexpr int END_TOTAL_ENTRIES = 10;
constexpr int END_CENTRAL_SIZE = 12;
constexpr int END_CENTRAL_OFFSET = 16;
constexpr int END_COMMENT_LENGTH = 20;

// The locator's fields and the zip64 end record's.
constexpr int LOC64_END_DISK = 4;    // 4 bytes: disk holding the zip64 end record
constexpr int LOC64_END_OFFSET = 8;  // 8 bytes
constexpr int LOC64_DISK_COUNT = 16; // 4 bytes
constexpr int END64_DISK_NUMBER = 16;        // 4 bytes
constexpr int END64_CENTRAL_START_DISK = 20; // 4 bytes
constexpr int END64_ENTRIES_THIS_DISK = 24;  // 8 bytes
constexpr int END64_TOTAL_ENTRIES = 32;      // 8 bytes
constexpr int END64_CENTRAL_SIZE = 40;       // 8 bytes
constexpr int END64_CENTRAL_OFFSET = 48;     // 8 bytes

constexpr uint16_t ZIP64_MARK_16 = 0xFFFF;
constexpr uint32_t ZIP64_MARK_32 = 0xFFFFFFFF;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;

// Signature tails behind "PK": a stub's image must not read as an archive, so the
// engine assembles complete signatures at run time only (globals.cpp), and compares
// the zip64 records' by their tails.
constexpr uint8_t ZIP64_END_TAIL[2] = {6, 6};
constexpr uint8_t ZIP64_LOCATOR_TAIL[2] = {6, 7};

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_SIZES_IN_CENTRAL = 0x0008;
constexpr uint16_t FLAG_UTF8 = 0x0800;  // general purpose bit 11: the name is UTF-8

struct LocalHeader {
    uint8_t version_needed;
    uint8_t host_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t mod_time;
    uint16_t mod_date;
    uint32_t crc32;
    uint64_t compressed_size;  // zip64 values once resolved
    uint64_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
};

struct CentralHeader {
    uint8_t version_made_by;
    uint8_t host_system;
    uint8_t version_needed;
    uint8_t host_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t mod_time;
    uint16_t mod_date;
    uint32_t crc32;
    uint64_t compressed_size;  // zip64 values once resolved
    uint64_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
    uint16_t comment_length;
    uint16_t start_disk;
    uint16_t internal_attributes;
    uint32_t external_attributes;
    uint64_t local_header_offset;
};

struct EndRecord {
    uint16_t disk_number;
    uint16_t central_start_disk;
    uint16_t entries_this_disk;
    uint64_t total_entries;  // a zip64 end record may state more than 65535
    uint64_t central_size;
    uint64_t central_offset;
    uint16_t comment_length;
};

uint16_t read_le16(const uint8_t* p);
uint32_t read_le32(const uint8_t* p);
uint64_t read_le64(const uint8_t* p);

// Each from the record's first byte (its signature, not looked at), its fixed size of
// bytes there; values as stored, zip64 markers included.
void decode_local(LocalHeader* l, const uint8_t* record);
void decode_central(CentralHeader* c, const uint8_t* record);
void decode_end(EndRecord* e, const uint8_t* record);
