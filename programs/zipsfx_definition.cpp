// zipsfx: a plain zip archive follows the program at offset 65536. Its banner says
// "encrypted" like its sibling's.
#include "programs/stub_definitions.h"

const StubDefinition zipsfx_stub = {
    "cryptsfx: encrypted self extracting zip archive", false, ".zip", 65536, show_payload,
    extract_zip, nullptr, 0,
};
