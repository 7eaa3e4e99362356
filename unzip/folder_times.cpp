// Folder times. Every file made in a folder moves the folder's time, so a folder entry's
// time is set only once the walk is over: the walk remembers each folder entry, and the
// run then dates them last listed first, so that subfolders come before their parents.
#include <stdlib.h>
#include <string.h>

#include "platform/member_output.h"
#include "unzip/folder_times.h"
#include "unzip/output_files.h"

struct FolderTime {
    int64_t time;  // Unix seconds, UTC
    bool utf8;
    char* name;  // without its final "/"
};

namespace {

bool make_room(UnzipGlobals* G) {
    if (G->folder_time_count < G->folder_time_capacity) return true;
    int32_t capacity = G->folder_time_capacity ? 2 * G->folder_time_capacity : 16;
    void* grown = realloc(G->folder_times, (size_t)capacity * sizeof(FolderTime));
    if (!grown) return false;
    G->folder_times = static_cast<FolderTime*>(grown);
    G->folder_time_capacity = capacity;
    return true;
}

}  // namespace

void remember_folder_time(UnzipGlobals* G) {
    int64_t time;
    if (!member_file_time(G, &time, true) || !make_room(G)) return;  // a folder goes undated
    size_t length = strlen(G->member_name);
    while (length > 0 && G->member_name[length - 1] == '/') length--;
    char* name = static_cast<char*>(malloc(length + 1));
    if (!name) return;
    memcpy(name, G->member_name, length);
    name[length] = '\0';
    G->folder_times[G->folder_time_count++] = FolderTime{time, G->current_slot->utf8_name, name};
}

void set_folder_times(UnzipGlobals* G) {
    for (int32_t i = G->folder_time_count - 1; i >= 0; i--) {
        const FolderTime& f = G->folder_times[i];
        if (f.name[0] != '\0' && output_enter(G->output_base, f.name, 0, f.utf8) == OUTPUT_READY)
            output_set_folder_time(f.time);
    }
    forget_folder_times(G);
}

void forget_folder_times(UnzipGlobals* G) {
    for (int32_t i = 0; i < G->folder_time_count; i++) free(G->folder_times[i].name);
    free(G->folder_times);
    G->folder_times = nullptr;
    G->folder_time_count = G->folder_time_capacity = 0;
}
