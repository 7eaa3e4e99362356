// Member output over POSIX: every folder is entered with openat(O_NOFOLLOW |
// O_DIRECTORY) from the one above it, starting at the base folder, and the last
// component is only ever reached through the held folder's descriptor with O_NOFOLLOW
// or AT_SYMLINK_NOFOLLOW, so a link swapped in at any moment is met, never followed.
#include "platform/member_output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/native_path.h"

namespace {

constexpr size_t NAME_SIZE = 520;  // longer than any name either extractor passes
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder the last output_enter reached, kept for the next member.
struct HeldFolder {
    int fd = AT_FDCWD;        // AT_FDCWD for the current directory itself
    char base[NAME_SIZE];     // what it was entered for
    char folders[NAME_SIZE];
    bool valid = false;
};
HeldFolder held;
char leaf[NAME_SIZE];  // the last component, NUL-terminated

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_link_at(int dir, const char* name) {
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool is_read_only(const struct stat& st) {
    return !S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void close_folder(int fd) {
    if (fd != AT_FDCWD) close(fd);
}

// Opens folder `name` inside dir, making it first when allowed. -1 when it is not a
// folder that could be entered; *link tells whether a link stood there.
int enter_folder(int dir, const char* name, bool may_make, bool* link) {
    int fd = openat(dir, name, FOLDER_FLAGS);
    if (fd < 0 && errno == ENOENT && may_make && mkdirat(dir, name, 0777) == 0)
        fd = openat(dir, name, FOLDER_FLAGS);
    if (fd < 0) *link = is_link_at(dir, name);
    return fd;
}

// The base folder, entered as any path is; -1 when it cannot be.
int open_base(const char* base) {
    if (base[0] == '\0') return AT_FDCWD;
    char native[NAME_SIZE];
    if (!native_path(base, native, sizeof native)) return -1;
    return open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Walks folders (the name's folder part) from dir, which it takes over; the folder
// reached, or -1 with *place saying why not.
int walk(int dir, char* folders, char make, int* place) {
    char* start = folders;
    for (char* p = folders;; p++) {
        if (*p != '\0' && !is_separator(*p)) continue;
        char separator = *p;
        if (p > start) {
            *p = '\0';
            bool link = false;
            int fd = enter_folder(dir, start, make != 0 && separator == make, &link);
            *p = separator;
            close_folder(dir);
            if (fd < 0) {
                *place = link ? OUTPUT_LINK_IN_PATH : OUTPUT_NO_FOLDER;
                return -1;
            }
            dir = fd;
        }
        if (separator == '\0') return dir;
        start = p + 1;
    }
}

}  // namespace

int output_enter(const char* base, const char* name, char make, bool) {
    size_t base_length = strlen(base), length = strlen(name);
    if (base_length >= NAME_SIZE || length >= NAME_SIZE) {
        output_release();
        return OUTPUT_NO_FOLDER;
    }
    size_t cut = length;
    while (cut > 0 && !is_separator(name[cut - 1])) cut--;
    memcpy(leaf, name + cut, length - cut + 1);

    // The folder part keeps its last separator: that decides whether its folder is made.
    char folders[NAME_SIZE];
    memcpy(folders, name, cut);
    folders[cut] = '\0';
    if (held.valid && strcmp(folders, held.folders) == 0 && strcmp(base, held.base) == 0)
        return OUTPUT_READY;

    output_release();
    int dir = open_base(base);
    if (dir == -1) return OUTPUT_NO_FOLDER;
    int place = OUTPUT_READY;
    dir = walk(dir, folders, make, &place);
    if (dir == -1) return place;
    held.fd = dir;
    memcpy(held.base, base, base_length + 1);
    memcpy(held.folders, folders, cut + 1);
    held.valid = true;
    return OUTPUT_READY;
}

void output_release() {
    close_folder(held.fd);
    held.fd = AT_FDCWD;
    held.valid = false;
}

bool output_make_folder() { return held.valid && mkdirat(held.fd, leaf, 0777) == 0; }

bool output_remove_existing() {
    if (!held.valid) return true;
    struct stat st;
    if (fstatat(held.fd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return unlinkat(held.fd, leaf, 0) == 0;
}

int output_create_file() {
    if (!held.valid) {
        errno = ENOENT;
        return -1;
    }
    struct stat st;
    if (fstatat(held.fd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode) && unlinkat(held.fd, leaf, 0) != 0) return -1;
        if (is_read_only(st)) {  // Windows opens no read-only file for writing
            errno = EACCES;
            return -1;
        }
    }
    return openat(held.fd, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  NEW_FILE_MODE);
}

FILE* output_create_stream() {
    int fd = output_create_file();
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (!stream) close(fd);
    return stream;
}

HANDLE output_open_existing(DWORD access, DWORD) {
    if (!held.valid) {
        errno = ENOENT;
        return INVALID_HANDLE_VALUE;
    }
    bool reading = access & GENERIC_READ, writing = access & GENERIC_WRITE;
    int flags = reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    int fd = openat(held.fd, leaf, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (writing && is_read_only(st))) {
        close(fd);
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    return (HANDLE)(intptr_t)fd;
}

bool output_set_attributes(DWORD attributes) {
    if (!held.valid) {
        errno = ENOENT;
        return false;
    }
    int fd = openat(held.fd, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool done = fstat(fd, &st) == 0;
    if (done) {
        mode_t mode = mode_for_attributes(st.st_mode, attributes);
        done = mode == (st.st_mode & 07777) || fchmod(fd, mode) == 0;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return done;
}
