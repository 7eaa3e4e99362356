// From an archive to a self-extractor: the stub's bytes, then the archive as it is
// (zipsfx) or as the encrypted payload (a 512-byte header and 16-byte blocks).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "builder/output_file.h"
#include "builder/stubs.h"

// The stubs read archives below this size only.
constexpr long long ARCHIVE_LIMIT = 2LL * 1024 * 1024 * 1024;

// Writes stub + payload of archive (read from its start, archive_size bytes) to out.
// password is used for the encrypted stubs only.
void write_self_extractor(const Stub& stub, FILE* archive, long long archive_size,
                          const std::string& password, OutputFile* out, bool quiet);
