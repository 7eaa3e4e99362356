// Runs the zip engine on arbitrary bytes, taken as the archive a stub shows it, inside a
// scratch folder that is emptied after each input; a write outside it aborts, and so
// does a file written under a name no central directory entry holds.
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

const ScratchFolder& scratch() {
    static bool limited = false;
    if (!limited) {
        struct rlimit limit = {OUTPUT_LIMIT, OUTPUT_LIMIT};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        limited = true;
    }
    return make_scratch_folder("unzip-fuzz");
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

// Every name a central entry anywhere in the bytes could give: more than the listing
// shows, never less. A volume label may lose the dot at 8.
std::set<std::string> central_names(const uint8_t* data, size_t size) {
    std::set<std::string> names;
    for (size_t at = 0; at + 46 <= size; at++) {
        if (memcmp(data + at, "PK\x01\x02", 4) != 0) continue;
        size_t length = data[at + 28] | data[at + 29] << 8;
        if (at + 46 + length > size) continue;
        std::string name((const char*)data + at + 46, length);
        names.insert(name);
        if (name.size() > 8 && name[8] == '.') names.insert(name.substr(0, 8) + name.substr(9));
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ScratchFolder& s = scratch();
    std::string archive = s.work + "/" + ARCHIVE_NAME;
    FILE* f = fopen(archive.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    unzip_quietly(ARCHIVE_NAME);
    check_written_names(s, central_names(data, size), ARCHIVE_NAME, "the engine");
    check_and_empty(s, "the engine");
    return 0;
}
