// Answers to FDI's notifications: files are created under dest_dir, closed, and given
// their stored times and attributes.
#include <stdio.h>
#include <string.h>

#include "cabinet/extraction.h"
#include "platform/low_io.h"
#include "platform/member_output.h"
#include "platform/win_files.h"

namespace cabinet {

bool files_refused;

namespace {

// Read-only, hidden, system and archive; 0x40 (run after extraction) and the rest go.
constexpr USHORT KEPT_ATTRIBUTES = 0x27;
constexpr USHORT ATTRIBUTE_NAME_IS_UTF8 = 0x80;

void print_partial_file(const FDINOTIFICATION* n) {
    printf("fdintPARTIAL_FILE\n"
           "   name of continued file            = %s\n"
           "   name of cabinet where file starts = %s\n"
           "   name of disk where file starts    = %s\n",
           n->psz1, n->psz2, n->psz3);
}

void print_next_cabinet(const FDINOTIFICATION* n) {
    printf("fdintNEXT_CABINET\n"
           "   name of next cabinet where file continued = %s\n"
           "   name of next disk where file continued    = %s\n"
           "   cabinet path name                         = %s\n\n",
           n->psz1, n->psz2, n->psz3);
}

// A name that would climb out of dest_dir is skipped; anything else is created, with
// its directories, write-only and emptied. One that cannot land safely is skipped with
// its reason, and the run fails.
INT_PTR open_output_file(const FDINOTIFICATION* n) {
    const char* name = n->psz1;
    if (has_parent_component(name)) return 0;
    int place = output_enter(dest_dir, name, '\\', (n->attribs & ATTRIBUTE_NAME_IS_UTF8) != 0);
    if (place != OUTPUT_READY && place != OUTPUT_NO_FOLDER) {
        printf("Skipped %s: %s\n", name, output_place_reason(place));
        files_refused = true;
        return 0;
    }
    return output_create_file();  // a level not made shows as the open failing
}

void set_file_time(USHORT date, USHORT time) {
    HANDLE file = output_open_existing(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME local, utc;
    if (DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(file, &utc, nullptr, &utc);
    CloseHandle(file);
}

// Times first, then attributes: a read-only file could not be given its time after.
// Failures here do not stop the extraction.
INT_PTR finish_output_file(const FDINOTIFICATION* n) {
    fdi_close(n->hf);
    if (output_enter(dest_dir, n->psz1, 0, (n->attribs & ATTRIBUTE_NAME_IS_UTF8) != 0) ==
        OUTPUT_READY) {
        set_file_time(n->date, n->time);
        output_set_attributes(n->attribs & KEPT_ATTRIBUTES);
    }
    return 1;
}

// FDI repeats the notification with fdie set while the next cabinet cannot be opened;
// going on would ask again for ever, so a failed attempt ends the copy.
INT_PTR next_cabinet(const FDINOTIFICATION* n) {
    print_next_cabinet(n);
    return n->fdie != FDIERROR_NONE ? -1 : 0;
}

}  // namespace

bool has_parent_component(const char* name) {
    const char* start = name;
    for (const char* p = name;; p++) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
            if (*p == '\0') return false;
            start = p + 1;
        }
    }
}

INT_PTR DIAMONDAPI fdi_notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification) {
    switch (type) {
    case fdintPARTIAL_FILE:
        print_partial_file(notification);
        return 0;
    case fdintCOPY_FILE: {
        INT_PTR handle = open_output_file(notification);
        if (handle != 0 && handle != -1)
            begin_output_file(handle, notification->psz1, notification->cb);
        return handle;
    }
    case fdintCLOSE_FILE_INFO:
        return finish_output_file(notification);
    case fdintNEXT_CABINET:
        return next_cabinet(notification);
    default:  // fdintCABINET_INFO and anything newer
        return 0;
    }
}

}  // namespace cabinet
