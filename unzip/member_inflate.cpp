// A member's data through the inflate decoder: the archive input feeds it and the
// member's output takes what it produces.
#include "unzip/engine.h"

namespace {

UnzipGlobals* engine(InflateStream* s) { return static_cast<UnzipGlobals*>(s); }

int refill_from_archive(InflateStream* s) { return read_byte(engine(s)); }

// A failed write is remembered in the globals and ends the member after the decode.
void flush_to_member(InflateStream* s, const uint8_t* chunk, uint32_t length) {
    flush_output(engine(s), chunk, length);
}

}  // namespace

int inflate_member(UnzipGlobals* G) {
    G->refill = refill_from_archive;
    G->flush = flush_to_member;
    return inflate_stream(G);
}
