// Decoding ahead: on a second processor, a worker with readers and a member decoder of
// its own walks the central directory and decodes its members in
// order while the run creates, writes and closes files; the run takes each member's
// bytes from it in turn. With more processors, up to three workers share the members
// out between them, each decoding those that count round to it. Where there is one
// processor, or a worker's reading of a member differs from the run's, the run decodes
// the member itself: what is printed and written is the same either way.
// decode_ahead_start: before the walk, with the central directory found (does nothing
// on one processor); decode_ahead_stop: after it, and before a fatal exit.
#pragma once

#include "unzip/globals.h"

void decode_ahead_start(UnzipGlobals* G);
void decode_ahead_stop(UnzipGlobals* G);
// For the current slot, its output file open and its data starting at data_start: when
// the worker decoded the same data, writes its bytes to the output file, sets the
// member's CRC and size state as decoding here would have, puts the inflate result in
// *result and returns true. A read error the worker met is reported here, at the same
// point of the output. False: decode here.
bool take_decoded_member(UnzipGlobals* G, int64_t data_start, int* result);
