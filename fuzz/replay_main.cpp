// Runs a fuzz target once over every file of the folders or files named on the
// command line, so a saved corpus replays as an ordinary test.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// Each argument is replayed as a file unless it is a folder, whose regular files are then replayed
// one level deep. All inputs run in this one process, so state the target keeps carries over from
// one to the next, and an abort ends the replay.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool replay_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    // An empty file is replayed too, with size 0 and a data pointer that may be null.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!replay_file(argv[i])) return 1;
            replayed++;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        while (dirent* entry = readdir(dir)) {
            std::string path = std::string(argv[i]) + "/" + entry->d_name;
            // This drops "." and ".." and subfolders; stat follows links, so a link to a regular
            // file is replayed.
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                if (!replay_file(path)) return 1;
                replayed++;
            }
        }
        closedir(dir);
    }
    printf("replayed %d inputs\n", replayed);
    return 0;
}
