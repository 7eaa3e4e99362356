// From the entries to a zip archive the zip stubs extract: each file deflated with
// libdeflate, or stored when deflate does not make it smaller; DOS local times;
// read-only carried as the MS-DOS attribute; folders as entries of their own; names
// with "/", UTF-8 with general purpose bit 11 where they are not plain ASCII.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include <vector>

#include "builder/inputs.h"

constexpr int ZIP_LEVEL_MIN = 1;
constexpr int ZIP_LEVEL_MAX = 12;
constexpr int ZIP_LEVEL_DEFAULT = 6;

// How large the archive may grow, and the message that refuses it past that.
struct ArchiveLimit {
    uint64_t bytes = UINT64_MAX;
    std::string refusal;
};

// Writes the archive to out from its current position (the start), with zip64 records
// where a size, an offset or the count needs them. Fails when a file cannot be read,
// changed size while packed, or the archive would grow past limit.
void write_zip(const std::vector<InputEntry>& entries, int level, FILE* out, bool quiet,
               const ArchiveLimit& limit = ArchiveLimit());

// True when name is not plain ASCII.
bool needs_utf8_flag(const std::string& name);
