// Output files: from a member's name to directories and an open file, and from the
// written file to its stored time and attributes. Names are relative to the current
// directory with "/" between components; the file system also takes "\".
#include <stdio.h>
#include <string.h>

#include "platform/member_output.h"
#include "unzip/engine.h"

namespace {

constexpr int NAME_COPY_SIZE = 516;
constexpr uint32_t ATTRIBUTE_MASK = 0x7F;  // bit 0x80 (FILE_ATTRIBUTE_NORMAL) never reaches a file
constexpr uint16_t FLAG_UTF8_NAME = 0x800;  // general purpose bit 11: the name is UTF-8

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A component is the text between separators; only ".." exactly climbs.
bool has_parent_component(const char* name) {
    const char* start = name;
    for (const char* p = name;; p++) {
        if (*p == '\0' || is_separator(*p)) {
            if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
            if (*p == '\0') return false;
            start = p + 1;
        }
    }
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True for names that would lead out of the current directory: rooted ("/x", "\x"),
// drive-relative ("C:x") or climbing ("../x", "a\..\x").
bool leads_outside(const char* name) {
    if (is_separator(name[0])) return true;
    if (is_drive_letter(name[0]) && name[1] == ':') return true;
    return has_parent_component(name);
}

}  // namespace

void set_member_attributes(UnzipGlobals* G) {
    // The archive bit is always set; everything above the MS-DOS byte is dropped,
    // whatever system made the entry.
    G->current_slot->file_attributes = (G->central_header.external_attributes & 0xDF) | 0x20;
}

int map_member_name(UnzipGlobals* G) {
    const char* name = G->member_name;
    if (leads_outside(name)) {
        printf("\nSkipped %s: its name leads outside the current directory", name);
        return 3;
    }

    // A directory entry makes its one folder (parents not made, outcome not looked at);
    // a file gets its missing parents, those before a "/".
    char copy[NAME_COPY_SIZE];
    size_t length = strlen(name);
    if (length >= sizeof copy) length = sizeof copy - 1;
    memcpy(copy, name, length);
    bool directory_entry = length > 0 && name[length - 1] == '/';
    while (length > 0 && is_separator(copy[length - 1]) && directory_entry) length--;
    copy[length] = '\0';

    bool utf8 = (G->local_header.flags & FLAG_UTF8_NAME) != 0;
    int place = output_enter("", copy, directory_entry ? 0 : '/', utf8);
    if (place != OUTPUT_READY && place != OUTPUT_NO_FOLDER) {
        printf("\nSkipped %s: %s", name, output_place_reason(place));
        return 3;
    }
    if (!directory_entry) return 0;
    output_make_folder();
    return 2;
}

int open_output_file(UnzipGlobals* G) {
    const char* name = G->member_name;
    if (!output_remove_existing()) return 1;
    G->output_file = output_create_stream();
    if (!G->output_file) {
        printf("Error opening file %s for write", name);
        return 1;
    }
    return 0;
}

int dos_time_to_file_time(UnzipGlobals* G, FILETIME* file_time) {
    FILETIME local_time;
    if (!DosDateTimeToFileTime(G->local_header.mod_date, G->local_header.mod_time, &local_time)) {
        printf("DosDateTime failed: %d", (int)GetLastError());
        return 0;
    }
    if (!LocalFileTimeToFileTime(&local_time, file_time)) {
        printf("LocalFileTime failed: %d", (int)GetLastError());
        *file_time = local_time;
    }
    return 1;
}

void close_output_file(UnzipGlobals* G) {
    FILETIME last_write;
    bool have_time = dos_time_to_file_time(G, &last_write) != 0;

    // Closed, then dated, then given its attributes: a read-only file could not be
    // opened to set its time.
    OutputFinish done;
    output_finish_stream(G->output_file, have_time ? &last_write : nullptr,
                         G->current_slot->file_attributes & ATTRIBUTE_MASK, &done);
    G->output_file = nullptr;
    if (!done.opened)
        printf("CreateFile error %d when trying set filetime", (int)done.open_error);
    else if (!done.time_set)
        printf("SetFileTime failed: %d", (int)done.time_error);
    if (!done.attributes_set)
        printf("\nWarning (%d): could not set file attributes", (int)done.attributes_error);
}
