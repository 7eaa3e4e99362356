// Extracting a cabinet into the run's output folder through FDI.
#include <stdio.h>
#include <string.h>

#include "cabinet/cabinet.h"
#include "cabinet/extraction.h"
#include "platform/low_io.h"
#include "platform/member_output.h"
#include "platform/placement.h"
#include "view/archive_view.h"

namespace cabinet {

char dest_dir[DEST_DIR_SIZE];

namespace {

constexpr int CURRENT_DIRECTORY_SIZE = 260;

// dest_dir is the folder and one separator of the system's; a root (C:\, /) already
// ends in one. A folder too long for dest_dir counts as one that cannot be read.
bool set_dest_dir(const char* directory) {
    int length = snprintf(dest_dir, sizeof dest_dir, "%s%c", directory, SYSTEM_SEPARATOR);
    if (length < 0 || length >= (int)sizeof dest_dir) return false;
    if (length >= 2 && dest_dir[length - 2] == SYSTEM_SEPARATOR) dest_dir[length - 1] = '\0';
    return true;
}

void print_fdi_failure(const char* operation, const ERF& erf) {
    say("%s() failed: code %d [%s]\n", operation, erf.erfOper, fdi_error_text(erf.erfOper));
}

// FDIIsCabinet reads through our own handle, closed again before FDICopy opens the
// cabinet itself.
bool is_cabinet(HFDI fdi, INT_PTR handle) {
    FDICABINETINFO info;
    BOOL accepted = FDIIsCabinet(fdi, handle, &info);
    fdi_close(handle);
    return accepted != FALSE;
}

// A path whose parts do not fit FDICopy's buffers is refused as a cabinet FDI cannot
// find.
bool copy_cabinet(HFDI fdi, const char* path, ERF* erf) {
    char name[CABINET_TEXT_SIZE], cabinet_path[CABINET_TEXT_SIZE];
    if (!split_cabinet_path(path, name, cabinet_path)) {
        *erf = ERF{FDIERROR_CABINET_NOT_FOUND, 0, TRUE};
        return false;
    }
    return FDICopy(fdi, name, cabinet_path, 0, fdi_notify, nullptr, nullptr) == TRUE;
}

}  // namespace

bool split_cabinet_path(const char* path, char* name, char* cabinet_path) {
    const char* last = nullptr;
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == '/') last = p;
    size_t directory_length = last ? (size_t)(last - path) + 1 : 0;
    size_t name_length = strlen(path) - directory_length;
    if (directory_length >= CABINET_TEXT_SIZE || name_length >= CABINET_TEXT_SIZE) return false;
    memcpy(cabinet_path, path, directory_length);
    cabinet_path[directory_length] = '\0';
    memcpy(name, path + directory_length, name_length + 1);
    return true;
}

int extract_with_fdi(const char* path) {
    ERF erf = {0, 0, FALSE};
    HFDI fdi = FDICreate(fdi_alloc, fdi_free, fdi_open, fdi_read, fdi_write, fdi_close, fdi_seek,
                         cpu80386, &erf);
    if (!fdi) {
        print_fdi_failure("FDICreate", erf);
        return 0;
    }
    INT_PTR handle = fdi_open(const_cast<char*>(path), SFX_O_BINARY | SFX_O_SEQUENTIAL | SFX_O_RDONLY, 0);
    if (handle == -1) {
        FDIDestroy(fdi);
        say("Unable to open '%s' for input\n", path);
        return 0;
    }
    if (!is_cabinet(fdi, handle)) {
        say("FDIIsCabinet() failed: '%s' is not a cabinet\n", path);
        FDIDestroy(fdi);
        return 0;
    }
    reset_output_accounting();
    bool copied = copy_cabinet(fdi, path, &erf);
    // Our own count holds whatever FDI answered: some cabinet.dll builds report success
    // after a failed write or with a file cut short.
    bool bad_output = report_bad_output();
    if (!copied) {
        print_fdi_failure("FDICopy", erf);
        FDIDestroy(fdi);
        return 0;
    }
    if (FDIDestroy(fdi) != TRUE) {
        print_fdi_failure("FDIDestroy", erf);
        return 0;
    }
    return bad_output ? 0 : 1;
}

}  // namespace cabinet

using namespace cabinet;

namespace {

// The folder files land in: base, or the current directory when base is "" (null
// when it cannot be read or is too long).
const char* output_folder(const char* base, char* directory) {
    if (*base) return base;
    size_t length = current_directory(directory, CURRENT_DIRECTORY_SIZE);
    return length == 0 || length >= CURRENT_DIRECTORY_SIZE ? nullptr : directory;
}

}  // namespace

int extract_cabinet_view(const ArchiveView* view, const char* base, const RunReport* shown_to) {
    report = shown_to;
    char directory[CURRENT_DIRECTORY_SIZE];
    const char* folder = output_folder(base, directory);
    bool extracted = false;
    placement_begin();
    if (!folder || !set_dest_dir(folder)) {
        say("Unable to use the current directory for output\n");  // unreadable or too long
    } else {
        read_through_view(view);
        extracted = extract_with_fdi(view->name) == 1;
        // Input that failed under a file (a read error, bytes refused) leaves no part of it.
        if (view_read_failed()) remove_unfinished_output();
        read_through_view(nullptr);
    }
    output_release();
    int result = extracted && !placement_failed() ? 0 : -1;
    if (!extracted) say("Extract  failed\n");
    report = &cabinet_printed_report;
    return result;
}

int extract_cabinet(const char* path, const char* base, const RunReport* shown_to) {
    int fd = open_for_reading(path);
    ArchiveView view;
    if (fd < 0 || !open_file_view(&view, path, fd, 0)) {
        if (fd >= 0) sfx_close(fd);
        report = shown_to;
        placement_begin();
        say("Unable to open '%s' for input\n", path);
        say("Extract  failed\n");
        report = &cabinet_printed_report;
        return -1;
    }
    int result = extract_cabinet_view(&view, base, shown_to);
    sfx_close(fd);
    return result;
}
