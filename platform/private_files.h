// The temporary archive's file and folder: made fresh, readable by the current user
// only, known by identity, never by a name, and removed however the run ends (see
// interrupts.h).
#pragma once

#include <stddef.h>
#include <stdio.h>

// Creates a new, empty file that stands for path and that only the current user may
// read or write, when nothing at all stands at path (a file, link, pipe or folder
// there is left alone, and the call fails). On Linux the file has no name (made in
// path's folder without one, or under path and unlinked at once), so a killed run
// leaves nothing; on Windows it is made under path by a handle that deletes it when it
// closes, kept open until remove_private_files(), so the system deletes it when the
// process ends, however it ends. Returns it open for binary writing, or null. One file
// at a time.
FILE* create_private_file(const char* path);

// Reserves room on the medium for that file to grow to size bytes, through stream
// (create_private_file's, nothing written yet), so that no write up to that size can
// then fail for want of room or a file size limit. The file's length stays what is
// written. False when that cannot be had (no room, a limit, a file system that cannot
// reserve); nothing is reserved then.
bool allocate_private_file(FILE* stream, long long size);

// Whether path is the one the file of create_private_file stands for.
bool is_private_file(const char* path);

// A new read-only descriptor of that file, positioned at its start, reached through
// what the run holds, never by a name someone else can hold: -1 on failure.
int open_private_file();

// Its size in bytes; -1 when there is none.
long long private_file_size();

// Makes a new folder in the system's temporary folder ($TMPDIR or /tmp; Windows: the
// one GetTempPath names) that only the current user may enter, remembers it until
// remove_private_files(), and writes its path, ending in a separator, into folder
// (size bytes). False on failure.
bool make_private_folder(char* folder, size_t size);

// Deletes the file, then the folder, made by the calls above, if any: the file only
// by what the run holds of it. Safe in a signal handler and to call more than once.
void remove_private_files();
