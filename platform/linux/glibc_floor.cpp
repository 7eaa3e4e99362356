// The calls glibc has moved past 2.17, through their original entries (glibc_floor.h).
#include "platform/linux/glibc_floor.h"

#include <fcntl.h>
#include <unistd.h>

#ifdef SFX_GLIBC_FLOOR

// Before 2.33 the stat family reached libc through __xstat and its kin, the first
// argument naming the layout of struct stat (SFX_GLIBC_STAT_LAYOUT).
extern "C" int __fxstatat(int layout, int dir, const char* path, struct stat* st, int flags);
SFX_GLIBC_PIN(__fxstatat, SFX_GLIBC_FXSTATAT);

int sfx_fstatat(int dir, const char* path, struct stat* st, int flags) {
    return __fxstatat(SFX_GLIBC_STAT_LAYOUT, dir, path, st, flags);
}

#else

int sfx_fstatat(int dir, const char* path, struct stat* st, int flags) {
    return fstatat(dir, path, st, flags);
}

#endif

// The others as glibc 2.33 and later make them, one system call each: a single import.
int sfx_stat(const char* path, struct stat* st) { return sfx_fstatat(AT_FDCWD, path, st, 0); }
int sfx_lstat(const char* path, struct stat* st) {
    return sfx_fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}
int sfx_fstat(int fd, struct stat* st) { return sfx_fstatat(fd, "", st, AT_EMPTY_PATH); }
