// Builds cabinet files byte by byte, so tests can make exactly the cabinet (or the
// damage) they need: any version, flags, reserve areas, folder indices and blocks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace cabtest {

constexpr uint16_t COMP_NONE = 0;
constexpr uint16_t COMP_MSZIP = 1;
constexpr uint16_t COMP_LZX_21 = 0x1503;  // LZX, 2 MB window
constexpr uint16_t CONTINUED_FROM_PREV = 0xFFFD;
constexpr uint16_t CONTINUED_TO_NEXT = 0xFFFE;
constexpr uint16_t CONTINUED_PREV_AND_NEXT = 0xFFFF;

// 2025-01-01 12:00:00 in MS-DOS form.
constexpr uint16_t DOS_DATE_2025_01_01 = (45 << 9) | (1 << 5) | 1;
constexpr uint16_t DOS_TIME_12_00_00 = 12 << 11;

struct Block {              // CFDATA
    std::string data;       // as stored (compressed for MSZIP)
    uint16_t uncompressed;  // cbUncomp; 0 for the first part of a block split between cabinets
    uint32_t checksum = 0;  // 0: none
};

struct Folder {             // CFFOLDER and its data blocks in this cabinet
    uint16_t comp_type = COMP_NONE;
    std::vector<Block> blocks;
};

struct File {               // CFFILE
    std::string name;
    uint32_t length;
    uint32_t offset;        // in the folder's uncompressed data
    uint16_t folder;
    uint16_t date = DOS_DATE_2025_01_01;
    uint16_t time = DOS_TIME_12_00_00;
    uint16_t attribs = 0x20;
};

struct Cabinet {
    uint8_t version_minor = 3;
    uint8_t version_major = 1;
    uint16_t set_id = 0x1234;
    uint16_t index = 0;
    std::string prev_name, prev_disk;  // flags PREV when prev_name is set
    std::string next_name, next_disk;  // flags NEXT when next_name is set
    bool reserve = false;              // flags RESERVE and the three sizes below
    uint16_t header_reserve = 0;
    uint8_t folder_reserve = 0;
    uint8_t data_reserve = 0;
    std::vector<Folder> folders;
    std::vector<File> files;
};

std::string build(const Cabinet& cabinet);

// Data cut into stored blocks of at most 32 KiB.
std::vector<Block> stored_blocks(const std::string& data);

// Data cut into 32 KiB pieces, each deflated on its own (zlib) behind "CK".
std::vector<Block> mszip_blocks(const std::string& data);

// Data cut into blocks of the given sizes (then 32 KiB), each deflated behind "CK" with
// the data before it as its history, as MSZIP allows: a block's matches reach back
// into the blocks before.
std::vector<Block> mszip_chained_blocks(const std::string& data, const std::vector<size_t>& sizes);

// Cuts a folder's blocks between two cabinets inside block `block`, after `cut` of its
// stored bytes, the way cabinet sets split a folder: the first part has cbUncomp 0.
std::pair<std::vector<Block>, std::vector<Block>> split_blocks(const std::vector<Block>& blocks,
                                                               size_t block, size_t cut);

// A folder holding the files, one after another, and their entries.
void add_folder(Cabinet* cabinet, uint16_t comp_type,
                const std::vector<std::pair<std::string, std::string>>& files);

// Deterministic bytes that compress somewhat (text-like) or not at all (random).
std::string text_bytes(size_t size, unsigned seed);
std::string random_bytes(size_t size, unsigned seed);

// Offset of the named file's CFFILE entry in a built cabinet, or npos.
size_t file_entry_offset(const std::string& cabinet, const std::string& name);

}  // namespace cabtest
