// Reading the sealed payload (sfxfront/sealed_format.h) back into the archive, for
// --list and --test.
#pragma once

#include <stdio.h>

#include <string>

#include "builder/sfx_input.h"

// The two verdicts a reader of the payload gives besides the header's own refusals.
extern const char PAYLOAD_DAMAGED[];      // "the payload is damaged or was modified"
extern const char PASSWORD_INCORRECT[];   // "the password is incorrect"

// Writes the archive of the payload at offset to out. The header is checked first
// (sealed_header.h: version, checksum, cost within the stubs' bounds) and the file's
// length against the body it states, all before the key derivation takes its memory;
// then the header tag; then each chunk's tag before that chunk is decrypted and
// written, so out never gets a byte that was not verified. Bytes after the last tag
// are not read. Fails with PAYLOAD_DAMAGED, PASSWORD_INCORRECT or the header's refusal.
void read_sealed_payload(SfxInput* in, long long offset, const std::string& password, FILE* out);
