// The zip engine's entry point.
#pragma once

// Extracts every member of the zip archive at path into the current directory.
// Returns the number of members written completely.
int unzip_archive(const char* path);

// True when the calling thread's last unzip_archive run failed: its status reached
// RESULT_ERROR or above, or a member was refused. An archive with no entries is not
// a failure.
bool unzip_failed_last_run();
