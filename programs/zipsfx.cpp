// zipsfx: a plain zip archive follows this program at offset 65536. Its banner says
// "encrypted" like its sibling's.
#include "sfxfront/frontend.h"
#include "unzip/unzip.h"

static bool extract(const char* archive_name) {
    unzip_archive(archive_name);
    return unzip_failed_last_run();
}

int main(int argc, char** argv) {
    static const StubDefinition stub = {
        "cryptsfx: encrypted self extracting zip archive", false, ".zip", 65536, copy_payload,
        extract,
    };
    return run_stub(stub, argc, argv);
}
