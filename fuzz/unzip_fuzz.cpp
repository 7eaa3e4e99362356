// Runs the zip engine on arbitrary bytes, taken as the temporary archive, inside a
// scratch folder that is emptied after each input. The folder sits alone in a parent
// of its own; anything that turns up beside it was written outside, and aborts.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "unzip/unzip.h"
#include "scratch_folder.h"

namespace {

const char ARCHIVE_NAME[] = "fuzz.zip";
const rlim_t OUTPUT_LIMIT = 8 << 20;  // a deflate bomb's writes fail here, as on a full disk

int count_entries(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (!dir) return -1;
    int n = 0;
    while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) n++;
    closedir(dir);
    return n;
}

struct Scratch {
    std::string parent;  // holds only "work"
    std::string work;    // the current directory of every run
};

const Scratch& scratch() {
    static Scratch s;
    if (s.work.empty()) {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/unzip-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0])) abort();
        s.parent = pattern;
        s.work = pattern + "/work";
        if (mkdir(s.work.c_str(), 0700) != 0) abort();
        struct rlimit limit = {OUTPUT_LIMIT, OUTPUT_LIMIT};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        atexit([] {
            remove_contents(s.parent);
            rmdir(s.parent.c_str());
        });
    }
    return s;
}

// The engine's messages would drown the fuzzer's own. The run works in the scratch
// folder; the fuzzer's own relative paths (corpus, crashes) keep working outside it.
void unzip_quietly(const char* name) {
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(scratch().work.c_str()) != 0) abort();
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    unzip_archive(name);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    if (fchdir(home) != 0) abort();
    close(home);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch& s = scratch();
    std::string archive = s.work + "/" + ARCHIVE_NAME;
    FILE* f = fopen(archive.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    unzip_quietly(ARCHIVE_NAME);
    if (count_entries(s.parent) != 1) {
        fprintf(stderr, "the engine wrote outside its folder\n");
        abort();
    }
    remove_contents(s.work);
    return 0;
}
