// Runs cabinet extraction on arbitrary bytes, taken as the temporary cabinet, inside a
// scratch folder that is emptied after each input; a write outside it aborts, and so
// does a file written under a name the cabinet's file table does not hold. Next
// cabinets of a set are looked for beside it, where there are none.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cabinet/cabinet.h"
#include "scratch_folder.h"

namespace {

const char CABINET_NAME[] = "fuzz.cab";

// Extracts in the scratch folder, then returns to where the fuzzer works (its corpus
// and crash paths may be relative). The extractor's messages would drown the fuzzer's.
int extract_quietly(const std::string& directory, const char* name) {
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(directory.c_str()) != 0) abort();
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int result = extract_cabinet(name);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    if (fchdir(home) != 0) abort();
    close(home);
    return result;
}

// The names of the cabinet's file table (CFFILE entries from coffFiles on: 16 bytes,
// then the name up to its NUL), read here on their own as far as they go.
std::set<std::string> file_table_names(const uint8_t* data, size_t size) {
    std::set<std::string> names;
    if (size < 36 || memcmp(data, "MSCF", 4) != 0) return names;
    size_t at = data[16] | data[17] << 8 | data[18] << 16 | (size_t)data[19] << 24;
    size_t count = data[28] | data[29] << 8;
    for (size_t k = 0; k < count && at + 16 < size; k++) {
        const uint8_t* name = data + at + 16;
        const void* end = memchr(name, 0, size - at - 16);
        if (!end) break;
        names.insert(std::string((const char*)name, (const uint8_t*)end - name));
        at = (const uint8_t*)end - data + 1;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ScratchFolder& s = make_scratch_folder("cabinet-fuzz");
    const std::string& directory = s.work;
    std::string cabinet = directory + "/" + CABINET_NAME;
    FILE* f = fopen(cabinet.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    extract_quietly(directory, CABINET_NAME);
    check_written_names(s, file_table_names(data, size), CABINET_NAME, "cabinet extraction");
    check_and_empty(s, "cabinet extraction");
    return 0;
}
