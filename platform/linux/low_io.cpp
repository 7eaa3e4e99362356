// The C runtime's low-level file calls (sfx_open ...) with Windows flag values, over POSIX.
#include "platform/low_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/glibc_floor.h"
#include "platform/linux/native_path.h"

namespace {

// SFX_O_RDWR is tested before SFX_O_WRONLY and wins if both are set; with neither, the access mode
// stays O_RDONLY, which is 0 on Linux.
int posix_flags(int flags) {
    int result = O_CLOEXEC;
    if (flags & SFX_O_RDWR)
        result |= O_RDWR;
    else if (flags & SFX_O_WRONLY)
        result |= O_WRONLY;
    if (flags & SFX_O_CREAT) result |= O_CREAT;
    if (flags & SFX_O_TRUNC) result |= O_TRUNC;
    if (flags & SFX_O_EXCL) result |= O_EXCL;
    return result;
}

bool is_directory(int fd) {
    struct stat st;
    return sfx_fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int sfx_open(const char* path, int flags, int permission) {
    if (!(flags & SFX_O_CREAT)) permission = 0;
    char native[PATH_MAX];
    if (!native_path(path, native, sizeof native)) return -1;
    // Refused before open, which with O_TRUNC would already have emptied the file, and which root
    // passes whatever the permission bits say.
    if ((flags & (SFX_O_WRONLY | SFX_O_RDWR)) && is_read_only_file(native)) {
        errno = EACCES;
        return -1;
    }
    // Without SFX_S_IWRITE a new file is read-only, as on Windows.
    mode_t mode = 0444 | ((permission & SFX_S_IWRITE) ? 0222 : 0);
    // With SFX_S_IWRITE the mode is 0444 | 0222 = 0666, less the umask: 0644 under 022.
    int fd = open(native, posix_flags(flags), mode);
    // Linux opens a directory for reading without complaint, so it has to be turned away here.
    if (fd >= 0 && is_directory(fd)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int sfx_read(int fd, void* buffer, unsigned count) {
    ssize_t n;
    do n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return (int)n;
}

int sfx_write(int fd, const void* buffer, unsigned count) {
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // An error after some progress returns the bytes written: 60 of 100 before the disk fills
        // gives 60, so a caller must compare the result with count, not just test for -1.
        if (n <= 0) return done > 0 ? (int)done : -1;
        done += (size_t)n;
    }
    return (int)done;
}

// pread leaves the descriptor's offset alone, so sfx_read carries on where it was.
int read_at(int fd, void* buffer, unsigned count, long long position) {
    ssize_t n;
    do n = pread(fd, buffer, count, position);
    while (n < 0 && errno == EINTR);
    return (int)n;
}

int sfx_close(int fd) { return close(fd); }

long sfx_lseek(int fd, long offset, int origin) { return (long)lseek(fd, offset, origin); }

int sfx_fileno(FILE* stream) { return fileno(stream); }

bool query_file_status(const char* path, FileStatus* status) {
    struct stat st;
    if (sfx_stat(path, &st) != 0) return false;
    status->size = st.st_size;
    status->is_directory = S_ISDIR(st.st_mode);
    // Any one write bit counts, whoever it belongs to; this does not tell whether the process
    // itself may write.
    status->is_writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return true;
}

// Returns 0 on failure, and a result of size or more means nothing was copied: "/tmp" with size 4
// returns 5, the room needed with the NUL, and with size 5 returns 4.
size_t current_directory(char* buffer, size_t size) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    size_t length = strlen(cwd);
    if (length + 1 > size) return length + 1;
    memcpy(buffer, cwd, length + 1);
    return length;
}

int open_system_file(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

long long file_size(int fd) {
    struct stat st;
    return sfx_fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
}

// read_at reads by position, so a duplicate's shared offset does not matter.
int reopen_for_reading(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int open_for_reading(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && is_directory(fd)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}
