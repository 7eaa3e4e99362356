// Answers to FDI's notifications: files are created under dest_dir, closed, given
// their stored times and attributes, and reported.
#include <stdio.h>
#include <string.h>

#include "cabinet/extraction.h"
#include "platform/dos_time.h"
#include "platform/low_io.h"
#include "platform/member_output.h"
#include "platform/placement.h"

namespace cabinet {

namespace {

// Read-only, hidden, system and archive; 0x40 (run after extraction) and the rest go.
constexpr USHORT KEPT_ATTRIBUTES = 0x27;
constexpr size_t NAME_LIMIT = CABINET_TEXT_SIZE - 1;  // FDI delivers no longer name
constexpr USHORT ATTRIBUTE_NAME_IS_UTF8 = 0x80;

void print_next_cabinet(const FDINOTIFICATION* n) {
    say("fdintNEXT_CABINET\n"
           "   name of next cabinet where file continued = %s\n"
           "   name of next disk where file continued    = %s\n"
           "   cabinet path name                         = %s\n\n",
           n->psz1, n->psz2, n->psz3);
}

// A file continued from a cabinet that is not here cannot be extracted: one line names
// it and that cabinet, and the run fails.
void refuse_partial_file(const FDINOTIFICATION* n) { refuse(n->psz1, REFUSED_CONTINUED, n->psz2); }

// The placement policy decides: a refused name is skipped with its line (the run
// fails); anything else is created anew under dest_dir, its folders made, whatever
// stood at its name removed first.
INT_PTR open_output_file(const FDINOTIFICATION* n) {
    const char* name = n->psz1;
    int refusal = place_member(dest_dir, name, strlen(name), NAME_LIMIT, '\\',
                               (n->attribs & ATTRIBUTE_NAME_IS_UTF8) != 0);
    if (refusal != PLACE_OK) {
        refuse(name, place_refusal_reason(refusal), nullptr);
        return 0;
    }
    // A file that cannot be made (a folder not made, a read-only folder, a name the
    // system holds) is named and skipped; the rest of the cabinet goes on.
    INT_PTR handle = place_file();
    if (handle < 0) {
        refuse(name, REFUSED_NOT_CREATED, nullptr);
        return 0;
    }
    return handle;
}

// Through the handle the file was written by, before it is closed: no second open by
// name, which something else could have taken by then, and three calls fewer a file.
void set_file_time(INT_PTR written, USHORT date, USHORT time) {
    int64_t seconds;
    int error;
    if (dos_time_to_unix(date, time, &seconds, &error) == DOS_TIME_OK)
        output_set_file_time((int)written, seconds);
}

// Times first, then attributes: a read-only file could not be given its time after.
// Failures here do not stop the extraction. A file whose every byte came is reported
// extracted.
INT_PTR finish_output_file(const FDINOTIFICATION* n) {
    const bool utf8 = (n->attribs & ATTRIBUTE_NAME_IS_UTF8) != 0;
    end_output_file(n->hf);
    set_file_time(n->hf, n->date, n->time);
    fdi_close(n->hf);
    if (output_enter(dest_dir, n->psz1, 0, utf8) == OUTPUT_READY)
        output_set_attributes(n->attribs & KEPT_ATTRIBUTES);
    long long size = whole_output_size(n->hf);
    if (size >= 0) report->extracted(report, n->psz1, utf8, (unsigned long long)size);
    return 1;
}

// FDI repeats the notification with fdie set while the next cabinet cannot be opened;
// going on would ask again for ever, so a failed attempt ends the copy.
INT_PTR next_cabinet(const FDINOTIFICATION* n) {
    print_next_cabinet(n);
    return n->fdie != FDIERROR_NONE ? -1 : 0;
}

}  // namespace

INT_PTR DIAMONDAPI fdi_notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification) {
    switch (type) {
    case fdintPARTIAL_FILE:
        refuse_partial_file(notification);
        return 0;
    case fdintCOPY_FILE: {
        INT_PTR handle = open_output_file(notification);
        if (handle != 0 && handle != -1)
            begin_output_file(handle, notification->psz1, notification->cb,
                              (notification->attribs & ATTRIBUTE_NAME_IS_UTF8) != 0);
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
