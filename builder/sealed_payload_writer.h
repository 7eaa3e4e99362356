// Writing the sealed payload (sfxfront/sealed_format.h): the header, then the archive
// chunk by chunk, each encrypted and followed by its tag.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "builder/output_file.h"
#include "builder/payload_choice.h"
#include "builder/progress.h"

// Writes the payload of archive, plain_size bytes read from its start, to out. The salt
// is 32 bytes from getrandom() or, when choice.reproducible, derived from the password
// and the archive (a first pass over it). Fails when the archive reads short of
// plain_size or Argon2id cannot take its memory; nothing is left to wipe then.
void write_sealed_payload(OutputFile* out, FILE* archive, uint64_t plain_size, const std::string& password,
                          const PayloadChoice& choice, Progress* progress);
