// The temporary archive's file and folder on Linux. The file has no name: it is made
// with O_TMPFILE in the folder it stands for (or made under its name and unlinked at
// once), so no name can be confused with it, nobody else can open or replace it, and
// even SIGKILL leaves nothing. Readers reach it through /proc/self/fd. Where /proc is
// missing it keeps its name and is checked by device and inode at every open and at
// its removal. What a signal handler needs lives in plain statics.
#include "platform/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/glibc_floor.h"

SFX_GLIBC_PIN(pthread_sigmask, SFX_GLIBC_FIRST);

namespace {

const int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

char file_path[PATH_MAX];   // the name the file stands for, as the caller gave it
char folder_path[PATH_MAX];
volatile sig_atomic_t keeper = -1;       // the file, held read-write
volatile sig_atomic_t named = 0;         // it kept its name (no /proc)
volatile sig_atomic_t have_folder = 0;
dev_t file_device;
ino_t file_inode;

const char FOLDER_TEMPLATE[] = "/cryptsfx-XXXXXX";

// Keeps the interrupt signals away while a file is made and remembered, so that none
// can end the run between the two.
struct InterruptsHeld {
    sigset_t previous;
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : INTERRUPT_SIGNALS) sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
};

bool is_our_file(const struct stat& st) {
    return st.st_dev == file_device && st.st_ino == file_inode;
}

// path's folder, "." for a bare name.
bool folder_of(const char* path, char* folder) {
    const char* slash = strrchr(path, '/');
    size_t length = slash ? (size_t)(slash - path) + (slash == path) : 0;
    if (length >= PATH_MAX) return false;
    memcpy(folder, length ? path : ".", length ? length : 1);
    folder[length ? length : 1] = '\0';
    return true;
}

void self_path(int fd, char* out) { snprintf(out, 32, "/proc/self/fd/%d", fd); }

// Whether fd can be opened again through /proc, without any name.
bool reachable(int fd) {
    char self[32];
    self_path(fd, self);
    int probe = open(self, O_RDONLY | O_CLOEXEC);
    if (probe >= 0) close(probe);
    return probe >= 0;
}

// The file, made with no name in path's folder, or under path (unlinked later where
// /proc reaches it); -1 when anything stands at path or nothing can be made.
int make_file(const char* path) {
    struct stat st;
    if (sfx_lstat(path, &st) == 0 || errno != ENOENT) return -1;  // taken: never touched
    char folder[PATH_MAX];
    if (!folder_of(path, folder)) return -1;
    int fd = open(folder, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0 && reachable(fd)) return fd;
    if (fd >= 0)
        close(fd);
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    named = fd >= 0;
    return fd;
}

// A new open file description of the kept file: through /proc, or by its name where
// it kept one, and then only when the name still leads to it.
int reopen_kept(int flags) {
    char self[32];
    self_path(keeper, self);
    int fd = open(self, flags | O_CLOEXEC);
    if (fd >= 0 || !named) return fd;
    fd = open(file_path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (sfx_fstat(fd, &st) != 0 || !is_our_file(st))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Drops the name of a file made under one, once /proc reaches it without.
void drop_name() {
    struct stat st;
    if (reachable(keeper) && sfx_lstat(file_path, &st) == 0 && is_our_file(st) &&
        unlink(file_path) == 0)
        named = 0;
}

}  // namespace

FILE* create_private_file(const char* path) {
    size_t length = strlen(path);
    if (keeper >= 0 || length >= PATH_MAX) return nullptr;
    InterruptsHeld held;
    int fd = make_file(path);
    struct stat st;
    if (fd < 0) return nullptr;
    if (sfx_fstat(fd, &st) != 0) {
        close(fd);
        named = 0;
        return nullptr;
    }
    memcpy(file_path, path, length + 1);
    file_device = st.st_dev;
    file_inode = st.st_ino;
    keeper = fd;
    if (named) drop_name();
    int writer = dup(fd);
    FILE* stream = writer >= 0 ? fdopen(writer, "wb") : nullptr;
    if (!stream && writer >= 0) close(writer);
    return stream;
}

// fallocate, not posix_fallocate: where the file system cannot reserve, that would
// write zeros. Keeping the size, the kernel does not hold the reservation to the file
// size limit; the writes will be.
bool allocate_private_file(FILE* stream, long long size) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && (unsigned long long)size > limit.rlim_cur))
        return false;
    int fd = fileno(stream);
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)size) == 0) return true;
    if (ftruncate(fd, 0) != 0) {}  // frees what a failed attempt may have reserved
    return false;
}

bool is_private_file(const char* path) { return keeper >= 0 && strcmp(path, file_path) == 0; }

int open_private_file() { return keeper >= 0 ? reopen_kept(O_RDONLY) : -1; }

long long private_file_size() {
    struct stat st;
    return keeper >= 0 && sfx_fstat(keeper, &st) == 0 ? (long long)st.st_size : -1;
}

bool make_private_folder(char* folder, size_t size) {
    const char* base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    size_t length = strlen(base);
    if (length + sizeof FOLDER_TEMPLATE + 1 > size || length + sizeof FOLDER_TEMPLATE > PATH_MAX)
        return false;
    memcpy(folder, base, length);
    memcpy(folder + length, FOLDER_TEMPLATE, sizeof FOLDER_TEMPLATE);
    InterruptsHeld held;
    if (!mkdtemp(folder)) return false;  // mode 0700
    memcpy(folder_path, folder, strlen(folder) + 1);
    have_folder = 1;
    strcat(folder, "/");
    return true;
}

void remove_private_files() {
    int fd = keeper;
    if (fd >= 0) {
        struct stat st;
        // Still named only where /proc is missing: the name goes only while it is ours.
        if (named && sfx_lstat(file_path, &st) == 0 && is_our_file(st)) unlink(file_path);
        named = 0;
        keeper = -1;
        close(fd);
    }
    if (have_folder) {
        rmdir(folder_path);
        have_folder = 0;
    }
}
