// A member's data from the archive input to the owner's sink: a stored copy straight
// from the bytes the input lends, or the inflate decoder fed with them.
#include "unzip/member_decoder.h"

#include "unzip/zip_format.h"

namespace {

MemberDecoder* decoder_of(InflateStream* s) { return static_cast<MemberDecoder*>(s->owner); }

int refill_from_archive(InflateStream* s) {
    const uint8_t* data;
    int32_t got = lend_member_bytes(decoder_of(s), &data);
    s->input_count = 0;
    if (got <= 0) return -1;
    s->input_pos = data + 1;
    s->input_count = got - 1;
    return data[0];
}

void flush_to_sink(InflateStream* s, const uint8_t* chunk, uint32_t length) {
    MemberDecoder* m = decoder_of(s);
    m->sink(m, chunk, length);
}

int inflate_member(MemberDecoder* m, uint64_t output_limit) {
    InflateStream* s = &m->inflate;
    s->owner = m;
    s->refill = refill_from_archive;
    s->flush = flush_to_sink;
    s->input_pos = nullptr;
    s->input_count = 0;
    int result = inflate_stream(s, output_limit);
    if (s->input_count > 0) input_give_back(m->input, s->input_count);  // not the member's
    s->input_count = 0;
    return result;
}

// The stored copy keeps to the stream's output room too, so that one bound stops either.
int copy_stored(MemberDecoder* m, uint64_t output_limit) {
    uint64_t& room = m->inflate.output_room;
    room = output_limit;
    for (;;) {
        const uint8_t* data;
        uint32_t length = (uint32_t)lend_member_bytes(m, &data);
        if (length == 0) return INFLATE_DONE;
        const bool fits = length <= room;
        if (!fits) {
            input_give_back(m->input, (int32_t)(length - room));
            length = (uint32_t)room;
        }
        room -= length;
        m->sink(m, data, length);
        if (!fits) return INFLATE_FULL;
    }
}

}  // namespace

int32_t lend_member_bytes(MemberDecoder* m, const uint8_t** data) {
    int32_t got = input_lend(m->input, data);
    if (got >= 0) return got;
    input_end_here(m->input);
    m->read_failed(m);
    return 0;
}

int decode_member_data(MemberDecoder* m, uint16_t method, uint64_t output_limit) {
    int result = method == METHOD_STORED ? copy_stored(m, output_limit) : inflate_member(m, output_limit);
    m->overrun = result == INFLATE_FULL;
    m->short_by = m->inflate.output_room;
    return result;
}
