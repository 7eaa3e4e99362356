// The own file on Linux: the kernel keeps its path in /proc/self/exe.
#include "platform/own_path.h"

#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/glibc_floor.h"

namespace {

const char SELF[] = "/proc/self/exe";

bool leads_to_self(const char* given) {
    struct stat named, self;
    return sfx_stat(given, &named) == 0 &&
           sfx_stat(SELF, &self) == 0 && named.st_dev == self.st_dev && named.st_ino == self.st_ino;
}

}  // namespace

bool find_own_path(const char* given, char* path, size_t size) {
    if (leads_to_self(given)) return false;
    char found[PATH_MAX];
    ssize_t length = readlink(SELF, found, sizeof found);
    if (length <= 0 || (size_t)length >= size || (size_t)length >= sizeof found) return false;
    memcpy(path, found, (size_t)length);
    path[length] = '\0';
    return true;
}
