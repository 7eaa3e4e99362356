// Answers to FDI's notifications: files are created under dest_dir, closed, and given
// their stored times and attributes.
#include <stdio.h>
#include <string.h>

#include "cabinet/extraction.h"
#include "platform/low_io.h"
#include "platform/win_files.h"

namespace cabinet {

namespace {

// Read-only, hidden, system and archive; 0x40 (run after extraction) and the rest go.
constexpr USHORT KEPT_ATTRIBUTES = 0x27;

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

void make_destination_path(char* path, const char* name) {
    snprintf(path, DEST_PATH_SIZE, "%s%s", dest_dir, name);
}

// A name that would climb out of dest_dir is skipped; anything else is created, with
// its directories, write-only and emptied.
INT_PTR open_output_file(const FDINOTIFICATION* n) {
    char path[DEST_PATH_SIZE];
    make_destination_path(path, n->psz1);
    if (has_parent_component(n->psz1)) return 0;
    char parent[DEST_PATH_SIZE];
    memcpy(parent, path, sizeof parent);
    char* last = strrchr(parent, '\\');
    if (last) *last = '\0';
    make_directory_path(parent);  // a level not made shows as the open failing
    return fdi_open(path, _O_BINARY | _O_CREAT | _O_TRUNC | _O_SEQUENTIAL | _O_WRONLY,
                    _S_IREAD | _S_IWRITE);
}

void set_file_time(const char* path, USHORT date, USHORT time) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME local, utc;
    if (DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(file, &utc, nullptr, &utc);
    CloseHandle(file);
}

// Times first, then attributes: a read-only file could not be given its time after.
// Failures here do not stop the extraction.
INT_PTR finish_output_file(const FDINOTIFICATION* n) {
    char path[DEST_PATH_SIZE];
    make_destination_path(path, n->psz1);
    fdi_close(n->hf);
    set_file_time(path, n->date, n->time);
    SetFileAttributesA(path, n->attribs & KEPT_ATTRIBUTES);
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
