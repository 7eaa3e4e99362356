/*
 * Tries the requested path first and falls back to a private folder, handing the path actually
 * used back through the caller's buffer.
 */
#include "sfxfront/temporary_archive.h"

#include <string.h>

#include "platform/low_io.h"
#include "platform/private_files.h"
#include "sfxfront/frontend.h"

namespace {

FILE* create_in_private_folder(char* name) {
    char path[NAME_BUFFER_SIZE];
    if (!make_private_folder(path, sizeof path)) return nullptr;
    const char* file_name = file_name_part(name);
    size_t folder_length = strlen(path), name_length = strlen(file_name);
    FILE* archive = nullptr;
    // Strictly less leaves room for the NUL: 20 folder bytes and an 11-byte name need 32.
    if (folder_length + name_length < sizeof path) {
        memcpy(path + folder_length, file_name, name_length + 1);
        archive = create_private_file(path);
    }
    if (!archive) {
        // The folder already exists here, so it must not outlive the failure.
        remove_private_files();
        return nullptr;
    }
    memcpy(name, path, strlen(path) + 1);
    return archive;
}

}  // namespace

// Without a separator the whole path is returned; after a trailing one, an empty string.
const char* file_name_part(const char* path) {
    const char* start = path;
    for (const char* p = path; *p; p++)
        if (is_system_separator(*p)) start = p + 1;
    return start;
}

FILE* create_temporary_archive(char* name) {
    FILE* archive = create_private_file(name);
    return archive ? archive : create_in_private_folder(name);
}
