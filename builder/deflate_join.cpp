// Walking a deflate stream's blocks (RFC 1951) to find its end.
//
// Format notes: bits are read least significant first; Huffman codes are stored most
// significant bit first, so the lookup tables are indexed by the reversed code. A
// stored block starts at the next byte boundary with LEN and its complement NLEN.
#include "builder/deflate_join.h"

#include <string.h>

namespace {

constexpr int MAX_BITS = 15;
constexpr int LITERAL_CODES = 288;
constexpr int DISTANCE_CODES = 32;
constexpr int LENGTH_CODES_ORDER = 19;
constexpr int END_OF_BLOCK = 256;
const uint8_t CODE_LENGTH_ORDER[LENGTH_CODES_ORDER] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                       11, 4, 12, 3, 13, 2, 14, 1, 15};

class Bits {
public:
    Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The next n bits (n <= 32); bits past the end read as zero and set overrun.
    uint32_t peek(int n) {
        uint64_t v = 0;
        size_t byte = pos_ >> 3;
        for (int i = 0; i < 5 && byte + (size_t)i < size_; i++) v |= (uint64_t)data_[byte + (size_t)i] << (8 * i);
        return (uint32_t)((v >> (pos_ & 7)) & ((1ULL << n) - 1));
    }
    void skip(size_t n) { pos_ += n; }
    uint32_t take(int n) {
        uint32_t v = peek(n);
        skip((size_t)n);
        return v;
    }
    void align() { pos_ = (pos_ + 7) & ~(size_t)7; }
    size_t pos() const { return pos_; }
    bool overrun() const { return pos_ > 8 * size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A lookup table by the next max_bits bits (reversed code): symbol and code length.
struct Code {
    std::vector<uint16_t> symbol;
    std::vector<uint8_t> length;
    int max_bits = 0;
};

uint32_t reversed(uint32_t code, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; i++, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

void build(Code* code, const uint8_t* lengths, int count) {
    int per_length[MAX_BITS + 1] = {0};
    code->max_bits = 0;
    for (int s = 0; s < count; s++) {
        per_length[lengths[s]]++;
        if (lengths[s] > code->max_bits) code->max_bits = lengths[s];
    }
    if (code->max_bits == 0) code->max_bits = 1;
    // Canonical codes: each length's codes follow the shorter lengths' codes.
    uint32_t next[MAX_BITS + 1] = {0};
    uint32_t c = 0;
    per_length[0] = 0;
    for (int n = 1; n <= MAX_BITS; n++) {
        c = (c + (uint32_t)per_length[n - 1]) << 1;
        next[n] = c;
    }
    size_t size = (size_t)1 << code->max_bits;
    code->symbol.assign(size, 0);
    code->length.assign(size, 0);
    for (int s = 0; s < count; s++) {
        int n = lengths[s];
        if (n == 0) continue;
        uint32_t r = reversed(next[n]++, n);
        for (size_t at = r; at < size; at += (size_t)1 << n) {
            code->symbol[at] = (uint16_t)s;
            code->length[at] = (uint8_t)n;
        }
    }
}

int decode(Bits* in, const Code& code) {
    uint32_t at = in->peek(code.max_bits);
    int n = code.length[at];
    if (n == 0) return -1;
    in->skip((size_t)n);
    return code.symbol[at];
}

int length_extra(int symbol) { return symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4; }
int distance_extra(int symbol) { return symbol < 4 ? 0 : (symbol - 2) / 2; }

// Walks the codes of one compressed block up to its end-of-block symbol.
bool walk_codes(Bits* in, const Code& literals, const Code& distances) {
    for (;;) {
        int symbol = decode(in, literals);
        if (symbol < 0 || in->overrun()) return false;
        if (symbol < END_OF_BLOCK) continue;
        if (symbol == END_OF_BLOCK) return true;
        if (symbol > 285) return false;
        in->skip((size_t)length_extra(symbol));
        int d = decode(in, distances);
        if (d < 0 || d > 29) return false;
        in->skip((size_t)distance_extra(d));
    }
}

bool fixed_block(Bits* in) {
    uint8_t lengths[LITERAL_CODES];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    uint8_t distance_lengths[DISTANCE_CODES];
    memset(distance_lengths, 5, sizeof distance_lengths);
    Code literals, distances;
    build(&literals, lengths, LITERAL_CODES);
    build(&distances, distance_lengths, DISTANCE_CODES);
    return walk_codes(in, literals, distances);
}

// Reads the code lengths of a dynamic block's two codes into lengths.
bool read_code_lengths(Bits* in, uint8_t* lengths, int count) {
    int order_count = (int)in->take(4) + 4;
    uint8_t header[LENGTH_CODES_ORDER] = {0};
    for (int i = 0; i < order_count; i++) header[CODE_LENGTH_ORDER[i]] = (uint8_t)in->take(3);
    Code length_code;
    build(&length_code, header, LENGTH_CODES_ORDER);
    for (int i = 0; i < count;) {
        int symbol = decode(in, length_code);
        if (symbol < 0 || in->overrun()) return false;
        int repeat = 1;
        uint8_t value = (uint8_t)symbol;
        if (symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + (int)in->take(2);
        } else if (symbol == 17) {
            value = 0;
            repeat = 3 + (int)in->take(3);
        } else if (symbol == 18) {
            value = 0;
            repeat = 11 + (int)in->take(7);
        }
        if (i + repeat > count) return false;
        while (repeat-- > 0) lengths[i++] = value;
    }
    return true;
}

bool dynamic_block(Bits* in) {
    int literal_count = (int)in->take(5) + 257;
    int distance_count = (int)in->take(5) + 1;
    uint8_t lengths[LITERAL_CODES + DISTANCE_CODES] = {0};
    if (!read_code_lengths(in, lengths, literal_count + distance_count)) return false;
    Code literals, distances;
    build(&literals, lengths, literal_count);
    build(&distances, lengths + literal_count, distance_count);
    return walk_codes(in, literals, distances);
}

bool stored_block(Bits* in) {
    in->align();
    uint32_t length = in->take(16);
    uint32_t complement = in->take(16);
    if ((length ^ 0xFFFF) != complement) return false;
    in->skip(8 * (size_t)length);
    return true;
}

}  // namespace

bool find_stream_end(const uint8_t* data, size_t size, StreamEnd* end) {
    Bits in(data, size);
    for (;;) {
        size_t start = in.pos();
        bool final = in.take(1) != 0;
        uint32_t type = in.take(2);
        bool ok = type == 0 ? stored_block(&in) : type == 1 ? fixed_block(&in) : type == 2 && dynamic_block(&in);
        if (!ok || in.overrun()) return false;
        if (final) {
            *end = StreamEnd{start, in.pos()};
            return true;
        }
    }
}

bool make_joinable(std::vector<uint8_t>* stream) {
    StreamEnd end;
    if (!find_stream_end(stream->data(), stream->size(), &end)) return false;
    (*stream)[end.final_block_bit >> 3] &= (uint8_t) ~(1u << (end.final_block_bit & 7));
    // An empty stored block: three zero header bits at the end, zeros to the byte
    // boundary, LEN 0 and NLEN 0xFFFF.
    size_t header_end = end.end_bit + 3;
    stream->resize((header_end + 7) / 8, 0);
    for (size_t bit = end.end_bit; bit < 8 * stream->size(); bit++)
        (*stream)[bit >> 3] &= (uint8_t) ~(1u << (bit & 7));
    const uint8_t empty_stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    stream->insert(stream->end(), empty_stored, empty_stored + 4);
    return true;
}
