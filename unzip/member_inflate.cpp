// A member's data through the inflate decoder: the archive input lends it the member's
// bytes where they lie, and the member's output takes what it produces.
#include "unzip/engine.h"

namespace {

UnzipGlobals* engine(InflateStream* s) { return static_cast<UnzipGlobals*>(s->owner); }

int refill_from_archive(InflateStream* s) {
    const uint8_t* data;
    int32_t got = lend_member_bytes(engine(s), &data);
    s->input_count = 0;
    if (got <= 0) return -1;
    s->input_pos = data + 1;
    s->input_count = got - 1;
    return data[0];
}

// A failed write is remembered in the globals and ends the member after the decode.
void flush_to_member(InflateStream* s, const uint8_t* chunk, uint32_t length) {
    flush_output(engine(s), chunk, length);
}

}  // namespace

int inflate_member(UnzipGlobals* G, uint64_t output_limit) {
    InflateStream* s = &G->inflate;
    s->owner = G;
    s->refill = refill_from_archive;
    s->flush = flush_to_member;
    s->input_pos = nullptr;
    s->input_count = 0;
    int result = inflate_stream(s, output_limit);
    if (s->input_count > 0) input_give_back(&G->input, s->input_count);  // not the member's
    s->input_count = 0;
    return result;
}
