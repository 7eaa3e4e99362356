// Extracting one member whose local header was taken up.
#pragma once

#include "unzip/globals.h"

// The member's data into its output file, then its size and CRC held against what its
// headers declare: RESULT_OK or the member's failure status.
int extract_member(UnzipGlobals* G);
// Makes the record's member decoder read from its input and write through flush_output;
// a read of member data that fails ends the run in the stubs (after "Error reading from
// ZIP file"), and the member where it stands in a contained run.
void set_up_member_decoder(UnzipGlobals* G);

// A size as the run prints it: its decimal digits, whatever the C runtime's printf
// makes of 64-bit values.
struct Decimal {
    char digits[21];
};
Decimal decimal(uint64_t value);
