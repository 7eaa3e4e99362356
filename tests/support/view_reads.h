// Ways of reading a view through its readers, each checked against the bytes the view
// must show: for the views the payload steps make, whatever their chunks.
#pragma once

#include <stdint.h>

#include <string>

#include "view/archive_view.h"

namespace view_reads {

// One way to read a whole view. Its check gives "" when every read gave what expected
// says it should (its bytes, 0 from its end on, -1 before its start), else the first
// read that did not. chunk is the size of the view's chunks, so that reads end and
// begin around their edges.
struct Way {
    const char* name;
    std::string (*check)(const ArchiveView* view, const std::string& expected, uint32_t chunk);
};

// Whole in one read; straight on in odd-sized pieces; across every chunk boundary;
// backwards; in random order; two readers taking turns; four readers on threads.
extern const Way WAYS[];
extern const int WAY_COUNT;

// The processors a view is made and read under, and the helpers the stub asks for: each
// must give the same bytes.
struct Processors {
    const char* name;
    int processors;  // what set_processors_available claims
    int helpers;
};
extern const Processors PROCESSORS[3];

// Reads through a new reader from position on in pieces of `piece` bytes, until a read
// gives nothing or fails: what the reads gave, and that last read's result in *last.
std::string read_on(const ArchiveView* view, long long position, unsigned piece, int* last);

}  // namespace view_reads
