// Where the running program's own file is.
#pragma once

#include <stddef.h>

// When given (the name on the command line) does not lead to the running program's
// own file, writes into path (size bytes) a path that does: on Windows given with
// ".exe" appended where that leads there, else the path the system records for the
// program (/proc/self/exe, GetModuleFileName). Returns false, and writes nothing,
// when given leads there or no such path fits.
bool find_own_path(const char* given, char* path, size_t size);
