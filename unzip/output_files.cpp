// Output files: from a member's name to directories and an open file, and from the
// written file to its stored time and attributes. Names are relative to the run's
// output base with "/" between components; the file system also takes "\".
#include <stdio.h>
#include <string.h>

#include "platform/dos_time.h"
#include "platform/placement.h"
#include "unzip/extra_fields.h"
#include "unzip/messages.h"
#include "unzip/output_files.h"

namespace {

constexpr uint32_t ATTRIBUTE_MASK = 0x7F;  // bit 0x80 never reaches a file
constexpr int HOST_UNIX = 3;
constexpr uint32_t PERMISSION_BITS = 0777;  // never setuid, setgid or sticky

}  // namespace

void set_member_attributes(UnzipGlobals* G) {
    // The archive bit is always set; everything above the MS-DOS byte is dropped,
    // whatever system made the entry.
    G->current_slot->file_attributes = (G->central_header.external_attributes & 0xDF) | 0x20;
    // A Unix maker keeps the mode in the high 16 bits; an empty one says nothing.
    uint32_t unix_mode = G->central_header.external_attributes >> 16;
    G->current_slot->unix_mode =
        G->central_header.host_system == HOST_UNIX && unix_mode != 0 ? (int)(unix_mode & PERMISSION_BITS) : -1;
}

int map_member_name(UnzipGlobals* G) {
    const MemberSlot* slot = G->current_slot;
    const char* name = G->member_name;
    // A folder entry makes its folder and the missing ones above it; a file gets its
    // missing parents, those before a "/".
    size_t length = strlen(name);
    bool folder = length > 0 && name[length - 1] == '/';
    int refusal = (folder ? place_folder : place_member)(G->output_base, name, slot->name_length,
                                                        PATH_BUFFER_SIZE - 1, '/', slot->utf8_name);
    if (refusal != PLACE_OK) {
        refuse_member(G->report, name, place_refusal_reason(refusal), nullptr);
        return 3;
    }
    return folder ? 2 : 0;
}

int open_output_file(UnzipGlobals* G) {
    const char* name = G->member_name;
    bool folder_in_way = false;
    G->output_file = place_stream(&folder_in_way);
    if (folder_in_way) return 1;
    if (!G->output_file) {
        tell(G, MEMBER_FAILED, "Error opening file %s for write", name);
        return 1;
    }
    return 0;
}

// The exact time, where the member carries one, is UTC already and to the second.
bool member_file_time(UnzipGlobals* G, int64_t* seconds, bool quiet) {
    if (member_exact_time(G, seconds)) return true;
    int error = 0;
    int converted = dos_time_to_unix(G->local_header.mod_date, G->local_header.mod_time, seconds, &error);
    // Each on a line of its own, before the member's: which file, and what time it gets.
    if (!quiet && converted == DOS_TIME_NO_DATE)
        tell(G, ABOUT_MEMBER, "\nDosDateTime failed: %d; %s keeps the time of its extraction", error,
             G->member_name);
    if (!quiet && converted == DOS_TIME_NOT_UTC)
        tell(G, ABOUT_MEMBER, "\nLocalFileTime failed: %d; %s is dated as if its local time were UTC", error,
             G->member_name);
    return converted != DOS_TIME_NO_DATE;
}

void abandon_output_file(UnzipGlobals* G) {
    if (!G->output_file) return;
    OutputFileKeep written;
    bool kept = output_keep_file(sfx_fileno(G->output_file), &written);
    fclose(G->output_file);
    G->output_file = nullptr;
    if (kept) output_remove_kept(&written);
}

void close_output_file(UnzipGlobals* G) {
    int64_t last_write;
    bool have_time = member_file_time(G, &last_write, false);

    // Closed, then dated, then given its attributes: a read-only file could not be
    // opened to set its time.
    OutputFinish done;
    const MemberAttributes attributes = {G->current_slot->file_attributes & ATTRIBUTE_MASK,
                                         G->current_slot->unix_mode};
    output_finish_stream(G->output_file, have_time ? &last_write : nullptr, attributes, &done);
    G->output_file = nullptr;
    if (!done.opened)
        tell(G, ABOUT_MEMBER, "CreateFile error %d when trying set filetime", (int)done.open_error);
    else if (!done.time_set)
        tell(G, ABOUT_MEMBER, "SetFileTime failed: %d", (int)done.time_error);
    if (!done.attributes_set)
        tell(G, ABOUT_MEMBER, "\nWarning (%d): could not set file attributes",
             (int)done.attributes_error);
}
