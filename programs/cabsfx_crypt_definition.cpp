// cabsfx-crypt: an encrypted cabinet follows the program at offset 81920. FDI reads the
// cabinet on the run's thread: helpers decrypt the chunks ahead of it.
#include "cabinet/cabinet.h"
#include "programs/stub_definitions.h"
#include "sfxfront/payload.h"

static bool extract(const ArchiveView* view) { return extract_cabinet_view(view) == -1; }

const StubDefinition cabsfx_crypt_stub = {
    "cryptsfx: encrypted self-extracting cabinet", true, ".cab", 81920, open_payload,
    extract, close_payload, 4,
};
