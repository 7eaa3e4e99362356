// Zip64 records. After find_end_record: takes the zip64 end
// record's values for the end record's marked fields and refuses a multi-disk archive
// or values out of range; RESULT_OK or RESULT_BAD_ARCHIVE after a message naming the
// archive. After a header's extra field is read: its marked sizes (and offset) from
// the zip64 extra field; RESULT_OK, or RESULT_ERROR after a message naming the member
// when a size or offset is out of range.
#pragma once

#include "unzip/globals.h"

int resolve_zip64_end_record(UnzipGlobals* G);
int resolve_zip64_central(UnzipGlobals* G);
int resolve_zip64_local(UnzipGlobals* G);
// The marked values of a header (offset null for a local header) from the zip64 extra
// field within the extra_length bytes at extra; false when one is missing or out of
// range. Prints nothing.
bool zip64_extra_values(const uint8_t* extra, uint32_t extra_length, uint64_t* uncompressed,
                        uint64_t* compressed, uint64_t* offset);
// True when the 4 bytes at p are the zip64 end record's signature, which follows the
// central directory of a zip64 archive.
bool is_zip64_end_signature(const UnzipGlobals* G, const uint8_t* p);
