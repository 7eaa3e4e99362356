// From a self-extractor to its stub kind, target, payload format and archive.
#pragma once

#include <string>

#include "builder/output_file.h"
#include "builder/payload_choice.h"
#include "builder/stubs.h"

struct SelfExtractor {
    StubKind kind = StubKind::PLAIN_ZIP;
    Target target = Target::LINUX;
    // For the encrypted kinds: the payload's format and, sealed, the cost its header
    // states (as stored; extract_payload checks it).
    PayloadFormat format = PayloadFormat::SEALED;
    KdfCost cost;
};

// Tells the stub by the marker that ends it (stubs.h), its target by the file's first
// bytes (ELF or "MZ") and the payload by its first bytes (the sealed magic, or the
// legacy payload's encrypted ones). Fails for a file that is not a self-extractor.
SelfExtractor identify_self_extractor(const std::string& path);

// "sealed (Argon2id, 64 MiB, 3 passes, 4 lanes)", "legacy (no key derivation)" or
// "plain (not encrypted)", for --list.
std::string describe_payload(const SelfExtractor& sfx);

// Writes the archive inside the self-extractor to out: copied, or decrypted with the
// password (sealed_payload_reader.h for the sealed payload). Fails with a message on a
// wrong password or a damaged payload.
void extract_payload(const std::string& path, const SelfExtractor& sfx, const std::string& password,
                     ScratchFile* out);
