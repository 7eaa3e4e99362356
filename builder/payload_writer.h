// From an archive to a self-extractor: the stub's bytes, then the archive as it is
// (zipsfx) or as the encrypted payload: sealed (sealed_payload_writer.h) or legacy (a
// 512-byte header and 16-byte blocks).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "builder/output_file.h"
#include "builder/payload_choice.h"
#include "builder/stubs.h"

// The legacy payload's header states the archive's size in 32 bits, unsigned: it holds
// an archive of at most this many bytes. The sealed payload states 64 bits, and the
// plain stub reads its archive as it is: neither has such a limit.
constexpr uint64_t ENCRYPTED_ARCHIVE_LIMIT = 0xFFFFFFFF;

// The most bytes of archive a stub of kind takes with that payload:
// ENCRYPTED_ARCHIVE_LIMIT for the legacy one, else UINT64_MAX.
uint64_t archive_limit(StubKind kind, PayloadFormat format);

// The one-line refusal of an archive larger than ENCRYPTED_ARCHIVE_LIMIT, naming the
// limit and what to do instead; subject says what is too large ("the archive would be").
std::string encrypted_limit_refusal(const std::string& subject);

// Writes stub + payload of archive (read from its start, archive_size bytes) to out.
// password and payload are used for the encrypted stubs only. Fails, before writing
// anything, on an archive larger than the stub's archive_limit.
void write_self_extractor(const Stub& stub, FILE* archive, long long archive_size, const std::string& password,
                          const PayloadChoice& payload, OutputFile* out, bool quiet);
