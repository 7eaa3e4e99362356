// zipsfx-crypt: an encrypted zip archive follows the program at offset 73728. The zip
// lanes read (and so decrypt) members beside the run: no helpers of the payload's own.
#include "programs/stub_definitions.h"
#include "sfxfront/payload.h"

const StubDefinition zipsfx_crypt_stub = {
    "cryptsfx: encrypted self extracting zip archive", true, ".zip", 73728, open_payload,
    extract_zip, close_payload, 0,
};
