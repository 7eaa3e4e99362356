// The fixed parts of central and local headers and the fields that follow them, read
// through the archive input (archive_input.h).
#pragma once

#include "unzip/globals.h"

enum HeaderFieldKind { SKIP, NAME, EXTRA };
// Copies up to count bytes of a record from the input: their number, 0 when none came
// or a read failed (after "Error reading ZIP file").
int32_t read_record_bytes(UnzipGlobals* G, uint8_t* destination, int32_t count);
int process_central_header(UnzipGlobals* G);
int process_local_header(UnzipGlobals* G);
int read_header_field(UnzipGlobals* G, uint32_t length, HeaderFieldKind kind);
