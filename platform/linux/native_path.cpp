#include "platform/linux/native_path.h"

#include <errno.h>
#include <sys/stat.h>

bool native_path(const char* path, char* out, size_t out_size) {
    size_t i = 0;
    for (; path[i]; i++) {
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
    return stat(native, &st) == 0 && !S_ISDIR(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}
