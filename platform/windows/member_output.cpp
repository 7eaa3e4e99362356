// Member output over the wide Win32 calls. The name is turned into UTF-16 once (from
// the ANSI code page, or from UTF-8 when flagged), so a double-byte character whose
// second byte is "\" stays one character. Every folder of the path is opened as
// itself (FILE_FLAG_OPEN_REPARSE_POINT) and refused when it is a reparse point; the
// handles stay open without FILE_SHARE_DELETE, so no folder of the path can be renamed
// or swapped for a junction while the member is written. The last component is opened
// as itself too, and a reparse point found there is removed, never followed.
#include "platform/member_output.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <wchar.h>

#include "platform/windows/file_time.h"
#include "platform/windows_names.h"

namespace {

constexpr int WIDE_SIZE = 520;                 // UTF-16 units of base and name
constexpr int MAX_FOLDERS = WIDE_SIZE / 2;     // components of one path at most
constexpr DWORD HOLD_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;  // no delete, no rename
constexpr DWORD AS_ITSELF = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

struct HeldFolders {
    wchar_t key[WIDE_SIZE];  // base and folder part they were entered for
    HANDLE handles[MAX_FOLDERS];
    int count;
    bool valid;
};
HeldFolders held;
wchar_t target[WIDE_SIZE];  // base and name: the member's own path

// Appends text, converted from code_page, at *length. False when it does not fit or
// does not convert.
bool append_wide(const char* text, UINT code_page, size_t* length) {
    if (text[0] == '\0') return true;
    int room = WIDE_SIZE - (int)*length;
    int written = MultiByteToWideChar(code_page, 0, text, -1, target + *length, room);
    if (written <= 0) return false;
    *length += (size_t)written - 1;
    return true;
}

// True when the component names a device. Device names are ASCII and short: what
// stands before the first dot, spaces dropped, is judged by the byte rule.
bool is_device_component(const wchar_t* start, size_t length) {
    size_t base = 0;
    while (base < length && start[base] != L'.') base++;
    while (base > 0 && start[base - 1] == L' ') base--;
    char narrow[4];
    if (base > sizeof narrow) return false;
    for (size_t i = 0; i < base; i++) {
        if (start[i] > 0x7F) return false;
        narrow[i] = (char)start[i];
    }
    return is_windows_device_name(narrow, base);
}

// True when a component of target from `from` on names a device.
bool has_device_component(size_t from) {
    size_t start = from;
    for (size_t i = from;; i++) {
        wchar_t c = target[i];
        if (c == L'\0' || is_separator(c)) {
            if (is_device_component(target + start, i - start)) return true;
            if (c == L'\0') return false;
            start = i + 1;
        }
    }
}

// True when a character of target from `from` on is one Windows refuses in a name.
// ":" is among them: it would open an alternate data stream of a file "before" it.
bool has_refused_char(size_t from) {
    for (size_t i = from; target[i] != L'\0'; i++)
        if (target[i] < 0x80 && is_windows_forbidden_char((unsigned char)target[i])) return true;
    return false;
}

bool is_reparse_point(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(h, &info) ||
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

HANDLE open_folder(const wchar_t* path) {
    return CreateFileW(path, FILE_READ_ATTRIBUTES, HOLD_SHARING, nullptr, OPEN_EXISTING, AS_ITSELF,
                       nullptr);
}

// Opens (making it first when allowed) the folder whose path is target up to end.
int hold_folder(size_t end, bool may_make) {
    wchar_t saved = target[end];
    target[end] = L'\0';
    HANDLE h = open_folder(target);
    if (h == INVALID_HANDLE_VALUE && may_make) {
        DWORD error = GetLastError();
        SECURITY_ATTRIBUTES security = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            CreateDirectoryW(target, &security))
            h = open_folder(target);
    }
    target[end] = saved;
    if (h == INVALID_HANDLE_VALUE) return OUTPUT_NO_FOLDER;
    BY_HANDLE_FILE_INFORMATION info;
    int place = !GetFileInformationByHandle(h, &info) ? OUTPUT_NO_FOLDER
                : (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? OUTPUT_LINK_IN_PATH
                : !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)     ? OUTPUT_NO_FOLDER
                                                                          : OUTPUT_READY;
    if (place != OUTPUT_READY || held.count == MAX_FOLDERS) {
        CloseHandle(h);
        return place != OUTPUT_READY ? place : OUTPUT_NO_FOLDER;
    }
    held.handles[held.count++] = h;
    return OUTPUT_READY;
}

// Enters every folder of target from `from` (where the name begins) to `cut` (after
// its last separator).
int walk(size_t from, size_t cut, char make) {
    size_t start = from;
    for (size_t i = from; i < cut; i++) {
        if (!is_separator(target[i])) continue;
        if (i > start) {
            int place = hold_folder(i, make != 0 && target[i] == (wchar_t)make);
            if (place != OUTPUT_READY) return place;
        }
        start = i + 1;
    }
    return OUTPUT_READY;
}

// Removes a reparse point standing at the target itself (the link, not its target).
bool remove_link_at_target(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(target) != 0
                                                   : DeleteFileW(target) != 0;
}

// Opens the target as itself; a reparse point there is refused, never followed. (Its
// attributes are read through the handle, so it always asks to read them.)
HANDLE open_target(DWORD access, DWORD share, DWORD disposition) {
    HANDLE h = CreateFileW(target, access | FILE_READ_ATTRIBUTES, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE && is_reparse_point(h)) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Our attribute bits are the system's own.
static_assert(ATTRIBUTE_READ_ONLY == FILE_ATTRIBUTE_READONLY && ATTRIBUTE_HIDDEN == FILE_ATTRIBUTE_HIDDEN &&
                  ATTRIBUTE_SYSTEM == FILE_ATTRIBUTE_SYSTEM && ATTRIBUTE_DIRECTORY == FILE_ATTRIBUTE_DIRECTORY &&
                  ATTRIBUTE_ARCHIVE == FILE_ATTRIBUTE_ARCHIVE,
              "MS-DOS attributes are Win32's");

// Sets the target's attributes through a handle on the target itself, as
// SetFileAttributesW would (it adds FILE_ATTRIBUTE_NORMAL, so none is never "no change").
bool set_target_attributes(DWORD attributes) {
    HANDLE h = open_target(FILE_WRITE_ATTRIBUTES, HOLD_SHARING | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO info = {};  // zero times are left alone
    info.FileAttributes = attributes | FILE_ATTRIBUTE_NORMAL;
    bool done = SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return done;
}

// Fills target with base and name; OUTPUT_READY, or why the member cannot be placed.
// *from is where the name begins in target.
int convert_target(const char* base, const char* name, bool utf8, size_t* from, size_t* length) {
    if (utf8 && !is_valid_utf8(name, strlen(name))) return OUTPUT_BAD_NAME;
    *length = 0;
    if (!append_wide(base, CP_ACP, length)) return OUTPUT_NO_FOLDER;
    *from = *length;
    if (!append_wide(name, utf8 ? CP_UTF8 : CP_ACP, length)) return OUTPUT_NO_FOLDER;
    if (has_refused_char(*from)) return OUTPUT_REFUSED_CHAR;
    return has_device_component(*from) ? OUTPUT_DEVICE_NAME : OUTPUT_READY;
}

}  // namespace

int output_enter(const char* base, const char* name, char make, bool utf8) {
    size_t from = 0, length = 0;
    int refused = convert_target(base, name, utf8, &from, &length);
    if (refused != OUTPUT_READY) {
        output_release();  // the calls on the last component fail until the next member
        return refused;
    }

    size_t cut = length;
    while (cut > from && !is_separator(target[cut - 1])) cut--;
    if (held.valid && wcsncmp(held.key, target, cut) == 0 && held.key[cut] == L'\0')
        return OUTPUT_READY;

    output_release();
    int place = walk(from, cut, make);
    if (place != OUTPUT_READY) {
        output_release();
        return place;
    }
    wmemcpy(held.key, target, cut);
    held.key[cut] = L'\0';
    held.valid = true;
    return OUTPUT_READY;
}

void output_release() {
    while (held.count > 0) CloseHandle(held.handles[--held.count]);
    held.valid = false;
}

bool output_make_folder() { return held.valid && CreateDirectoryW(target, nullptr) != 0; }

bool output_remove_existing() {
    if (!held.valid) return true;
    DWORD attributes = GetFileAttributesW(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return remove_link_at_target(attributes);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        set_target_attributes(attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(target) != 0;
}

bool output_keep_file(int fd, OutputFileKeep* keep) {
    BY_HANDLE_FILE_INFORMATION info;
    keep->fd = -1;
    if (!GetFileInformationByHandle((HANDLE)_get_osfhandle(fd), &info)) return false;
    keep->volume = info.dwVolumeSerialNumber;
    keep->file = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    keep->fd = 0;  // the ID is what is kept: no handle to close
    return true;
}

// Through a handle on the name that is checked to be the file, then deleted by it.
bool output_remove_kept(OutputFileKeep* keep) {
    bool removed = false;
    HANDLE h = keep->fd >= 0 && held.valid
                   ? open_target(DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING)
                   : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        FILE_DISPOSITION_INFO remove = {TRUE};
        removed = GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == keep->volume &&
                  ((unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow) == keep->file &&
                  SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
        CloseHandle(h);
    }
    output_let_go(keep);
    return removed;
}

void output_let_go(OutputFileKeep* keep) { keep->fd = -1; }

int output_create_file() {
    if (!held.valid) return -1;
    DWORD attributes = GetFileAttributesW(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !remove_link_at_target(attributes))
        return -1;
    HANDLE h = open_target(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
    if (fd == -1) CloseHandle(h);
    return fd;
}

FILE* output_create_stream() {
    int fd = output_create_file();
    if (fd == -1) return nullptr;
    FILE* stream = _fdopen(fd, "wb");
    if (!stream) _close(fd);
    return stream;
}

namespace {

// Opens the existing last component, never through a link, as open_target does.
HANDLE open_existing(DWORD access, DWORD share) {
    if (!held.valid) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return open_target(access, share, OPEN_EXISTING);
}

}  // namespace

bool output_set_folder_time(int64_t last_write) {
    if (!held.valid) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    HANDLE h = CreateFileW(target, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const FILETIME time = file_time_of(last_write);
    bool done = !is_reparse_point(h) && SetFileTime(h, nullptr, nullptr, &time) != 0;
    CloseHandle(h);
    return done;
}

bool output_set_file_time(int fd, int64_t seconds) {
    const FILETIME time = file_time_of(seconds);
    return SetFileTime((HANDLE)_get_osfhandle(fd), &time, nullptr, &time) != 0;
}

bool output_set_attributes(uint32_t attributes) {
    if (!held.valid) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return set_target_attributes(attributes);
}

void output_finish_stream(FILE* stream, const int64_t* last_write, MemberAttributes attributes,
                          OutputFinish* outcome) {
    *outcome = OutputFinish{true, true, true, 0, 0, 0};
    fclose(stream);
    HANDLE file = open_existing(GENERIC_WRITE, 0);
    if (file == INVALID_HANDLE_VALUE) {
        outcome->opened = false;
        outcome->open_error = (int)GetLastError();
    } else {
        if (last_write) {
            const FILETIME time = file_time_of(*last_write);
            if (!SetFileTime(file, nullptr, nullptr, &time)) {
                outcome->time_set = false;
                outcome->time_error = (int)GetLastError();
            }
        }
        CloseHandle(file);
    }
    if (!output_set_attributes(attributes.dos)) {
        outcome->attributes_set = false;
        outcome->attributes_error = (int)GetLastError();
    }
}
