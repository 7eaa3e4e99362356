// zipsfx-crypt: an encrypted zip archive follows the program at offset 73728. Up to four
// helpers decrypt the chunks ahead of the run and its lanes (three at most): together
// they stay within the workers there are.
#include "programs/stub_definitions.h"
#include "sfxfront/payload.h"

const StubDefinition zipsfx_crypt_stub = {
    "cryptsfx: encrypted self extracting zip archive", true, ".zip", 73728, open_payload,
    extract_zip, close_payload, 4,
};
