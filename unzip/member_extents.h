// Member extents: where each member's bytes may lie, so that none is taken from
// another member or from the central directory.
#pragma once

#include "unzip/globals.h"

// read_central_values: the values of the central entry at the absolute position
// (signature: the central one), zip64 ones resolved (extra: room for 65535 bytes);
// false at anything but a central entry. known is false when they are out of range.
struct CentralValues {
    uint64_t offset, compressed, uncompressed;
    bool known;
    int64_t next;  // where the entry after it begins
};
bool read_central_values(ArchiveInput* in, const char* signature, int64_t position, uint8_t* extra,
                         CentralValues* v);
// survey_member_extents: before the walk, with the central directory found: reads
// every central entry once and sets member_limits, so that no member's bytes are taken
// from another member's or from the central directory. O(n log n).
void survey_member_extents(UnzipGlobals* G);
// The limit of the current slot's member (INT64_MAX when unknown), -1 when it is
// refused for where it lies.
int64_t member_limit(const UnzipGlobals* G);
