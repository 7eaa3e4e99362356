/*
 * Assembles a cabinet as one byte string from a plain description, and makes the blocks and sample
 * bytes to put in it. Counts, stored sizes, offsets and flags are worked out here; the other
 * fields go out as given, without checks, so a contradictory description yields a contradictory
 * cabinet. A test either lets add_folder fill the folder and file lists together, or makes blocks
 * itself and cuts them with split_blocks, then calls build. file_entry_offset works on the
 * finished bytes, so that a test can find an entry and alter it in place.
 */
#include "cab_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace cabtest {

namespace {

// Also the size of deflate's window, so history older than this is of no use to a block.
constexpr size_t BLOCK_MAX = 32768;

// Low byte first, and anything above 16 bits is dropped: 0x1234 is written as 34 12.
void put16(std::string* out, uint32_t v) {
    out->push_back((char)(v & 0xFF));
    out->push_back((char)((v >> 8) & 0xFF));
}

void put32(std::string* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void put_string(std::string* out, const std::string& s) {
    out->append(s);
    out->push_back('\0');
}

// history: bytes the stream may reach back into (its last 32 KiB are used).
std::string deflate_raw(const std::string& data, const std::string& history = "") {
    z_stream z = {};
    // The negative window size asks for raw deflate, without zlib's header and trailer; callers
    // put "CK" in front instead.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    if (!history.empty()) {
        // Only the tail counts: of 40000 bytes of history, those from 7232 on are used.
        size_t keep = history.size() < BLOCK_MAX ? history.size() : BLOCK_MAX;
        const Bytef* from = (const Bytef*)history.data() + history.size() - keep;
        if (deflateSetDictionary(&z, from, (uInt)keep) != Z_OK) throw std::runtime_error("deflateSetDictionary");
    }
    // Sized so that a single deflate call can finish the stream; any result but Z_STREAM_END is
    // therefore an error.
    std::string out(deflateBound(&z, (uLong)data.size()) + 16, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string build(const Cabinet& c) {
    // The names alone decide the first two bits: both names set and no reserve gives 3.
    uint16_t flags = (c.prev_name.empty() ? 0 : 1) | (c.next_name.empty() ? 0 : 2) | (c.reserve ? 4 : 0);
    std::string strings;
    if (c.reserve) {
        put16(&strings, c.header_reserve);
        strings.push_back((char)c.folder_reserve);
        strings.push_back((char)c.data_reserve);
        strings.append(c.header_reserve, '\0');
    }
    if (flags & 1) {
        put_string(&strings, c.prev_name);
        put_string(&strings, c.prev_disk);
    }
    if (flags & 2) {
        put_string(&strings, c.next_name);
        put_string(&strings, c.next_disk);
    }
    // 36 is the length of the fixed header written at the end. Without optional strings or
    // reserves, one folder puts the file entries at 36 + 8 = 44.
    size_t folders_offset = 36 + strings.size();
    size_t folder_size = 8 + c.folder_reserve;
    size_t files_offset = folders_offset + folder_size * c.folders.size();
    std::string files;
    for (const File& f : c.files) {
        put32(&files, f.length);
        put32(&files, f.offset);
        put16(&files, f.folder);
        put16(&files, f.date);
        put16(&files, f.time);
        put16(&files, f.attribs);
        put_string(&files, f.name);
    }
    // Folder entries hold absolute data offsets, so the file entries must be encoded first. One
    // file named "a" takes 16 + 2 bytes, which moves the data from 44 to 62.
    size_t data_offset = files_offset + files.size();
    std::string folders, data;
    for (const Folder& folder : c.folders) {
        // Taken before this folder's blocks are appended, so it points at the first of them.
        put32(&folders, (uint32_t)(data_offset + data.size()));
        put16(&folders, (uint32_t)folder.blocks.size());
        put16(&folders, folder.comp_type);
        folders.append(c.folder_reserve, '\0');
        for (const Block& b : folder.blocks) {
            put32(&data, b.checksum);
            put16(&data, (uint32_t)b.data.size());
            put16(&data, b.uncompressed);
            data.append(c.data_reserve, '\0');
            data.append(b.data);
        }
    }
    std::string out = "MSCF";
    put32(&out, 0);
    put32(&out, (uint32_t)(data_offset + data.size()));
    put32(&out, 0);
    put32(&out, (uint32_t)files_offset);
    put32(&out, 0);
    out.push_back((char)c.version_minor);
    out.push_back((char)c.version_major);
    put16(&out, (uint32_t)c.folders.size());
    put16(&out, (uint32_t)c.files.size());
    put16(&out, flags);
    put16(&out, c.set_id);
    put16(&out, c.index);
    // The offsets above assume exactly this order.
    return out + strings + folders + files + data;
}

// 70000 bytes give blocks of 32768, 32768 and 4464; empty data gives none.
std::vector<Block> stored_blocks(const std::string& data) {
    std::vector<Block> blocks;
    for (size_t at = 0; at < data.size(); at += BLOCK_MAX) {
        std::string piece = data.substr(at, BLOCK_MAX);
        blocks.push_back(Block{piece, (uint16_t)piece.size()});
    }
    return blocks;
}

std::vector<Block> mszip_blocks(const std::string& data) {
    std::vector<Block> blocks;
    for (size_t at = 0; at < data.size(); at += BLOCK_MAX) {
        std::string piece = data.substr(at, BLOCK_MAX);
        blocks.push_back(Block{"CK" + deflate_raw(piece), (uint16_t)piece.size()});
    }
    return blocks;
}

// Sizes {100} with 40000 bytes give pieces of 100, 32768 and 7132. Sizes left over once the data
// is used up are ignored.
std::vector<Block> mszip_chained_blocks(const std::string& data, const std::vector<size_t>& sizes) {
    std::vector<Block> blocks;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); i++) {
        size_t size = i < sizes.size() ? sizes[i] : BLOCK_MAX;
        std::string piece = data.substr(at, size);
        blocks.push_back(Block{"CK" + deflate_raw(piece, data.substr(0, at)), (uint16_t)piece.size()});
        at += piece.size();
    }
    return blocks;
}

// Cutting {A, B, C} at block 1 gives {A, start of B} and {rest of B, C}. The block must exist and
// the cut must lie within its stored bytes; both halves get checksum 0.
std::pair<std::vector<Block>, std::vector<Block>> split_blocks(const std::vector<Block>& blocks,
                                                               size_t block, size_t cut) {
    std::vector<Block> first(blocks.begin(), blocks.begin() + (long)block);
    std::vector<Block> second(blocks.begin() + (long)block + 1, blocks.end());
    const Block& split = blocks[block];
    first.push_back(Block{split.data.substr(0, cut), 0});
    second.insert(second.begin(), Block{split.data.substr(cut), split.uncompressed});
    return {first, second};
}

void add_folder(Cabinet* cabinet, uint16_t comp_type,
                const std::vector<std::pair<std::string, std::string>>& files) {
    std::string all;
    uint16_t index = (uint16_t)cabinet->folders.size();
    for (const auto& f : files) {
        // The offset is the length gathered so far: files of 5 and 3 bytes start at 0 and 5.
        cabinet->files.push_back(File{f.first, (uint32_t)f.second.size(), (uint32_t)all.size(), index});
        all += f.second;
    }
    Folder folder;
    folder.comp_type = comp_type;
    // Every type but COMP_MSZIP gets stored blocks under its own label.
    folder.blocks = comp_type == COMP_MSZIP ? mszip_blocks(all) : stored_blocks(all);
    cabinet->folders.push_back(folder);
}

std::string text_bytes(size_t size, unsigned seed) {
    static const char* const words[] = {"cabinet ", "folder ", "file\n", "block ", "data ", "set\r\n"};
    std::string out;
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        // Picks with the upper bits, as the low bits of such a generator repeat after a short
        // cycle.
        out += words[(x >> 16) % 6];
    }
    out.resize(size);
    return out;
}

std::string random_bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    // Adding 7 keeps seed 0 from starting the state at zero, which the shifts and xors could never
    // leave.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        out[i] = (char)(x >> 24);
    }
    return out;
}

size_t file_entry_offset(const std::string& cabinet, const std::string& name) {
    size_t files_offset = (uint8_t)cabinet[16] | (uint8_t)cabinet[17] << 8 | (uint8_t)cabinet[18] << 16 |
                          (size_t)(uint8_t)cabinet[19] << 24;
    size_t count = (uint8_t)cabinet[28] | (uint8_t)cabinet[29] << 8;
    size_t at = files_offset;
    // An entry is 16 fixed bytes and a NUL-ended name, so the next one starts right after the NUL.
    // With duplicate names the first entry wins.
    for (size_t i = 0; i < count && at + 16 < cabinet.size(); i++) {
        size_t end = cabinet.find('\0', at + 16);
        if (end == std::string::npos) break;
        if (cabinet.compare(at + 16, end - at - 16, name) == 0) return at;
        at = end + 1;
    }
    return std::string::npos;
}

}  // namespace cabtest
