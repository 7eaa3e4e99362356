// The blocks of a header's extra field.
#pragma once

#include "unzip/globals.h"

// The data of the first block with the id within the extra field at extra (length
// bytes, may be null), its size in *size; null when there is none or the blocks before
// it run past the field.
const uint8_t* find_extra_block(const uint8_t* extra, uint32_t length, uint16_t id, uint16_t* size);
// The member's exact modification time, seconds since 1970 in UTC, from the extended
// timestamp of its local header's extra field; false when it carries none.
bool member_exact_time(const UnzipGlobals* G, int64_t* seconds);
