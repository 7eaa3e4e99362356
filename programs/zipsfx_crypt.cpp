// zipsfx-crypt: an encrypted zip archive follows this program at offset 73728.
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "unzip/unzip.h"

static bool extract(const char* archive_name) {
    unzip_archive(archive_name);
    return unzip_failed_last_run();
}

int main(int argc, char** argv) {
    static const StubDefinition stub = {
        "cryptsfx: encrypted self extracting zip archive", true, ".zip", 73728, decrypt_payload,
        extract,
    };
    return run_stub(stub, argc, argv);
}
