// Runs cabinet extraction on arbitrary bytes, taken as the temporary cabinet, inside a
// scratch folder that is emptied after each input; a write outside it aborts. Next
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
    check_and_empty(s, "cabinet extraction");
    return 0;
}
