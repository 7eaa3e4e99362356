// The placement policy over member_output: no system call of its own, the same on
// every target.
#include "platform/placement.h"

#include <stdio.h>
#include <string.h>

#include "platform/windows_names.h"

namespace {

constexpr size_t FOLDER_NAME_SIZE = 520;  // longer than any name either extractor passes

// Set by the first refuse_member of a run and kept through the members that follow; only
// placement_begin clears it.
bool refused_in_run;

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A component is the text between separators; only ".." exactly climbs.
bool has_parent_component(const char* name) {
    const char* start = name;
    for (const char* p = name;; p++) {
        if (*p == '\0' || is_separator(*p)) {
            // Tested before the end of the name returns, so a trailing ".." counts too. In
            // "a/../b" the second separator closes a component of length 2 and refuses it; "a/..b"
            // passes, its component being 3 long.
            if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
            if (*p == '\0') return false;
            start = p + 1;
        }
    }
}

bool leads_outside(const char* name) {
    if (is_separator(name[0])) return true;
    // "c:x" has no separator after the colon, yet it still names a drive, so the two characters
    // are enough.
    if (is_drive_letter(name[0]) && name[1] == ':') return true;
    return has_parent_component(name);
}

}  // namespace

const char* place_refusal_reason(int refusal) {
    switch (refusal) {
    case PLACE_OUTSIDE: return "its name leads outside the current directory";
    case PLACE_EMPTY_NAME: return "its name is empty";
    case PLACE_NUL_IN_NAME: return "its name holds a NUL byte";
    case PLACE_NAME_CUT: return "its name is too long";
    // The output_enter refusals share their numbers with PlaceRefusal, so the value goes on
    // unconverted.
    default: return output_place_reason(refusal);
    }
}

int check_member_name(const char* name, size_t stored_length, size_t limit) {
    if (stored_length == 0) return PLACE_EMPTY_NAME;
    // Comes before the strlen test: a name cut to the limit is shorter than stored_length and
    // would be reported as holding a NUL.
    if (stored_length > limit) return PLACE_NAME_CUT;
    // strlen stops at the first NUL: five stored bytes with a NUL second give 1, not 5.
    if (strlen(name) != stored_length) return PLACE_NUL_IN_NAME;
    return leads_outside(name) ? PLACE_OUTSIDE : PLACE_OK;
}

int place_member(const char* base, const char* name, size_t stored_length, size_t limit, char make,
                 bool utf8) {
    int refusal = check_member_name(name, stored_length, limit);
    if (refusal != PLACE_OK) return refusal;
    int place = output_enter(base, name, make, utf8);
    return place == OUTPUT_NO_FOLDER ? PLACE_OK : place;
}

// The folder itself is entered as the last component and made there, so a link
// standing at its name makes nothing and is left alone.
int place_folder(const char* base, const char* name, size_t stored_length, size_t limit, char make,
                 bool utf8) {
    int refusal = check_member_name(name, stored_length, limit);
    if (refusal != PLACE_OK) return refusal;
    char folder[FOLDER_NAME_SIZE];
    // "a/b/" is entered as "a/b", leaving "b" as the last component. Something always remains,
    // since an empty name or a leading separator was refused above.
    size_t length = strlen(name);
    while (length > 0 && is_separator(name[length - 1])) length--;
    if (length >= sizeof folder) return PLACE_NAME_CUT;
    memcpy(folder, name, length);
    folder[length] = '\0';
    int place = output_enter(base, folder, make, utf8);
    if (place == OUTPUT_READY) output_make_folder();
    return place == OUTPUT_NO_FOLDER ? PLACE_OK : place;
}

// Takes no path: it works on the place the last output_enter left, so place_member must have
// returned PLACE_OK for this member first.
int place_file() {
    if (!output_remove_existing()) return PLACE_FOLDER_IN_WAY;
    return output_create_file();
}

FILE* place_stream(bool* folder_in_way) {
    *folder_in_way = !output_remove_existing();
    return *folder_in_way ? nullptr : output_create_stream();
}

void refuse_member(const RunReport* report, const char* name, const char* reason, const char* detail) {
    report->refused(report, name, reason, detail);
    refused_in_run = true;
}

// REFUSAL_VALUES fills all four %s; a null detail gives two empty strings, as in "Skipped a
// member: its name is empty".
void print_refusal_leading(const RunReport*, const char* name, const char* reason, const char* detail) {
    printf("\n" REFUSAL_LINE, REFUSAL_VALUES(name, reason, detail));
}

void print_refusal_ending(const RunReport*, const char* name, const char* reason, const char* detail) {
    printf(REFUSAL_LINE "\n", REFUSAL_VALUES(name, reason, detail));
}

void placement_begin() { refused_in_run = false; }

bool placement_failed() { return refused_in_run; }
