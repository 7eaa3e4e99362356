// From the entries to an MSZIP cabinet the cabinet stub extracts (libgcab): one
// folder, names with "\" between components, DOS local times, read-only carried as the
// attribute, non-ASCII names marked UTF-8 (attribute 0x80).
//
// A cabinet holds files only: it has no entry for a folder, so a folder exists after
// extraction only when a file lies in it. Empty folders cannot be carried.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "builder/inputs.h"
#include "builder/stubs.h"

// What a cabinet of entries cannot carry, one warning per kind of loss, each counting
// and naming the first: for a Linux target the files whose mode the cabinet stub,
// running under umask, would not give back (it knows only the read-only attribute);
// empty folders. Empty when nothing is lost.
std::vector<std::string> cabinet_losses(const std::vector<InputEntry>& entries, Target target, mode_t umask);

// Writes the cabinet into the existing file at path (the same file, so that handles
// open on it see the cabinet), leaving out empty folders. quiet: no progress line.
void write_cabinet(const std::vector<InputEntry>& entries, const std::string& path, bool quiet);
