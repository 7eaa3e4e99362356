// The temporary archive's file and folder: made fresh, readable by the current user
// only, and removed however the run ends (see interrupts.h).
#pragma once

#include <stddef.h>
#include <stdio.h>

// Removes whatever stands at path as a directory entry (a link itself, never what it
// points to), then creates a new, empty file there that only the current user may
// read or write, failing rather than following a link or opening a file that exists.
// Returns it open for binary writing, or null. The file is remembered until
// remove_private_files(). On Windows a handle that deletes the file when it closes is
// kept open until then, so the system deletes it when the process ends, however it
// ends; every other open of the file must share delete (open_for_reading does).
// One file at a time.
FILE* create_private_file(const char* path);

// Makes a new folder in the system's temporary folder ($TMPDIR or /tmp; Windows: the
// one GetTempPath names) that only the current user may enter, remembers it until
// remove_private_files(), and writes its path, ending in a separator, into folder
// (size bytes). False on failure.
bool make_private_folder(char* folder, size_t size);

// Deletes the file, then the folder, made by the calls above, if any. Safe in a
// signal handler and to call more than once.
void remove_private_files();
