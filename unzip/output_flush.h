// Every byte of member data leaves the run here: flush_output folds the chunk into
// member_crc and writes it to the member's output file in one low-level write. 0, or
// RESULT_OUTPUT_FAILED.
#pragma once

#include "unzip/globals.h"

int flush_output(UnzipGlobals* G, const uint8_t* chunk, uint32_t length);
// The writing half of flush_output: the bytes to the member's output file, nothing
// counted. 0, or RESULT_OUTPUT_FAILED with write_failed set.
int write_member_bytes(UnzipGlobals* G, const uint8_t* chunk, uint32_t length);
