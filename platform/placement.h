// Where a member may land: the one policy both extractors follow. A member's name is
// judged (traversal, rooted and drive names, empty, a NUL inside, cut short), its
// folders are entered and the missing ones made, and whatever stands at its name is
// removed as a name before a new file is made there, never written through. A member
// refused is reported with why, which the stubs print as one line naming it, and the
// run fails (status 2); nothing is ever written for it under another name.
//
// The name checks need no file system, so sfxpack judges a listing by the same rules.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "platform/member_output.h"
#include "platform/run_report.h"

// Why a member is refused. The OutputPlace refusals keep their numbers.
enum PlaceRefusal {
    PLACE_OK = 0,
    PLACE_LINK_IN_PATH = OUTPUT_LINK_IN_PATH,
    PLACE_BAD_UTF8 = OUTPUT_BAD_NAME,
    PLACE_DEVICE_NAME = OUTPUT_DEVICE_NAME,
    PLACE_REFUSED_CHAR = OUTPUT_REFUSED_CHAR,
    PLACE_OUTSIDE = 6,         // rooted, drive-relative or climbing
    PLACE_EMPTY_NAME = 7,
    PLACE_NUL_IN_NAME = 8,
    PLACE_NAME_CUT = 9,        // longer than the extractor holds
};

// The reason's text for the refusal line ("" for PLACE_OK).
const char* place_refusal_reason(int refusal);

// Refusals one extractor meets before its name is placed; here with the others, kept
// out of the stub that never prints them. Literals, not arrays: a file that uses an
// array of 32 bytes or more aligns its copy to 32.
constexpr const char* REFUSED_OTHER_LOCAL_NAME = "its local header names another file";
constexpr const char* REFUSED_OVERLAP = "its data overlap another member or the central directory";
constexpr const char* REFUSED_NO_LOCAL_HEADER = "no local header where its central entry points";
constexpr const char* REFUSED_CONTINUED = "it begins in a cabinet that is not here";
constexpr const char* REFUSED_NOT_CREATED = "it cannot be created";
constexpr const char* REFUSED_OUT_OF_RANGE = "its sizes or offset are out of range";

// Judges a name as stored: stored_length bytes (the name holds at most limit of them,
// NUL-terminated). PLACE_OK or the refusal; touches no file.
int check_member_name(const char* name, size_t stored_length, size_t limit);

// Checks name, then enters its folders under base (output_enter), making the missing
// ones that `make` follows. PLACE_OK or the refusal; a folder that could not be made
// is left to fail at the file's creation.
int place_member(const char* base, const char* name, size_t stored_length, size_t limit, char make,
                 bool utf8);

// As place_member for a folder entry (a name ending in separators): the folder is made
// too, with the missing ones above it.
int place_folder(const char* base, const char* name, size_t stored_length, size_t limit, char make,
                 bool utf8);

// After place_member: removes whatever stands at the name (a read-only file, a hard
// link, a symbolic link, a FIFO, a device) and makes a new file there. A descriptor as
// output_create_file's; PLACE_FOLDER_IN_WAY when a folder stands there (nothing is
// tried), -1 when the file could not be made.
constexpr int PLACE_FOLDER_IN_WAY = -2;
int place_file();
// As place_file, a stream opened "wb"; null on failure, *folder_in_way telling why.
FILE* place_stream(bool* folder_in_way);

// Reports the member refused (report->refused) and marks the run failed.
void refuse_member(const RunReport* report, const char* name, const char* reason, const char* detail);

// The refusal line, "Skipped NAME: REASON[: detail]" ("a member" for an empty name),
// printed for a report that prints (RunReport::refused): the zip engine's way, after a
// line break, or the cabinet extractor's, followed by one.
void print_refusal_leading(const RunReport* report, const char* name, const char* reason, const char* detail);
void print_refusal_ending(const RunReport* report, const char* name, const char* reason, const char* detail);

// The refusal line as printf takes it, from the same three values, for a report that
// quotes it; the two above print it with their line breaks.
#define REFUSAL_LINE "Skipped %s: %s%s%s"
#define REFUSAL_VALUES(name, reason, detail) \
    (*(name) ? (name) : "a member"), (reason), ((detail) ? ": " : ""), ((detail) ? (detail) : "")

// The run's refusals (one run at a time): placement_begin forgets them;
// placement_failed tells whether there was one since.
void placement_begin();
bool placement_failed();
