// Builds zip archives byte by byte for the engine's in-process tests: members stored or
// deflated (zlib), with the sizes, host and attributes a test needs.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace ziptest {

struct Member {
    std::string name;
    std::string data;
    uint16_t method = 0;  // 0 stored, 8 deflated (zlib), anything else written as stored
    uint8_t host = 3;
    uint32_t attributes = 0;
    int64_t declared = -1;  // the uncompressed size both headers state; -1: the data's
};

// Where a member's data lies in the archive.
struct DataExtent {
    off_t start, length;
};

// Raw deflate (no zlib header) of data at level 6.
std::string deflate_raw(const std::string& data);

// A zip archive of the members; `stated_entries` overrides the end record's count;
// *data_at, when given, gets each member's data extent.
std::string build_zip(const std::vector<Member>& members, int stated_entries = -1,
                      std::vector<DataExtent>* data_at = nullptr);

}  // namespace ziptest
