// Directories that file names in the cabinet call for.
#include <string.h>

#include "cabinet/extraction.h"
#include "platform/win_files.h"

namespace cabinet {

// Climbs to the first level that exists, then creates the missing ones on the way
// back. A path ending in "\" is created directly, without looking above it.
int make_directory_path(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
    char parent[DIRECTORY_BUFFER_SIZE];
    size_t length = strlen(path);
    if (length >= sizeof parent) return 0;
    memcpy(parent, path, length + 1);
    char* last = strrchr(parent, '\\');
    if (last && path[length - 1] != '\\') {
        *last = '\0';
        if (!make_directory_path(parent)) return 0;
    }
    SECURITY_ATTRIBUTES security = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateDirectoryA(path, &security) ? 1 : 0;
}

}  // namespace cabinet
