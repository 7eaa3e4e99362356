// cabsfx-crypt: an encrypted cabinet follows this program at offset 81920.
#include "cabinet/cabinet.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"

static bool extract(const char* archive_name) { return extract_cabinet(archive_name) == -1; }

int main(int argc, char** argv) {
    static const StubDefinition stub = {
        "cryptsfx: encrypted self-extracting cabinet", true, ".cab", 81920, decrypt_payload, extract,
    };
    return run_stub(stub, argc, argv);
}
