// zipsfx-crypt: an encrypted zip archive follows the program at offset 73728.
#include "programs/stub_definitions.h"
#include "sfxfront/payload.h"

const StubDefinition zipsfx_crypt_stub = {
    "cryptsfx: encrypted self extracting zip archive", true, ".zip", 73728, decrypt_payload,
    extract_zip, nullptr,
};
