// Inflate: decodes a Deflate stream (RFC 1951, 32 KiB window) into the window, handing
// each piece up to the window's end and the final remainder to the stream's flush.
//
// Format notes:
// - Bits are taken least significant first; Huffman codes arrive most significant bit
//   first, so the tables are indexed by the bit-reversed code.
// - Input comes a byte at a time and only when bits are needed; the decoder must not
//   ask for a byte behind the stream's last one, since the input is limited to the
//   stream (a zip member, an MSZIP block) and a read past it is the end of the data.
//   The table holding the end-of-block code is sized to end exactly with that code for
//   this reason.
// - Distances are not checked against the bytes produced: they reach into the window
//   modulo 32768, where earlier streams' bytes (or zeros) stand.
//
// Results (one table for every routine here):
//   0 done, 1 invalid or truncated data, 2 block type 3 or an over-subscribed code,
//   3 out of memory.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "inflate/cpu_features.h"
#include "inflate/inflate.h"
#include "inflate/inflate_tables.h"

namespace {

constexpr int INFLATE_OK = 0;
constexpr int INFLATE_BAD_DATA = 1;
constexpr int INFLATE_BAD_BLOCK = 2;

constexpr unsigned MAX_LITERAL_CODES = 286;
constexpr unsigned MAX_DISTANCE_CODES = 30;
constexpr unsigned CODE_LENGTH_CODES = 19;
constexpr unsigned FIXED_LITERAL_CODES = 288;
constexpr unsigned PLAIN_LITERALS = 257;  // 0..255 and end of block
constexpr unsigned CODE_LENGTH_ROOT_BITS = 7;
constexpr unsigned LITERAL_ROOT_BITS = 9;
constexpr unsigned DISTANCE_ROOT_BITS = 6;
constexpr unsigned FIXED_LITERAL_ROOT_BITS = 7;
constexpr unsigned FIXED_DISTANCE_ROOT_BITS = 5;
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

// Length codes 257..285, then 286 and 287, which exist only in the fixed code and
// decode as invalid.
const uint16_t LENGTH_BASE[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t LENGTH_EXTRA[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};
const uint16_t DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the code-length code's lengths.
const uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
const uint32_t LOW_BITS[17] = {0,     1,     3,     7,      15,     31,     63,     127,   255,
                               511,   1023,  2047,  4095,   8191,   16383,  32767,  65535};

// The decoder's bit position and input, held in locals while a routine runs and
// stored back into InflateStream before it returns.
struct BitInput {
    InflateStream* z;
    uint32_t buf;
    uint32_t count;
    uint8_t* in;
    int32_t avail;

    explicit BitInput(InflateStream* stream)
        : z(stream), buf(stream->bit_buf), count(stream->bit_count), in(stream->input_pos), avail(stream->input_count) {}

    void store() const {
        z->bit_buf = buf;
        z->bit_count = count;
        z->input_pos = in;
        z->input_count = avail;
    }

    // The stream's refill, with the input state handed over.
    __attribute__((noinline)) int refill() {
        z->input_pos = in;
        z->input_count = avail;
        int c = z->refill(z);
        in = z->input_pos;
        avail = z->input_count;
        return c;
    }

    // need(n), n <= 16: false when the member's data ends first.
    bool need(unsigned n) {
        while (count < n) {
            int c;
            if (--avail >= 0) {
                c = *in++;
            } else {
                c = refill();
                if (c < 0) return false;
            }
            buf |= (uint32_t)c << count;
            count += 8;
        }
        return true;
    }

    // Takes two bytes at once while the buffer holds them, so the common decode
    // step asks nothing of need(). Only this member's bytes are taken (the input is
    // limited to them), never a refill: reading ahead is harmless within them.
    void top_up() {
        if (count < 15 && avail >= 2) {
            buf |= (uint32_t)(in[0] | in[1] << 8) << count;
            in += 2;
            avail -= 2;
            count += 16;
        }
    }

    uint32_t peek(unsigned n) const { return buf & LOW_BITS[n]; }

    void drop(unsigned n) {
        buf >>= n;
        count -= n;
    }

    bool take(unsigned n, uint32_t* value) {
        if (!need(n)) return false;
        *value = peek(n);
        drop(n);
        return true;
    }
};

// Decodes one code through the root table and its sub-tables; false for an invalid
// code, a lookup in an empty set, or the end of the data.
inline bool decode_symbol(BitInput& s, const CodeEntry* table, unsigned root_bits, const CodeEntry** out) {
    if (!table || !s.need(root_bits)) return false;
    const CodeEntry* e = table + s.peek(root_bits);
    while (e->op > OP_LITERAL) {
        if (e->op == OP_INVALID) return false;
        s.drop(e->bits);
        unsigned k = e->op - OP_LITERAL;
        if (!s.need(k)) return false;
        e = e->next + s.peek(k);
    }
    s.drop(e->bits);
    *out = e;
    return true;
}

// Hands out the window's unflushed bytes up to its end, once pos has reached it.
void flush_window(InflateStream* z, uint32_t& pos) {
    z->flush(z, z->window + z->flush_from, WINDOW_SIZE - z->flush_from);
    z->flush_from = 0;
    pos = 0;
}

void put_byte(InflateStream* z, uint32_t& pos, uint8_t byte) {
    z->window[pos++] = byte;
    if (pos == WINDOW_SIZE) flush_window(z, pos);
}

// ---------------------------------------------------------------------------------
// The fast loop. It runs while a whole step fits: FAST_INPUT_BYTES readable bytes of
// the member for one refill of a 64-bit bit buffer (which then holds at least 56 bits,
// enough for a literal/length code with its extra bits and a distance code with its
// extra bits), and room in the window for the longest match before its end, so that
// no step checks for input or flushes. Bytes refilled but not used are given back to
// the input when it stops, so the careful steps carry on at the same place.

struct CodeTables {
    const CodeEntry* lit;
    unsigned lit_bits;
    const CodeEntry* dist;
    unsigned dist_bits;
};

// The root tables again as op, bits and value alone (the leading four bytes of each
// entry): four times denser, and indexed by a plain scaled load. A link's sub-table
// is still found through the full root entry.
struct PackedRoots {
    uint32_t lit[1u << LITERAL_ROOT_BITS];
    uint32_t dist[1u << DISTANCE_ROOT_BITS];
};

constexpr uint32_t MAX_MATCH = 258;
constexpr uint8_t MAX_EXTRA_BITS = 13;
constexpr int32_t FAST_INPUT_BYTES = 8;
constexpr uint32_t WORD = 8;
// A match, with the word a copy may run past it, or three literals stay below the end.
constexpr uint32_t FAST_OUTPUT_LIMIT = WINDOW_SIZE - MAX_MATCH - WORD;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit buffer is filled a word at a time");

uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);  // a little-endian host: the first byte is the lowest
    return v;
}

inline void copy_word(uint8_t* to, const uint8_t* from) {
    uint64_t v;
    memcpy(&v, from, WORD);
    memcpy(to, &v, WORD);
}

inline void copy_half_word(uint8_t* to, const uint8_t* from) {
    uint32_t v;
    memcpy(&v, from, WORD / 2);
    memcpy(to, &v, WORD / 2);
}

// Copies length bytes (at least 3) from at least a word behind: every word read was
// written before. The last word is placed to end with the match, so nothing behind
// the match is touched: there the window holds the oldest history.
inline void copy_words(uint8_t* to, const uint8_t* from, uint32_t length) {
    if (length >= WORD) {
        uint8_t* const end = to + length;
        const uint8_t* const from_end = from + length;
        do {
            copy_word(to, from);
            to += WORD;
            from += WORD;
        } while (end - to >= (ptrdiff_t)WORD);
        copy_word(end - WORD, from_end - WORD);
    } else if (length >= WORD / 2) {
        copy_half_word(to, from);
        copy_half_word(to + length - WORD / 2, from + length - WORD / 2);
    } else {
        for (uint32_t t = 0; t < length; t++) to[t] = from[t];
    }
}

// The matches the inline copy leaves: distances under a word, and sources that wrap
// from the window's start to its end.
__attribute__((noinline)) void copy_match_other(uint8_t* window, uint32_t pos, uint32_t distance,
                                                uint32_t length) {
    uint8_t* to = window + pos;
    if (distance > pos) {
        uint32_t source = pos + WINDOW_SIZE - distance;  // at or beyond pos: read before written
        uint32_t first = WINDOW_SIZE - source;
        if (first > length) first = length;
        memmove(to, window + source, first);
        to += first;
        length -= first;
        if (length == 0) return;
        if (distance >= WORD) {
            copy_words(to, to - distance, length);
            return;
        }
    }
    const uint8_t* from = to - distance;
    if (distance == 1) {
        memset(to, *from, length);
        return;
    }
    // A short distance repeats a pattern: once the first bytes are written byte by
    // byte, a multiple of the distance of at least a word reads the same pattern.
    uint32_t wide = distance;
    while (wide < WORD) wide += distance;
    uint32_t head = wide - distance;
    if (head > length) head = length;
    for (uint32_t t = 0; t < head; t++) to[t] = from[t];
    length -= head;
    if (length > 0) copy_words(to + head, to + head - wide, length);
}

// Copies whole words from at least a word behind, running up to a word past the
// match, and then puts back the word behind the match, which holds the oldest
// history: no branch on the length but the loop's.
inline void copy_words_guarded(uint8_t* to, const uint8_t* from, uint32_t length) {
    uint8_t* const end = to + length;
    uint64_t guard;
    memcpy(&guard, end, WORD);
    do {
        copy_word(to, from);
        to += WORD;
        from += WORD;
        __asm__("" : "+r"(to));  // no vectorising: the loop mostly runs once or twice
    } while (to < end);
    memcpy(end, &guard, WORD);
}

// A match that ends at least a word before the window does.
inline void copy_match_fast(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length) {
    if (__builtin_expect(distance <= pos && distance >= WORD, 1)) {
        copy_words_guarded(window + pos, window + pos - distance, length);
    } else {
        copy_match_other(window, pos, distance, length);
    }
}

enum FastResult { FAST_NEAR_END, FAST_END_OF_BLOCK, FAST_BAD_DATA };

// An entry's op, bits and value in one load (the fields lie in that order, lowest
// byte first).
struct EntryWord {
    uint32_t w;
    unsigned op() const { return w & 0xFF; }
    unsigned bits() const { return (w >> 8) & 0xFF; }
    uint32_t value() const { return w >> 16; }
};

inline EntryWord load_entry(const CodeEntry* e) {
    static_assert(offsetof(CodeEntry, op) == 0 && offsetof(CodeEntry, bits) == 1 && offsetof(CodeEntry, value) == 2,
                  "op, bits and value lead the entry");
    EntryWord x;
    memcpy(&x.w, e, sizeof x.w);
    return x;
}

// The bit buffer of the fast loop. Lookups may use bits above count: they are the
// stream's next bits, read already and read again at the next refill.
struct FastBits {
    uint64_t buf;
    unsigned count;
    const uint8_t* in;

    // Takes the whole bytes that fit below bit 64, without a branch: 56 bits or more.
    void refill() {
        buf |= load_le64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
    }
    uint32_t peek(unsigned n) const { return (uint32_t)buf & ((1u << n) - 1); }
    void drop(unsigned n) {
        buf >>= n;
        count -= n;
    }
    // Drops a code and takes the extra bits behind it; the two shifts do not wait
    // for each other.
    uint32_t take_after(unsigned code_bits, unsigned extra_bits) {
        uint32_t extra = (uint32_t)(buf >> code_bits) & ((1u << extra_bits) - 1);
        drop(code_bits + extra_bits);
        return extra;
    }
    // Follows the link of root entry x, which the low bits under mask chose, into the
    // sub-tables, dropping their bits; false for an invalid code.
    bool resolve(const CodeEntry* root, uint32_t mask, EntryWord& x) {
        if (__builtin_expect(x.op() <= OP_LITERAL, 1)) return true;
        const CodeEntry* e = root + ((uint32_t)buf & mask);
        do {
            if (x.op() == OP_INVALID) return false;
            drop(x.bits());
            e = e->next + peek(x.op() - OP_LITERAL);
            x = load_entry(e);
        } while (x.op() > OP_LITERAL);
        return true;
    }
};

__attribute__((always_inline)) inline FastResult fast_loop(BitInput& s, uint32_t& pos_ref, const CodeTables& t,
                                                           const PackedRoots& packed) {
    FastBits b{s.buf, s.count, s.in};
    const uint8_t* const start = s.in;
    const uint8_t* const in_end = s.in + s.avail;
    uint8_t* const window = s.z->window;
    const uint32_t* const lit = packed.lit;
    const uint32_t* const dist = packed.dist;
    const CodeEntry* const lit_root = t.lit;  // locals: the window's byte stores could alias t
    const CodeEntry* const dist_root = t.dist;
    const uint32_t lit_mask = LOW_BITS[t.lit_bits];
    const uint32_t dist_mask = LOW_BITS[t.dist_bits];
    uint32_t pos = pos_ref;
    FastResult result = FAST_NEAR_END;
    b.refill();
    EntryWord x{lit[(uint32_t)b.buf & lit_mask]};
    for (;;) {
        if (!b.resolve(lit_root, lit_mask, x)) {
            result = FAST_BAD_DATA;
            break;
        }
        b.drop(x.bits());
        if (x.op() == OP_LITERAL) {
            // Up to three literals per refill (at most 15 bits each); each next entry
            // is loaded before the window is written.
            EntryWord next{lit[(uint32_t)b.buf & lit_mask]};
            window[pos++] = (uint8_t)x.value();
            x = next;
            if (x.op() == OP_LITERAL) {
                b.drop(x.bits());
                next.w = lit[(uint32_t)b.buf & lit_mask];
                window[pos++] = (uint8_t)x.value();
                x = next;
                if (x.op() == OP_LITERAL) {
                    b.drop(x.bits());
                    next.w = lit[(uint32_t)b.buf & lit_mask];
                    window[pos++] = (uint8_t)x.value();
                    x = next;
                }
            }
        } else if (x.op() == OP_END_OF_BLOCK) {
            result = FAST_END_OF_BLOCK;
            break;
        } else {
            uint32_t length = x.value() + b.peek(x.op());
            b.drop(x.op());
            x.w = dist[(uint32_t)b.buf & dist_mask];
            if (!b.resolve(dist_root, dist_mask, x) || x.op() > MAX_EXTRA_BITS) {
                result = FAST_BAD_DATA;
                break;
            }
            uint32_t distance = x.value() + b.take_after(x.bits(), x.op());
            x.w = lit[(uint32_t)b.buf & lit_mask];
            copy_match_fast(window, pos, distance, length);
            pos += length;
        }
        if (in_end - b.in < FAST_INPUT_BYTES || pos >= FAST_OUTPUT_LIMIT) break;
        b.refill();
    }
    // Give back the whole bytes not used, as far as this loop took them; what is held
    // then fits the 32-bit buffer of the careful steps.
    unsigned unused = b.count >> 3;
    if (unused > (unsigned)(b.in - start)) unused = (unsigned)(b.in - start);
    b.in -= unused;
    b.count -= unused * 8;
    s.buf = (uint32_t)(b.buf & ((uint64_t(1) << b.count) - 1));
    s.count = b.count;
    s.in = const_cast<uint8_t*>(b.in);
    s.avail = (int32_t)(in_end - b.in);
    pos_ref = pos;
    return result;
}

__attribute__((noinline)) FastResult fast_loop_baseline(BitInput& s, uint32_t& pos, const CodeTables& t,
                                                        const PackedRoots& packed) {
    return fast_loop(s, pos, t, packed);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop for processors with BMI2, whose shifts by a register count are one
// simple step: the loop shifts by code lengths all the time.
__attribute__((noinline, target("bmi,bmi2"))) FastResult fast_loop_bmi2(BitInput& s, uint32_t& pos,
                                                                        const CodeTables& t,
                                                                        const PackedRoots& packed) {
    return fast_loop(s, pos, t, packed);
}
#endif

FastResult decode_fast(BitInput& s, uint32_t& pos, const CodeTables& t, const PackedRoots& packed) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_bit_manipulation()) return fast_loop_bmi2(s, pos, t, packed);
#endif
    return fast_loop_baseline(s, pos, t, packed);
}

void pack_root(const CodeEntry* root, unsigned bits, uint32_t* packed) {
    for (uint32_t i = 0; i < (1u << bits); i++) packed[i] = load_entry(root + i).w;
}

// Copies length bytes from distance back in the window, in runs that stay inside it.
void copy_match(InflateStream* z, uint32_t& pos, uint32_t source, uint32_t length) {
    uint8_t* window = z->window;
    while (length > 0) {
        source &= WINDOW_MASK;
        uint32_t run = WINDOW_SIZE - (source > pos ? source : pos);
        if (run > length) run = length;
        length -= run;
        if (pos - source >= run) {
            memmove(window + pos, window + source, run);  // does not read its own output
        } else {
            // The copy overlaps its own output: a short distance repeats the bytes
            // just written, so go forward one byte at a time.
            uint8_t* to = window + pos;
            const uint8_t* from = window + source;
            for (uint32_t t = 0; t < run; t++) to[t] = from[t];
        }
        source += run;
        pos += run;
        if (pos == WINDOW_SIZE) flush_window(z, pos);
    }
}

// One careful step: a literal, the end of the block or a match, with every input byte
// fetched only when needed and the window flushed the moment it fills.
enum StepResult { STEP_MORE, STEP_END_OF_BLOCK, STEP_BAD_DATA };

StepResult decode_step(BitInput& s, uint32_t& pos, const CodeTables& t) {
    const CodeEntry* e;
    s.top_up();
    if (!decode_symbol(s, t.lit, t.lit_bits, &e)) return STEP_BAD_DATA;
    if (e->op == OP_LITERAL) {
        put_byte(s.z, pos, (uint8_t)e->value);
        return STEP_MORE;
    }
    if (e->op == OP_END_OF_BLOCK) return STEP_END_OF_BLOCK;
    uint32_t extra;
    if (!s.take(e->op, &extra)) return STEP_BAD_DATA;
    uint32_t length = e->value + extra;
    s.top_up();
    if (!decode_symbol(s, t.dist, t.dist_bits, &e) || e->op > MAX_EXTRA_BITS || !s.take(e->op, &extra))
        return STEP_BAD_DATA;
    copy_match(s.z, pos, pos - e->value - extra, length);
    return STEP_MORE;
}

// Decodes literals and matches until the end-of-block code: the fast loop while the
// input and the window have room for whole steps, careful steps near their ends.
int decode_codes(InflateStream* z, const CodeEntry* lit, unsigned lit_bits, const CodeEntry* dist,
                 unsigned dist_bits) {
    const CodeTables t{lit, lit_bits, dist, dist_bits};
    BitInput s(z);
    uint32_t pos = z->window_pos;
    int result = INFLATE_BAD_DATA;
    // A block without distance codes (literals only) takes the careful steps.
    const bool fast = lit && dist && lit_bits <= LITERAL_ROOT_BITS && dist_bits <= DISTANCE_ROOT_BITS;
    PackedRoots packed;
    if (fast) {
        pack_root(lit, lit_bits, packed.lit);
        pack_root(dist, dist_bits, packed.dist);
    }
    for (;;) {
        if (fast && s.avail >= FAST_INPUT_BYTES && pos < FAST_OUTPUT_LIMIT) {
            FastResult r = decode_fast(s, pos, t, packed);
            if (r == FAST_END_OF_BLOCK) {
                result = INFLATE_OK;
                break;
            }
            if (r == FAST_BAD_DATA) break;
        }
        StepResult r = decode_step(s, pos, t);
        if (r == STEP_MORE) continue;
        if (r == STEP_END_OF_BLOCK) result = INFLATE_OK;
        break;
    }
    s.store();
    z->window_pos = pos;
    return result;
}

// A stored block: LEN, its complement NLEN, then LEN bytes as they are.
int decode_stored_block(InflateStream* z) {
    BitInput s(z);
    s.drop(s.count & 7);
    uint32_t length, complement;
    if (!s.take(16, &length) || !s.take(16, &complement)) return INFLATE_BAD_DATA;
    if (complement != (~length & 0xFFFF)) return INFLATE_BAD_DATA;
    uint32_t pos = z->window_pos;
    while (length > 0) {
        if (s.count >= 8) {
            put_byte(z, pos, (uint8_t)s.buf);
            s.drop(8);
            length--;
        } else if (s.avail > 0) {
            // Byte-aligned with nothing held: move straight from the input buffer.
            uint32_t n = length;
            if (n > (uint32_t)s.avail) n = (uint32_t)s.avail;
            if (n > WINDOW_SIZE - pos) n = WINDOW_SIZE - pos;
            memcpy(z->window + pos, s.in, n);
            s.in += n;
            s.avail -= (int32_t)n;
            pos += n;
            length -= n;
            if (pos == WINDOW_SIZE) flush_window(z, pos);
        } else if (!s.need(8)) {
            s.store();
            return INFLATE_BAD_DATA;
        }
    }
    s.store();
    z->window_pos = pos;
    return INFLATE_OK;
}

// The fixed codes are built at the first fixed block of a run and kept.
int build_fixed_tables(InflateStream* z) {
    unsigned lengths[FIXED_LITERAL_CODES];
    unsigned n = 0;
    for (; n < 144; n++) lengths[n] = 8;
    for (; n < 256; n++) lengths[n] = 9;
    for (; n < 280; n++) lengths[n] = 7;
    for (; n < FIXED_LITERAL_CODES; n++) lengths[n] = 8;
    z->fixed_lit_bits = FIXED_LITERAL_ROOT_BITS;
    int r = build_code_table(lengths, FIXED_LITERAL_CODES, PLAIN_LITERALS, LENGTH_BASE, LENGTH_EXTRA,
                             &z->fixed_lit_table, &z->fixed_lit_bits);
    if (r != 0) {
        free_code_table(z->fixed_lit_table);
        z->fixed_lit_table = nullptr;
        return r;
    }
    for (n = 0; n < MAX_DISTANCE_CODES; n++) lengths[n] = 5;
    z->fixed_dist_bits = FIXED_DISTANCE_ROOT_BITS;
    // Incomplete by design: the codes 30 and 31 have no symbol and decode as invalid.
    r = build_code_table(lengths, MAX_DISTANCE_CODES, 0, DISTANCE_BASE, DISTANCE_EXTRA, &z->fixed_dist_table,
                         &z->fixed_dist_bits);
    if (r > INFLATE_BAD_DATA) {
        free_code_table(z->fixed_lit_table);
        z->fixed_lit_table = nullptr;
        z->fixed_dist_table = nullptr;
        return r;
    }
    return INFLATE_OK;
}

int decode_fixed_block(InflateStream* z) {
    if (!z->fixed_lit_table) {
        int r = build_fixed_tables(z);
        if (r != 0) return r;
    }
    return decode_codes(z, z->fixed_lit_table, z->fixed_lit_bits, z->fixed_dist_table, z->fixed_dist_bits) == 0
               ? INFLATE_OK
               : INFLATE_BAD_DATA;
}

// Reads the code-length code's lengths and builds its table.
int read_code_length_code(BitInput& s, unsigned count, CodeEntry** table, unsigned* bits) {
    unsigned lengths[CODE_LENGTH_CODES] = {};
    for (unsigned i = 0; i < count; i++) {
        uint32_t length;
        if (!s.take(3, &length)) return INFLATE_BAD_DATA;
        lengths[CODE_LENGTH_ORDER[i]] = length;
    }
    *bits = CODE_LENGTH_ROOT_BITS;
    int r = build_code_table(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr, table, bits);
    if (r != 0 || !*table) {
        free_code_table(*table);
        *table = nullptr;
        return r != 0 ? r : INFLATE_BAD_DATA;
    }
    return INFLATE_OK;
}

// Reads n literal/length and distance code lengths through the code-length code:
// 0..15 a length, 16 repeats the previous length 3..6 times, 17 and 18 give runs of
// 3..10 and 11..138 zeros. Runs may cross from the one list into the other.
bool read_code_lengths(BitInput& s, const CodeEntry* table, unsigned bits, unsigned* lengths, unsigned n) {
    unsigned filled = 0;
    unsigned previous = 0;
    while (filled < n) {
        if (!s.need(bits)) return false;
        const CodeEntry* e = table + s.peek(bits);
        if (e->op != OP_LITERAL) return false;  // the table has no sub-tables
        s.drop(e->bits);
        unsigned symbol = e->value;
        if (symbol < 16) {
            lengths[filled++] = previous = symbol;
            continue;
        }
        uint32_t repeat;
        unsigned value = 0;
        if (symbol == 16) {
            if (!s.take(2, &repeat)) return false;
            repeat += 3;
            value = previous;
        } else if (symbol == 17) {
            if (!s.take(3, &repeat)) return false;
            repeat += 3;
        } else {
            if (!s.take(7, &repeat)) return false;
            repeat += 11;
        }
        if (repeat > n - filled) return false;
        previous = value;
        while (repeat--) lengths[filled++] = value;
    }
    return true;
}

// Builds both tables of a dynamic block from its lengths; on failure neither is kept.
int build_dynamic_tables(const unsigned* lengths, unsigned literals, unsigned distances, CodeEntry** lit,
                         unsigned* lit_bits, CodeEntry** dist, unsigned* dist_bits) {
    *lit_bits = LITERAL_ROOT_BITS;
    int r = build_code_table(lengths, literals, PLAIN_LITERALS, LENGTH_BASE, LENGTH_EXTRA, lit, lit_bits);
    if (r != 0) {
        free_code_table(*lit);
        return r;
    }
    *dist_bits = DISTANCE_ROOT_BITS;
    r = build_code_table(lengths + literals, distances, 0, DISTANCE_BASE, DISTANCE_EXTRA, dist, dist_bits);
    if (r != 0) {
        free_code_table(*dist);
        free_code_table(*lit);
    }
    return r;
}

int decode_dynamic_block(InflateStream* z) {
    BitInput s(z);
    uint32_t hlit, hdist, hclen;
    if (!s.take(5, &hlit) || !s.take(5, &hdist) || !s.take(4, &hclen)) return INFLATE_BAD_DATA;
    unsigned literals = hlit + 257, distances = hdist + 1;
    if (literals > MAX_LITERAL_CODES || distances > MAX_DISTANCE_CODES) return INFLATE_BAD_DATA;

    CodeEntry* table = nullptr;
    unsigned bits;
    int r = read_code_length_code(s, hclen + 4, &table, &bits);
    if (r != 0) return r;
    unsigned lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    bool read = read_code_lengths(s, table, bits, lengths, literals + distances);
    free_code_table(table);
    if (!read) return INFLATE_BAD_DATA;
    s.store();

    CodeEntry *lit = nullptr, *dist = nullptr;
    unsigned lit_bits, dist_bits;
    r = build_dynamic_tables(lengths, literals, distances, &lit, &lit_bits, &dist, &dist_bits);
    if (r != 0) return r;
    r = decode_codes(z, lit, lit_bits, dist, dist_bits);
    free_code_table(lit);
    free_code_table(dist);
    return r == 0 ? INFLATE_OK : INFLATE_BAD_DATA;
}

// One block: the last-block bit, the type, then the block's own decoder.
int decode_block(InflateStream* z, bool* last) {
    BitInput s(z);
    uint32_t final_bit, type;
    if (!s.take(1, &final_bit) || !s.take(2, &type)) return INFLATE_BAD_DATA;
    *last = final_bit != 0;
    s.store();
    switch (type) {
        case 0:
            return decode_stored_block(z);
        case 1:
            return decode_fixed_block(z);
        case 2:
            return decode_dynamic_block(z);
        default:
            return INFLATE_BAD_BLOCK;
    }
}

}  // namespace

int inflate_continue(InflateStream* z) {
    z->flush_from = z->window_pos;
    z->bit_buf = 0;
    z->bit_count = 0;
    bool last = false;
    while (!last) {
        int r = decode_block(z, &last);
        if (r != 0) return r;
    }
    z->flush(z, z->window + z->flush_from, z->window_pos - z->flush_from);
    z->flush_from = z->window_pos;
    return INFLATE_OK;
}

int inflate_stream(InflateStream* z) {
    z->window_pos = 0;
    return inflate_continue(z);
}

void free_fixed_tables(InflateStream* z) {
    if (!z->fixed_lit_table) return;
    free_code_table(z->fixed_dist_table);
    free_code_table(z->fixed_lit_table);
    z->fixed_dist_table = nullptr;
    z->fixed_lit_table = nullptr;
}

// ---------------------------------------------------------------------------------
// Lookup tables.
//
// Codes are assigned in canonical order (by length, then symbol). A code longer than
// the root goes to a sub-table reached through a link entry; each table is as small
// as the codes under its prefix allow, and never straddles the end of the end-of-
// block code. Slots that no code fills (an incomplete set) decode as invalid.

namespace {

struct CodeCounts {
    unsigned count[MAX_CODE_BITS + 1];
    unsigned min, max;
    unsigned dummies;  // slots at the longest length that no code fills
};

// Counts the lengths and checks them. 0 valid (possibly incomplete), 1 a length
// beyond 16, 2 over-subscribed; count[0] == n means no codes at all.
int count_lengths(const unsigned* lengths, unsigned n, CodeCounts* c) {
    memset(c, 0, sizeof *c);
    for (unsigned i = 0; i < n; i++) {
        if (lengths[i] > MAX_CODE_BITS) return INFLATE_BAD_DATA;
        c->count[lengths[i]]++;
    }
    if (c->count[0] == n) return INFLATE_OK;
    c->min = 1;
    while (c->count[c->min] == 0) c->min++;
    c->max = MAX_CODE_BITS;
    while (c->count[c->max] == 0) c->max--;
    int32_t left = 1 << c->min;
    for (unsigned len = c->min; len < c->max; len++) {
        left -= (int32_t)c->count[len];
        if (left < 0) return INFLATE_BAD_BLOCK;
        left *= 2;
    }
    left -= (int32_t)c->count[c->max];
    if (left < 0) return INFLATE_BAD_BLOCK;
    c->dummies = (unsigned)left;
    c->count[c->max] += c->dummies;
    return INFLATE_OK;
}

// The symbols with a code, in canonical order; returns how many. One pass: each
// length's symbols start where the shorter lengths' end.
unsigned sort_symbols(const unsigned* lengths, unsigned n, const CodeCounts& c, uint16_t* sorted) {
    unsigned start[MAX_CODE_BITS + 2] = {};
    for (unsigned len = c.min; len <= c.max; len++) {
        unsigned real = len == c.max ? c.count[len] - c.dummies : c.count[len];
        start[len + 1] = start[len] + real;
    }
    for (unsigned sym = 0; sym < n; sym++) {
        if (lengths[sym] != 0) sorted[start[lengths[sym]]++] = (uint16_t)sym;
    }
    return start[c.max];
}

CodeEntry* allocate_table(unsigned bits) {
    unsigned size = 1u << bits;
    CodeEntry* q = static_cast<CodeEntry*>(malloc((size + 1) * sizeof(CodeEntry)));
    if (!q) return nullptr;
    q[0] = CodeEntry{0, 0, 0, nullptr};
    for (unsigned i = 1; i <= size; i++) q[i] = CodeEntry{OP_INVALID, 0, 0, nullptr};
    return q + 1;
}

// The entry that decodes symbol number p of the sorted list (p beyond the real
// symbols: a dummy filling an incomplete set).
CodeEntry entry_for(unsigned p, unsigned real, const uint16_t* sorted, unsigned plain, const uint16_t* base,
                    const uint8_t* extra, unsigned bits) {
    CodeEntry e{OP_INVALID, (uint8_t)bits, 0, nullptr};
    if (p >= real) return e;
    unsigned sym = sorted[p];
    if (sym < plain) {
        e.op = sym < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
        e.value = (uint16_t)sym;
    } else {
        e.op = extra[sym - plain];
        e.value = base[sym - plain];
    }
    return e;
}

// The size of a new table at prefix bits w for a code of length k, with a codes of
// that length left to place: grow it while the codes under it fill it, up to limit.
unsigned table_bits(const CodeCounts& c, unsigned w, unsigned k, unsigned a, unsigned limit, unsigned eob) {
    unsigned j = k - w;
    if ((1u << j) > a) {
        unsigned free_slots = (1u << j) - a;
        while (++j < limit) {
            free_slots *= 2;
            if (free_slots <= c.count[w + j]) break;
            free_slots -= c.count[w + j];
        }
    }
    if (w < eob && eob < w + j) j = eob - w;  // the end-of-block code ends at the table's edge
    return j;
}

// Next k-bit code in bit-reversed order.
uint32_t next_reversed_code(uint32_t i, unsigned k) {
    uint32_t b = 1u << (k - 1);
    while (i & b) {
        i ^= b;
        b >>= 1;
    }
    return i ^ b;
}

}  // namespace

int build_code_table(const unsigned* lengths, unsigned n, unsigned plain, const uint16_t* base,
                     const uint8_t* extra, CodeEntry** root, unsigned* root_bits) {
    *root = nullptr;
    if (n > MAX_CODES) return INFLATE_BAD_DATA;
    CodeCounts c;
    int r = count_lengths(lengths, n, &c);
    if (r != 0) return r;
    if (c.count[0] == n) {
        *root_bits = 0;
        return INFLATE_OK;
    }
    const unsigned eob = n > 256 ? lengths[256] : 16;
    unsigned m = *root_bits;
    if (m < c.min) m = c.min;
    if (m > c.max) m = c.max;
    uint16_t sorted[MAX_CODES];
    const unsigned real = sort_symbols(lengths, n, c, sorted);

    CodeEntry* table[MAX_CODE_BITS + 1];  // the current path of tables, root first
    unsigned size[MAX_CODE_BITS + 1];     // their bits
    uint32_t saved[MAX_CODE_BITS + 1];    // low w bits of the code when each was made
    CodeEntry* last = nullptr;
    int h = -1;
    unsigned w = 0, current = 0;
    uint32_t i = 0;
    unsigned p = 0;
    for (unsigned k = c.min; k <= c.max; k++) {
        for (unsigned a = c.count[k]; a > 0; a--) {
            while (k > w + current) {
                w += current;
                unsigned limit = c.max - w < m ? c.max - w : m;
                unsigned j = table_bits(c, w, k, a, limit, eob);
                CodeEntry* t = allocate_table(j);
                if (!t) {
                    free_code_table(*root);
                    *root = nullptr;
                    return 3;
                }
                if (last) last[-1].next = t; else *root = t;
                last = t;
                h++;
                table[h] = t;
                size[h] = j;
                saved[h] = i & ((1u << w) - 1);
                if (h > 0) {
                    unsigned parent = size[h - 1];
                    table[h - 1][saved[h] >> (w - parent)] = CodeEntry{(uint8_t)(OP_LITERAL + j), (uint8_t)parent, 0, t};
                }
                current = j;
            }
            CodeEntry e = entry_for(p++, real, sorted, plain, base, extra, k - w);
            for (uint32_t idx = i >> w; idx < (1u << current); idx += 1u << (k - w)) table[h][idx] = e;
            i = next_reversed_code(i, k);
            while ((i & ((1u << w) - 1)) != saved[h]) {
                h--;
                w -= size[h];
                current = size[h];
            }
        }
    }
    *root_bits = size[0];
    return c.dummies > 0 && c.max > 1 ? INFLATE_BAD_DATA : INFLATE_OK;
}

void free_code_table(CodeEntry* root) {
    while (root) {
        CodeEntry* next = root[-1].next;
        free(root - 1);
        root = next;
    }
}
