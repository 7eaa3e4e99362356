// The temporary archive: the payload made into an archive for the extractor.
#pragma once

#include <stdio.h>

// Creates the temporary archive for name (a NAME_BUFFER_SIZE buffer) fresh and private
// (create_private_file). When that fails (something already stands at the name, or a
// read-only folder, medium or share), creates it with the same file name in a private
// folder of the system's temporary folder instead and writes that real path into name.
// Returns it open for binary writing, or null with name unchanged. The extractors
// reach it by name through open_for_reading; remove_private_files() deletes it and its
// folder.
FILE* create_temporary_archive(char* name);

// Where the file name begins in a path the system gave: after its last separator.
const char* file_name_part(const char* path);
