// Inflate: decodes a Deflate stream (RFC 1951, 32 KiB window) into the window, handing
// each piece up to the window's end and the final remainder to the stream's flush.
//
// Format notes:
// - Bits are taken least significant first; Huffman codes arrive most significant bit
//   first, so the tables are indexed by the bit-reversed code (inflate_tables.h).
// - The careful steps take input a byte at a time and only when the bits held cannot
//   tell the next code yet: the decoder must not ask for a byte behind the stream's
//   last one, since the input is limited to the stream (a zip member, an MSZIP block)
//   and a read past it is the end of the data. The fast loop reads ahead within the
//   bytes the input holds (all of them the stream's) and gives back what it did not use.
// - A distance reaches into the window modulo 32768. Until the window has filled once
//   (window_filled), one reaching before the stream's first byte is invalid: the bytes
//   there are another stream's.
//
// - The output is bounded: a stream that would hand out more than its room stops at
//   the bound (INFLATE_FULL), so its owner need not cut its input to stop it.
//
// Results (one table for every routine here): inflate.h's INFLATE_ codes.
#include <stddef.h>
#include <string.h>

#include "inflate/cpu_features.h"
#include "inflate/inflate.h"
#include "inflate/inflate_tables.h"

namespace {

constexpr unsigned MAX_LITERAL_CODES = 286;
constexpr unsigned MAX_DISTANCE_CODES = 30;
constexpr unsigned CODE_LENGTH_CODES = 19;
constexpr unsigned FIXED_LITERAL_CODES = 288;
constexpr unsigned FIXED_DISTANCE_CODES = 32;
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

// Length codes 257..285 and distance codes 0..29: bases and extra bits.
const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the code-length code's lengths.
const uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline uint32_t low_bits(unsigned n) { return (1u << n) - 1; }

// An entry's code length at its level, and the bits of the stream it needs held
// before it can be told from the others: a link needs the root bits.
inline unsigned code_bits(uint32_t e) { return (e >> 8) & 15; }
inline unsigned bits_to_tell(uint32_t e) { return e & ENTRY_SUBTABLE ? e & 0xFF : code_bits(e); }
inline unsigned extra_bits(uint32_t e) { return (e & 0xFF) - code_bits(e); }

// The decoder's bit position and input, held in locals while a routine runs and
// stored back into InflateStream before it returns.
struct BitInput {
    InflateStream* z;
    uint32_t buf;  // bits above count are zero
    uint32_t count;
    const uint8_t* in;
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

    // need(n), n <= 16: false when the stream's data ends first.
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
    // step asks nothing of need(). Only this stream's bytes are taken (the input is
    // limited to them), never a refill: reading ahead is harmless within them.
    void top_up() {
        if (count < 15 && avail >= 2) {
            buf |= (uint32_t)(in[0] | in[1] << 8) << count;
            in += 2;
            avail -= 2;
            count += 16;
        }
    }

    uint32_t peek(unsigned n) const { return buf & low_bits(n); }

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

    // The entry of the next code at one level of a table, once enough bits are held
    // to tell it (false: the data ended first).
    bool lookup(const uint32_t* table, unsigned bits, uint32_t* entry) {
        for (;;) {
            uint32_t e = table[peek(bits)];
            if (bits_to_tell(e) <= count) {
                *entry = e;
                return true;
            }
            if (!need(count + 1)) return false;
        }
    }
};

// Decodes one code, dropping its bits (not its extra bits); false at the end of the
// data. An invalid code comes back as an EXCEPTIONAL entry.
bool decode_symbol(BitInput& s, const uint32_t* table, unsigned root_bits, uint32_t* out) {
    uint32_t e;
    if (!s.lookup(table, root_bits, &e)) return false;
    if (e & ENTRY_SUBTABLE) {
        s.drop(e & 0xFF);
        if (!s.lookup(table + (e >> 16), code_bits(e), &e)) return false;
    }
    s.drop(code_bits(e));
    *out = e;
    return true;
}

// Hands length bytes at from to the owner, as far as the output's room allows: false
// when they did not all fit, and the decoder stops.
bool hand_out(InflateStream* z, const uint8_t* from, uint32_t length) {
    const bool fits = length <= z->output_room;
    if (!fits) length = (uint32_t)z->output_room;
    z->output_room -= length;
    z->flush(z, from, length);
    return fits;
}

// Hands out the window's unflushed bytes up to its end, once pos has reached it; false
// at the output's bound.
bool flush_window(InflateStream* z, uint32_t& pos) {
    const bool fits = hand_out(z, z->window + z->flush_from, WINDOW_SIZE - z->flush_from);
    z->flush_from = 0;
    z->window_filled = 1;
    pos = 0;
    return fits;
}

// Once the fast loop has gone on past the window's end into the slack behind it:
// hands out the window's unflushed bytes up to its end, as flush_window would have,
// and moves what stands beyond it to the window's start, where it belongs.
__attribute__((noinline)) bool wrap_window(InflateStream* z, uint32_t& pos) {
    const uint32_t beyond = pos - WINDOW_SIZE;
    const bool fits = flush_window(z, pos);
    memcpy(z->window, z->window + WINDOW_SIZE, beyond);
    pos = beyond;
    return fits;
}

bool put_byte(InflateStream* z, uint32_t& pos, uint8_t byte) {
    z->window[pos++] = byte;
    return pos != WINDOW_SIZE || flush_window(z, pos);
}

// ---------------------------------------------------------------------------------
// The fast loop. It runs while a whole step fits: FAST_INPUT_BYTES readable bytes of
// the stream for two refills of a 64-bit bit buffer (each leaves at least 56 bits),
// and a start inside the window, so that no step checks for input or flushes. A step
// may end in the slack behind the window: what it wrote there is moved to the
// window's start once the loop stops (wrap_window). Bytes refilled but not used are
// given back to the input when it stops, so the careful steps carry on at the same
// place.
//
// Bit budget of a step, which begins refilled (56 bits or more) with its first entry
// looked up: up to two literals of the root table (11 bits each) and a length (11
// root bits, 4 more in a sub-table and 5 extra) leave 14, enough to look up a
// distance's root entry (8); the buffer is refilled before the distance unless it
// holds the distance (8 root bits and 13 extra, or 15 and 13 through a sub-table) and
// the next literal/length lookup (11). Three literals in a row (33 bits) end a step.
// Each step ends by looking up the next step's first entry and then refilling, so
// the refill's latency overlaps the match's copy.

constexpr uint32_t MAX_MATCH = 258;
constexpr int32_t FAST_INPUT_BYTES = 16;
constexpr uint32_t WORD = 8;
// A step that starts inside the window ends inside its slack: two literals and a
// match, with the words a copy may run past it.
constexpr unsigned GUARD_WORDS = 4;
static_assert(INFLATE_WINDOW_SLACK >= 2 + MAX_MATCH + GUARD_WORDS * WORD, "the slack holds a step");
constexpr unsigned DISTANCE_STEP_BITS = DISTANCE_ROOT_BITS + 13 + LITLEN_ROOT_BITS;
constexpr unsigned LONG_DISTANCE_STEP_BITS = 15 + 13 + LITLEN_ROOT_BITS;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit buffer is filled a word at a time");

inline uint64_t load_le64(const uint8_t* p) {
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

// Copies whole words from at least a word behind (or from anywhere ahead: every word
// is read before it is written), four of them whatever the length and then as many as
// the match needs, running up to four words past the match; then puts back the four
// words behind the match, which hold the oldest history. Most matches take no branch
// on their length. A source ahead of the match is read up to four words past its end,
// within the window's slack.
inline void copy_words_guarded(uint8_t* to, const uint8_t* from, uint32_t length) {
    uint8_t* const end = to + length;
    uint64_t guard0, guard1, guard2, guard3;
    memcpy(&guard0, end, WORD);
    memcpy(&guard1, end + WORD, WORD);
    memcpy(&guard2, end + 2 * WORD, WORD);
    memcpy(&guard3, end + 3 * WORD, WORD);
    copy_word(to, from);
    copy_word(to + WORD, from + WORD);
    copy_word(to + 2 * WORD, from + 2 * WORD);
    copy_word(to + 3 * WORD, from + 3 * WORD);
    to += GUARD_WORDS * WORD;
    from += GUARD_WORDS * WORD;
    while (to < end) {
        copy_word(to, from);
        to += WORD;
        from += WORD;
        __asm__("" : "+r"(to));  // no vectorising: the loop mostly runs once or twice
    }
    memcpy(end, &guard0, WORD);
    memcpy(end + WORD, &guard1, WORD);
    memcpy(end + 2 * WORD, &guard2, WORD);
    memcpy(end + 3 * WORD, &guard3, WORD);
}

enum FastResult { FAST_NEAR_END, FAST_END_OF_BLOCK, FAST_BAD_DATA };

// The low bits of x under an entry's low byte (at most 28): one step with BMI2.
inline uint64_t entry_low_bits(uint64_t x, uint32_t e) { return x & ((uint64_t(1) << (uint8_t)e) - 1); }

__attribute__((always_inline)) inline FastResult fast_loop(BitInput& s, uint32_t& pos_ref) {
    // One base for the window and both tables, which lie in the stream at fixed
    // offsets from it.
    InflateStream* const z = s.z;
    // The bit buffer: bits above the count are the stream's next bits, read already
    // and read again at the next refill, so lookups may use them. The count's low
    // byte is exact; whole entries are subtracted from it (their low byte is the bits
    // they drop), so its upper bytes hold garbage.
    uint64_t buf = s.buf;
    uint32_t left = s.count;
    const uint8_t* in = s.in;
    const uint8_t* const start = in;
    const uint8_t* const in_end = in + s.avail;
    const uint8_t* const in_limit = in_end - FAST_INPUT_BYTES;
    uint8_t* out = z->window + pos_ref;
    uint8_t* const out_limit = z->window + WINDOW_SIZE;
    constexpr uint64_t LIT_MASK = (1u << LITLEN_ROOT_BITS) - 1;
    constexpr uint64_t DIST_MASK = (1u << DISTANCE_ROOT_BITS) - 1;
    FastResult result = FAST_NEAR_END;
    // How far back before the window's position a distance may reach, and what a
    // source that goes back past the window's start wraps by: the loop never flushes,
    // so both hold until it stops.
    const uint32_t history = z->window_filled ? WINDOW_SIZE : 0;
    const uintptr_t wrap = z->window_filled ? WINDOW_SIZE : 2 * WINDOW_SIZE;
    const uintptr_t window_end = (uintptr_t)(z->window + WINDOW_SIZE);

    // Takes the whole bytes that fit below bit 64, without a branch: 56 bits or more.
#define REFILL()                                     \
    do {                                             \
        buf |= load_le64(in) << (uint8_t)left;       \
        in += 7 - ((left >> 3) & 7);                 \
        left |= 56;                                  \
    } while (0)
    // Drops entry e's bits, keeping the buffer as it was for e's extra bits.
#define CONSUME(e)               \
    do {                         \
        saved = buf;             \
        buf >>= (uint8_t)(e);    \
        left -= (e);             \
    } while (0)

    REFILL();
    uint32_t e = z->litlen_table[buf & LIT_MASK];
    do {
        // Here the buffer is refilled and e is the next code's entry, looked up.
        uint64_t saved;
        CONSUME(e);
        if ((int32_t)e < 0) {  // a literal; up to two more follow in this step
            uint32_t literal = e >> 16;
            e = z->litlen_table[buf & LIT_MASK];
            CONSUME(e);
            *out++ = (uint8_t)literal;
            if ((int32_t)e < 0) {
                literal = e >> 16;
                e = z->litlen_table[buf & LIT_MASK];
                CONSUME(e);
                *out++ = (uint8_t)literal;
                if ((int32_t)e < 0) {
                    literal = e >> 16;
                    e = z->litlen_table[buf & LIT_MASK];  // not consumed: the next step begins with it
                    REFILL();
                    *out++ = (uint8_t)literal;
                    continue;
                }
            }
        }
        if (__builtin_expect(e & ENTRY_EXCEPTIONAL, 0)) {
            if (e & ENTRY_END_OF_BLOCK) {
                result = FAST_END_OF_BLOCK;
                break;
            }
            if (!(e & ENTRY_SUBTABLE)) {
                result = FAST_BAD_DATA;
                break;
            }
            e = z->litlen_table[(e >> 16) + entry_low_bits(buf, (e >> 8) & 0x3F)];
            CONSUME(e);
            if ((int32_t)e < 0) {
                const uint32_t literal = e >> 16;
                e = z->litlen_table[buf & LIT_MASK];
                REFILL();
                *out++ = (uint8_t)literal;
                continue;
            }
            if (e & ENTRY_EXCEPTIONAL) {
                result = e & ENTRY_END_OF_BLOCK ? FAST_END_OF_BLOCK : FAST_BAD_DATA;
                break;
            }
        }
        const uint32_t length = (e >> 16) + (uint32_t)(entry_low_bits(saved, e) >> (uint8_t)(e >> 8));

        // The distance's entry is looked up before the refill it may need.
        e = z->distance_table[buf & DIST_MASK];
        if (__builtin_expect(e & ENTRY_EXCEPTIONAL, 0)) {
            if (!(e & ENTRY_SUBTABLE)) {
                result = FAST_BAD_DATA;
                break;
            }
            if ((uint8_t)left < LONG_DISTANCE_STEP_BITS) REFILL();
            buf >>= (uint8_t)e;
            left -= e;
            e = z->distance_table[(e >> 16) + entry_low_bits(buf, (e >> 8) & 0x3F)];
            if (e & ENTRY_EXCEPTIONAL) {
                result = FAST_BAD_DATA;
                break;
            }
        } else if ((uint8_t)left < DISTANCE_STEP_BITS) {
            REFILL();
        }
        CONSUME(e);
        const uint32_t distance = (e >> 16) + (uint32_t)(entry_low_bits(saved, e) >> (uint8_t)(e >> 8));
        e = z->litlen_table[buf & LIT_MASK];
        REFILL();

        // The source, reached modulo the window: beyond pos when the distance goes
        // back past the window's start. Copied a word at a time unless it is under a
        // word behind or runs past the window's end; a source beyond pos is read
        // ahead of every byte written. Until the window has filled, a source before
        // the stream's start is sent past the window's end, so that only the copy
        // that is not the common one needs to refuse it.
        const uint32_t pos = (uint32_t)(out - z->window);
        uintptr_t source = (uintptr_t)out - distance;
        if (distance > pos) source += wrap;
        if (__builtin_expect(distance >= WORD && source + length <= window_end, 1)) {
            copy_words_guarded(out, reinterpret_cast<const uint8_t*>(source), length);
        } else {
            if (distance > pos + history) {
                result = FAST_BAD_DATA;
                break;
            }
            copy_match_other(z->window, pos, distance, length);
        }
        out += length;
    } while (in <= in_limit && out < out_limit);
#undef REFILL
#undef CONSUME

    // Give back the whole bytes not used, as far as this loop took them; what is held
    // then fits the 32-bit buffer of the careful steps.
    unsigned count = (uint8_t)left;
    unsigned unused = count >> 3;
    if (unused > (unsigned)(in - start)) unused = (unsigned)(in - start);
    in -= unused;
    count -= unused * 8;
    s.buf = (uint32_t)(buf & ((uint64_t(1) << count) - 1));
    s.count = count;
    s.in = const_cast<uint8_t*>(in);
    s.avail = (int32_t)(in_end - in);
    pos_ref = (uint32_t)(out - z->window);
    return result;
}

__attribute__((noinline)) FastResult fast_loop_baseline(BitInput& s, uint32_t& pos) { return fast_loop(s, pos); }

// A stub built size first (SFX_SIZE_FIRST) keeps to the one loop.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(SFX_SIZE_FIRST)
#define SFX_INFLATE_BMI2 1
// The same loop for processors with BMI2, whose shifts by a register count and masks
// of a register's low bits are one simple step each: the loop does both all the time.
__attribute__((noinline, target("bmi,bmi2"))) FastResult fast_loop_bmi2(BitInput& s, uint32_t& pos) {
    return fast_loop(s, pos);
}
#endif

FastResult decode_fast(BitInput& s, uint32_t& pos) {
#ifdef SFX_INFLATE_BMI2
    if (cpu_has_bit_manipulation()) return fast_loop_bmi2(s, pos);
#endif
    return fast_loop_baseline(s, pos);
}

// Copies length bytes from distance back in the window, in runs that stay inside it;
// false at the output's bound.
bool copy_match(InflateStream* z, uint32_t& pos, uint32_t source, uint32_t length) {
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
        if (pos == WINDOW_SIZE && !flush_window(z, pos)) return false;
    }
    return true;
}

// One careful step: a literal, the end of the block or a match, with every input byte
// fetched only when needed and the window flushed the moment it fills.
enum StepResult { STEP_MORE, STEP_END_OF_BLOCK, STEP_BAD_DATA, STEP_FULL };

StepResult decode_step(BitInput& s, uint32_t& pos) {
    uint32_t e;
    s.top_up();
    if (!decode_symbol(s, s.z->litlen_table, LITLEN_ROOT_BITS, &e)) return STEP_BAD_DATA;
    if ((int32_t)e < 0) return put_byte(s.z, pos, (uint8_t)(e >> 16)) ? STEP_MORE : STEP_FULL;
    if (e & ENTRY_EXCEPTIONAL) return e & ENTRY_END_OF_BLOCK ? STEP_END_OF_BLOCK : STEP_BAD_DATA;
    uint32_t extra;
    if (!s.take(extra_bits(e), &extra)) return STEP_BAD_DATA;
    uint32_t length = (e >> 16) + extra;
    s.top_up();
    if (!decode_symbol(s, s.z->distance_table, DISTANCE_ROOT_BITS, &e) || (e & ENTRY_EXCEPTIONAL) || !s.take(extra_bits(e), &extra))
        return STEP_BAD_DATA;
    const uint32_t distance = (e >> 16) + extra;
    if (distance > pos && !s.z->window_filled) return STEP_BAD_DATA;
    return copy_match(s.z, pos, pos - distance, length) ? STEP_MORE : STEP_FULL;
}

// Decodes literals and matches with the stream's tables until the end-of-block code:
// the fast loop while the input and the window have room for whole steps, careful
// steps near their ends.
int decode_codes(InflateStream* z) {
    BitInput s(z);
    uint32_t pos = z->window_pos;
    int result = INFLATE_BAD_DATA;
    for (;;) {
        if (s.avail >= FAST_INPUT_BYTES && pos < WINDOW_SIZE) {
            FastResult r = decode_fast(s, pos);
            if (pos >= WINDOW_SIZE && !wrap_window(z, pos)) {
                result = INFLATE_FULL;
                break;
            }
            if (r == FAST_END_OF_BLOCK) {
                result = INFLATE_DONE;
                break;
            }
            if (r == FAST_BAD_DATA) break;
            if (s.avail >= FAST_INPUT_BYTES) continue;
        }
        StepResult r = decode_step(s, pos);
        if (r == STEP_MORE) continue;
        if (r == STEP_END_OF_BLOCK) result = INFLATE_DONE;
        if (r == STEP_FULL) result = INFLATE_FULL;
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
        bool fits = true;
        if (s.count >= 8) {
            fits = put_byte(z, pos, (uint8_t)s.buf);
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
            if (pos == WINDOW_SIZE) fits = flush_window(z, pos);
        } else if (!s.need(8)) {
            s.store();
            return INFLATE_BAD_DATA;
        }
        if (!fits) {
            s.store();
            z->window_pos = pos;
            return INFLATE_FULL;
        }
    }
    s.store();
    z->window_pos = pos;
    return INFLATE_DONE;
}

// Builds both tables of a block from its code lengths (literal/length codes, then
// distance codes).
int build_block_tables(InflateStream* z, const uint8_t* lengths, unsigned literals, unsigned distances) {
    z->fixed_codes_loaded = 0;
    int r = build_decode_table(lengths, literals, LITLEN_CODE, z->litlen_table, LITLEN_ROOT_BITS);
    if (r != 0) return r;
    return build_decode_table(lengths + literals, distances, DISTANCE_CODE, z->distance_table, DISTANCE_ROOT_BITS);
}

// The fixed codes are built at a fixed block and kept until a dynamic block's replace
// them. Distance codes 30 and 31 are part of the code but decode as invalid.
int decode_fixed_block(InflateStream* z) {
    if (!z->fixed_codes_loaded) {
        uint8_t lengths[FIXED_LITERAL_CODES + FIXED_DISTANCE_CODES];
        memset(lengths, 8, 144);
        memset(lengths + 144, 9, 256 - 144);
        memset(lengths + 256, 7, 280 - 256);
        memset(lengths + 280, 8, FIXED_LITERAL_CODES - 280);
        memset(lengths + FIXED_LITERAL_CODES, 5, FIXED_DISTANCE_CODES);
        int r = build_block_tables(z, lengths, FIXED_LITERAL_CODES, FIXED_DISTANCE_CODES);
        if (r != 0) return r;
        z->fixed_codes_loaded = 1;
    }
    return decode_codes(z);
}

// Reads the code-length code's lengths and builds its table.
int read_code_length_code(BitInput& s, unsigned count, uint32_t* table) {
    uint8_t lengths[CODE_LENGTH_CODES] = {};
    for (unsigned i = 0; i < count; i++) {
        uint32_t length;
        if (!s.take(3, &length)) return INFLATE_BAD_DATA;
        lengths[CODE_LENGTH_ORDER[i]] = (uint8_t)length;
    }
    return build_decode_table(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODE, table, CODE_LENGTH_ROOT_BITS);
}

// Reads n literal/length and distance code lengths through the code-length code:
// 0..15 a length, 16 repeats the previous length 3..6 times, 17 and 18 give runs of
// 3..10 and 11..138 zeros. Runs may cross from the one list into the other.
bool read_code_lengths(BitInput& s, const uint32_t* table, uint8_t* lengths, unsigned n) {
    unsigned filled = 0;
    uint8_t previous = 0;
    while (filled < n) {
        uint32_t e;
        // The table has no sub-tables: its codes are 7 bits at most.
        if (!decode_symbol(s, table, CODE_LENGTH_ROOT_BITS, &e) || (e & ENTRY_EXCEPTIONAL)) return false;
        unsigned symbol = e >> 16;
        if (symbol < 16) {
            lengths[filled++] = previous = (uint8_t)symbol;
            continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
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
        memset(lengths + filled, value, repeat);
        filled += repeat;
    }
    return true;
}

int decode_dynamic_block(InflateStream* z) {
    BitInput s(z);
    uint32_t hlit, hdist, hclen;
    if (!s.take(5, &hlit) || !s.take(5, &hdist) || !s.take(4, &hclen)) return INFLATE_BAD_DATA;
    unsigned literals = hlit + 257, distances = hdist + 1;
    if (literals > MAX_LITERAL_CODES || distances > MAX_DISTANCE_CODES) return INFLATE_BAD_DATA;

    uint32_t table[CODE_LENGTH_TABLE_SIZE];
    int r = read_code_length_code(s, hclen + 4, table);
    if (r != 0) return r;
    uint8_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    if (!read_code_lengths(s, table, lengths, literals + distances)) return INFLATE_BAD_DATA;
    s.store();
    r = build_block_tables(z, lengths, literals, distances);
    if (r != 0) return r;
    return decode_codes(z);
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

namespace {

int decode_stream(InflateStream* z) {
    z->flush_from = z->window_pos;
    z->bit_buf = 0;
    z->bit_count = 0;
    bool last = false;
    while (!last) {
        int r = decode_block(z, &last);
        if (r != 0) return r;
    }
    const bool fits = hand_out(z, z->window + z->flush_from, z->window_pos - z->flush_from);
    z->flush_from = z->window_pos;
    return fits ? INFLATE_DONE : INFLATE_FULL;
}

}  // namespace

int inflate_continue(InflateStream* z) {
    z->output_room = UINT64_MAX;
    return decode_stream(z);
}

int inflate_stream(InflateStream* z, uint64_t output_limit) {
    z->window_pos = 0;
    z->window_filled = 0;
    z->output_room = output_limit;
    return decode_stream(z);
}

void free_fixed_tables(InflateStream* z) { z->fixed_codes_loaded = 0; }

// ---------------------------------------------------------------------------------
// Decode tables (inflate_tables.h).
//
// Codes are assigned in canonical order (by length, then symbol) and enumerated in
// that order as bit-reversed codewords. The root table is filled by doubling: once
// the codes of length len are placed in the first 2^len entries, those entries are
// copied up to make the first 2^(len+1), as a code of len bits stands for every
// longer index it is the prefix of. A code longer than the root goes to a sub-table
// behind its root prefix, made as large as the codes under that prefix need.

namespace {

uint32_t symbol_entry(CodeKind kind, unsigned symbol) {
    if (kind == LITLEN_CODE) {
        if (symbol < 256) return ENTRY_LITERAL | symbol << 16;
        if (symbol == 256) return ENTRY_EXCEPTIONAL | ENTRY_END_OF_BLOCK;
        symbol -= 257;
        if (symbol >= 29) return ENTRY_EXCEPTIONAL;
        return (uint32_t)LENGTH_BASE[symbol] << 16 | LENGTH_EXTRA[symbol];
    }
    if (kind == DISTANCE_CODE) {
        if (symbol >= 30) return ENTRY_EXCEPTIONAL;
        return (uint32_t)DISTANCE_BASE[symbol] << 16 | DISTANCE_EXTRA[symbol];
    }
    return symbol << 16;
}

// The entry of a code of len bits at its level.
inline uint32_t code_entry(CodeKind kind, unsigned symbol, unsigned len) {
    return symbol_entry(kind, symbol) + (len << 8) + len;
}

// The next codeword of len bits in canonical order, bit-reversed: the highest 0 bit
// set and the 1 bits above it cleared. Not for the last codeword (all 1 bits).
inline uint32_t next_codeword(uint32_t codeword, unsigned len) {
    uint32_t bit = 1u << (31 - __builtin_clz(codeword ^ low_bits(len)));
    return (codeword & (bit - 1)) | bit;
}

}  // namespace

int build_decode_table(const uint8_t* lengths, unsigned n, CodeKind kind, uint32_t* table, unsigned bits) {
    unsigned count[MAX_CODE_BITS + 1] = {};
    for (unsigned sym = 0; sym < n; sym++) count[lengths[sym]]++;
    unsigned max = MAX_CODE_BITS;
    while (max > 0 && count[max] == 0) max--;
    // Sort the symbols by length, then by value; measure the code space they fill,
    // in units of 2^-max.
    unsigned offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    uint32_t used = 0;
    for (unsigned len = 1; len <= max; len++) {
        offset[len + 1] = offset[len] + count[len];
        used = (used << 1) + count[len];
    }
    uint16_t sorted[FIXED_LITERAL_CODES];
    for (unsigned sym = 0; sym < n; sym++) {
        if (lengths[sym]) sorted[offset[lengths[sym]]++] = (uint16_t)sym;
    }
    const uint32_t root_size = 1u << bits;
    if (used > (1u << max)) return INFLATE_BAD_BLOCK;
    if (used < (1u << max) || max == 0) {
        // Incomplete: no codes at all (every lookup invalid, taking no bits), or a
        // single one-bit code whose other half is invalid; nothing else.
        if (max > 1) return INFLATE_BAD_DATA;
        uint32_t other = ENTRY_EXCEPTIONAL;
        if (max == 1) other += (1 << 8) + 1;
        for (uint32_t i = 0; i < root_size; i++) table[i] = other;
        if (max == 1) {
            uint32_t e = code_entry(kind, sorted[0], 1);
            for (uint32_t i = 0; i < root_size; i += 2) table[i] = e;
        }
        return INFLATE_DONE;
    }

    const uint16_t* symbol = sorted;
    unsigned len = 1;
    while (count[len] == 0) len++;
    unsigned left = count[len];  // codes of length len still to place
    uint32_t codeword = 0;
    uint32_t end = 1u << len;  // entries of the root filled so far
    // The codes that fit the root.
    while (len <= bits) {
        do {
            table[codeword] = code_entry(kind, *symbol++, len);
            if (codeword == end - 1) {  // the last code: copy up to the root's size
                for (; end < root_size; end <<= 1) memcpy(table + end, table, end * sizeof *table);
                return INFLATE_DONE;
            }
            codeword = next_codeword(codeword, len);
        } while (--left);
        do {
            if (++len <= bits) {
                memcpy(table + end, table, end * sizeof *table);
                end <<= 1;
            }
        } while ((left = count[len]) == 0);
    }
    // The longer codes, in sub-tables.
    uint32_t prefix = ~0u, start = 0;
    end = root_size;
    for (;;) {
        if ((codeword & (root_size - 1)) != prefix) {
            // A sub-table for a new prefix: len - bits bits, or more while the codes
            // of that length left do not fill it.
            prefix = codeword & (root_size - 1);
            start = end;
            unsigned sub = len - bits;
            uint32_t space = left;
            while (space < (1u << sub)) {
                sub++;
                space = (space << 1) + count[bits + sub];
            }
            end = start + (1u << sub);
            table[prefix] = start << 16 | ENTRY_EXCEPTIONAL | ENTRY_SUBTABLE | sub << 8 | bits;
        }
        const uint32_t e = code_entry(kind, *symbol++, len - bits);
        for (uint32_t i = start + (codeword >> bits); i < end; i += 1u << (len - bits)) table[i] = e;
        if (codeword == low_bits(len)) return INFLATE_DONE;
        codeword = next_codeword(codeword, len);
        if (--left == 0) {
            do left = count[++len];
            while (left == 0);
        }
    }
}
