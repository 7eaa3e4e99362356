// The own file on Linux: the kernel keeps its path in /proc/self/exe.
#include "platform/own_path.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/glibc_floor.h"

namespace {

// Compares the given name with /proc/self/exe by device and inode, and reads that link for a path
// only when the two differ or the name cannot be examined.
const char SELF[] = "/proc/self/exe";

// The own file by an open handle, not by stat of the link: an emulator (qemu's user
// mode) opens the program it runs there, but stat would see the emulator's own file.
bool leads_to_self(const char* given) {
    struct stat named, self;
    if (sfx_stat(given, &named) != 0) return false;
    int fd = open(SELF, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool same = sfx_fstat(fd, &self) == 0 && named.st_dev == self.st_dev && named.st_ino == self.st_ino;
    close(fd);
    return same;
}

}  // namespace

bool find_own_path(const char* given, char* path, size_t size) {
    if (leads_to_self(given)) return false;
    char found[PATH_MAX];
    ssize_t length = readlink(SELF, found, sizeof found);
    // readlink adds no terminator and cuts a long path silently, so a length that fills either
    // buffer counts as failure.
    if (length <= 0 || (size_t)length >= size || (size_t)length >= sizeof found) return false;
    memcpy(path, found, (size_t)length);
    path[length] = '\0';
    return true;
}
