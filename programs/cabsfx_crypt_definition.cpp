// cabsfx-crypt: an encrypted cabinet follows the program at offset 81920.
#include "cabinet/cabinet.h"
#include "programs/stub_definitions.h"
#include "sfxfront/payload.h"

static bool extract(const char* archive_name) { return extract_cabinet(archive_name) == -1; }

const StubDefinition cabsfx_crypt_stub = {
    "cryptsfx: encrypted self-extracting cabinet", true, ".cab", 81920, decrypt_payload_ahead,
    extract, end_payload_ahead,
};
