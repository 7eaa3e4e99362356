// From a self-extractor to its stub kind, target and archive.
#pragma once

#include <string>

#include "builder/output_file.h"
#include "builder/stubs.h"

struct SelfExtractor {
    StubKind kind;
    Target target;
};

// Tells the stub by the marker that ends it (stubs.h) and its target by the file's
// first bytes (ELF or "MZ"). Fails for a file that is not a self-extractor.
SelfExtractor identify_self_extractor(const std::string& path);

// Writes the archive inside the self-extractor to out: copied, or decrypted with the
// password. Fails with a message on a wrong password or a damaged payload.
void extract_payload(const std::string& path, const SelfExtractor& sfx, const std::string& password,
                     ScratchFile* out);
