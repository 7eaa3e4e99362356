// The zip engine's entry point.
#pragma once

struct ArchiveView;
struct RunReport;

// The report that prints what becomes of each member, and every message, as the zip
// stubs show them.
extern const RunReport unzip_printed_report;

// Extracts every member of the zip archive that view shows into the folder base (""
// for the current directory; otherwise a folder path the caller trusts, which the run
// enters once: see member_output.h), telling report what becomes of each member, on
// the calling thread. Returns the number of members written completely.
int unzip_view(const ArchiveView* view, const char* base = "", const RunReport* report = &unzip_printed_report);

// unzip_view of the zip archive file at path (or path with ".zip" added).
int unzip_archive(const char* path, const char* base = "", const RunReport* report = &unzip_printed_report);

// As unzip_archive, for a caller that must outlive the archive (sfxpack's verifier):
// where a stub's run ends the process (the archive unreadable inside a member's data,
// the thread's record out of reach), this run stops after the member at hand, frees
// what it holds and counts as failed. *fatal_status gets the exit status the stub
// would have ended with, or 0.
int unzip_archive_contained(const char* path, int* fatal_status, const char* base = "",
                            const RunReport* report = &unzip_printed_report);

// True when the calling thread's last unzip_archive run failed: its status reached
// RESULT_ERROR or above, or a member was refused. An archive with no entries is not
// a failure.
bool unzip_failed_last_run();
