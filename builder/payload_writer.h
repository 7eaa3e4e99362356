// From an archive to a self-extractor: the stub's bytes, then the archive as it is
// (zipsfx) or as the encrypted payload (a 512-byte header and 16-byte blocks).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "builder/output_file.h"
#include "builder/stubs.h"

// The encrypted payload's header states the archive's size in 32 bits, unsigned: an
// encrypted self-extractor holds an archive of at most this many bytes. The plain stub
// reads its archive as it is, with no such limit.
constexpr uint64_t ENCRYPTED_ARCHIVE_LIMIT = 0xFFFFFFFF;

// The most bytes of archive a stub of kind takes: ENCRYPTED_ARCHIVE_LIMIT, or
// UINT64_MAX for the plain stub.
uint64_t archive_limit(StubKind kind);

// The one-line refusal of an archive larger than ENCRYPTED_ARCHIVE_LIMIT, naming the
// limit and what to do instead; subject says what is too large ("the archive would be").
std::string encrypted_limit_refusal(const std::string& subject);

// Writes stub + payload of archive (read from its start, archive_size bytes) to out.
// password is used for the encrypted stubs only. Fails, before writing anything, on
// an archive larger than the stub's archive_limit.
void write_self_extractor(const Stub& stub, FILE* archive, long long archive_size,
                          const std::string& password, OutputFile* out, bool quiet);
