// From the entries to an MSZIP cabinet the cabinet stub extracts (libgcab): one
// folder, names with "\" between components, DOS local times, read-only carried as the
// attribute, non-ASCII names marked UTF-8 (attribute 0x80).
//
// A cabinet holds files only: it has no entry for a folder, so a folder exists after
// extraction only when a file lies in it. Empty folders cannot be carried.
#pragma once

#include <string>
#include <vector>

#include "builder/inputs.h"

// Writes the cabinet into the existing file at path (the same file, so that handles
// open on it see the cabinet). Empty folders are left out, named in a
// warning on standard error unless quiet.
void write_cabinet(const std::vector<InputEntry>& entries, const std::string& path, bool quiet);
