// What the stubs can hold, checked before anything is packed.
#pragma once

#include <stdint.h>

#include <vector>

#include "builder/inputs.h"
#include "builder/stubs.h"

// Cabinet format notes: a folder's CFFOLDER counts its CFDATA blocks in 16 bits
// (cCFData) and an MSZIP block holds at most 32 KiB (CB_MAX_CHUNK), so a folder holds
// at most 65535 x 32768 bytes; a file lies within one folder. sfxpack writes one
// folder (gcab counts the blocks of a larger one into 16 bits all the same, which
// leaves a cabinet nobody can read). cFiles is 16 bits too.
constexpr uint64_t CABINET_FOLDER_LIMIT = 65535ULL * 32768;  // 2147450880 bytes
constexpr size_t CABINET_FILE_COUNT_LIMIT = 65535;
// cabinet.dll reads a cabinet through 32-bit signed seek offsets (PFNSEEK takes a
// long; fci.h's CB_MAX_DISK is 0x7FFFFFFF): a Windows stub's cabinet is at most this.
constexpr uint64_t WINDOWS_CABINET_LIMIT = 0x7FFFFFFF;

// Fails, listing every entry concerned, when the stub could not take the entries:
// for a cabinet more files than it counts or more data than its folder holds; names
// longer than the stub's buffers; and, for a Windows stub, names Windows cannot hold.
// A zip has no limit of count or size here (zip64 records hold them); an encrypted
// one is limited in archive size only, which the zip writer checks as it writes.
void check_limits(const std::vector<InputEntry>& entries, StubKind kind, Target target);

// Fails when a cabinet of size bytes is too large for the target's cabinet reader;
// what names it.
void check_cabinet_size(uint64_t size, Target target, const std::string& what);
