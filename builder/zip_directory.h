// A zip archive's central directory as sfxpack reads it to list members and to find
// what a stub could not extract before the extractor runs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/dos_time.h"

struct ZipMember {
    std::string name;
    uint16_t made_by = 0, flags = 0, method = 0;
    DosTime time{};
    uint32_t crc = 0, attributes = 0;
    uint64_t compressed = 0, uncompressed = 0;  // from the zip64 extra field where marked
    bool is_folder() const { return !name.empty() && name.back() == '/'; }
    // The Unix mode a maker on Unix (host 3) keeps in the high 16 bits of the external
    // attributes, as the stubs take it; 0 for none (another host, or an empty one).
    uint32_t unix_mode() const;
};

// Reads the central directory of the zip at path (which may have bytes in front of
// it), through the zip64 end record where the end record marks its values. Fails with
// a message when there is no end record, the directory is cut short, or a marked value
// has no zip64 record to give it.
std::vector<ZipMember> read_zip_directory(const std::string& path);
