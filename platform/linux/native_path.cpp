#include "platform/linux/native_path.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/linux/glibc_floor.h"

bool native_path(const char* path, char* out, size_t out_size) {
    size_t i = 0;
    for (; path[i]; i++) {
        // Keeps a byte for the terminator: with out_size 4, "abc" fits and "abcd" fails.
        if (i + 1 >= out_size) {
            errno = ENAMETOOLONG;
            return false;
        }
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[i] = '\0';
    return true;
}

bool is_read_only_file(const char* native) {
    struct stat st;
    return sfx_stat(native, &st) == 0 && !S_ISDIR(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

mode_t mode_for_attributes(mode_t mode, uint32_t attributes) {
    constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;
    constexpr uint32_t READ_ONLY = 0x01;
    mode &= 07777;
    if (attributes & READ_ONLY) return mode & ~WRITE_BITS;
    // Existing write bits stay as they are; only a mode without them gains the owner's, so 0444
    // becomes 0644.
    return (mode & WRITE_BITS) == 0 ? mode | S_IWUSR : mode;
}
