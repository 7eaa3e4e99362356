// The inflate decoder against independent encoders (zlib, libdeflate, 7-Zip), and on
// streams built bit by bit that show each of its rules and failure results.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>

#include "engine_harness.h"
#include "inflate/cpu_features.h"
#include "inflate/inflate_tables.h"

namespace {

Bytes zlib_deflate(const Bytes& data, int level, int strategy) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) abort();
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes libdeflate_deflate(const Bytes& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
    size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    if (n == 0) abort();
    out.resize(n);
    return out;
}

// A raw deflate stream of data that ends, byte-aligned, without its final block: more
// blocks written behind it continue the same stream.
Bytes zlib_deflate_flushed(const Bytes& data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    if (deflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t zlib_crc(const Bytes& data) { return (uint32_t)crc32(0, data.data(), (uInt)data.size()); }

// Kinds of data that make encoders choose different blocks and matches.
Bytes sample(const std::string& kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    if (kind == "random") {
        while (out.size() < size) out.push_back((uint8_t)rng());
    } else if (kind == "runs") {
        while (out.size() < size) out.insert(out.end(), 1 + rng() % 600, (uint8_t)(rng() % 4));
    } else if (kind == "text") {
        static const char* words[] = {"the ", "engine ", "reads ", "archive ", "member ", "window ", "\n",
                                      "deflate ", "of ", "a ", "zip ", "block ", "code ", "table ", ", "};
        while (out.size() < size) {
            const char* w = words[rng() % 15];
            out.insert(out.end(), w, w + strlen(w));
        }
    } else {  // "binary": small integers, repeated records and noise
        while (out.size() < size) {
            uint32_t r = (uint32_t)rng();
            if (r % 5 == 0 && out.size() > 300) {
                size_t from = out.size() - 1 - rng() % 300;
                size_t n = 4 + rng() % 40;
                for (size_t i = 0; i < n; i++) out.push_back(out[from + i]);
            } else {
                out.push_back((uint8_t)(r % 7 == 0 ? r >> 8 : r % 16));
            }
        }
    }
    out.resize(size);
    return out;
}

void expect_round_trip(const Bytes& stream, const Bytes& data, const std::string& what) {
    EngineRun::Member m = inflate_stream(stream, {'P', 'K', 3, 4});
    ASSERT_EQ(m.result, 0) << what;
    ASSERT_EQ(m.output.size(), data.size()) << what;
    EXPECT_TRUE(m.output == data) << what;
    EXPECT_EQ(m.crc, zlib_crc(data)) << what;
}

void zlib_all_levels_and_strategies() {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const char* kinds[] = {"text", "binary", "runs", "random"};
    uint32_t seed = 1;
    for (const char* kind : kinds) {
        for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(100000)}) {
            Bytes data = sample(kind, size, seed++);
            for (int level = 0; level <= 9; level++) {
                for (int strategy : strategies) {
                    expect_round_trip(zlib_deflate(data, level, strategy), data,
                                      std::string(kind) + " size " + std::to_string(size) + " level " +
                                          std::to_string(level) + " strategy " + std::to_string(strategy));
                }
            }
        }
    }
}

TEST(InflateDifferential, ZlibAllLevelsAndStrategies) { zlib_all_levels_and_strategies(); }

TEST(InflateDifferential, LibdeflateLevels) {
    const char* kinds[] = {"text", "binary", "runs", "random"};
    uint32_t seed = 100;
    for (const char* kind : kinds) {
        Bytes data = sample(kind, 300000, seed++);
        for (int level = 1; level <= 12; level++) {
            expect_round_trip(libdeflate_deflate(data, level), data,
                              std::string(kind) + " libdeflate level " + std::to_string(level));
        }
    }
}

// 7-Zip's own deflate encoder: the members' data is cut out of the archive it writes.
std::vector<std::pair<std::string, Bytes>> members_of_zip(const Bytes& zip) {
    std::vector<std::pair<std::string, Bytes>> members;
    if (zip.size() < 22) return members;
    const uint8_t* end = zip.data() + zip.size() - 22;
    uint32_t offset = read_le32(end + 16);
    for (unsigned n = read_le16(end + 10); n > 0 && offset + 46 <= zip.size(); n--) {
        const uint8_t* c = zip.data() + offset;
        uint32_t size = read_le32(c + 20), local = read_le32(c + 42);
        const uint8_t* l = zip.data() + local;
        size_t data = local + 30 + read_le16(l + 26) + read_le16(l + 28);
        std::string name(reinterpret_cast<const char*>(c + 46), read_le16(c + 28));
        if (read_le16(c + 10) != 8) name += " (not deflated)";
        members.emplace_back(name, Bytes(zip.begin() + (long)data, zip.begin() + (long)(data + size)));
        offset += 46 + read_le16(c + 28) + read_le16(c + 30) + read_le16(c + 32);
    }
    return members;
}

TEST(InflateDifferential, SevenZipDeflateEncoder) {
    if (system("7z > /dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
    std::string dir = scratch_path("7z");
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    const char* kinds[] = {"text", "binary", "runs", "random"};
    std::vector<Bytes> inputs;
    for (int i = 0; i < 4; i++) {
        inputs.push_back(sample(kinds[i], 200000 + (size_t)i * 777, 40u + (uint32_t)i));
        write_file(dir + "/" + kinds[i], inputs.back());
    }
    std::string zip = dir + "/out.zip";
    ASSERT_EQ(system(("cd " + dir + " && 7z a -tzip -mm=Deflate -mx=9 out.zip text binary runs random > /dev/null").c_str()), 0);
    auto members = members_of_zip(read_file(zip));
    ASSERT_EQ(members.size(), 4u);
    for (auto& member : members) {
        size_t i = 0;
        while (i < 4 && member.first != kinds[i]) i++;
        if (member.first == "random (not deflated)") continue;  // 7-Zip stores incompressible data
        ASSERT_LT(i, 4u) << member.first;
        expect_round_trip(member.second, inputs[i], "7z " + member.first);
    }
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// ---------------------------------------------------------------------------------
// Streams built bit by bit.

// Canonical codes for a set of lengths (RFC 1951, 3.2.2).
std::vector<uint32_t> canonical_codes(const std::vector<unsigned>& lengths) {
    unsigned count[17] = {}, next[17] = {};
    for (unsigned l : lengths) count[l]++;
    count[0] = 0;
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++) {
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    }
    return codes;
}

// A dynamic block header: the code-length code gives symbols 0..15 four bits each,
// and every length is sent as its own symbol (no runs), unless raw symbols are given.
struct Dynamic {
    std::vector<unsigned> lit, dist;
    std::vector<uint32_t> lit_codes, dist_codes;

    Dynamic(std::vector<unsigned> l, std::vector<unsigned> d) : lit(std::move(l)), dist(std::move(d)) {
        lit_codes = canonical_codes(lit);
        dist_codes = canonical_codes(dist);
    }
    void header(BitWriter& w, bool last) const {
        w.bits(last, 1);
        w.bits(2, 2);
        w.bits((uint32_t)lit.size() - 257, 5);
        w.bits((uint32_t)dist.size() - 1, 5);
        w.bits(15, 4);  // all 19 code-length lengths
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (uint8_t sym : order) w.bits(sym < 16 ? 4 : 0, 3);
        for (unsigned l : lit) w.code(l, 4);
        for (unsigned l : dist) w.code(l, 4);
    }
    void symbol(BitWriter& w, unsigned sym) const { w.code(lit_codes[sym], lit[sym]); }
    void distance(BitWriter& w, unsigned code) const { w.code(dist_codes[code], dist[code]); }
};

// The fixed-code header of one block.
void fixed_header(BitWriter& w, bool last) {
    w.bits(last, 1);
    w.bits(1, 2);
}

// Code-length code with the given (symbol, length) pairs, for malformed headers.
void code_length_header(BitWriter& w, unsigned hlit, unsigned hdist, std::vector<std::pair<unsigned, unsigned>> cl) {
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(hlit, 5);
    w.bits(hdist, 5);
    w.bits(15, 4);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (uint8_t sym : order) {
        unsigned len = 0;
        for (auto& p : cl) if (p.first == sym) len = p.second;
        w.bits(len, 3);
    }
}

std::vector<unsigned> lengths_with(size_t n, std::vector<std::pair<unsigned, unsigned>> set) {
    std::vector<unsigned> l(n, 0);
    for (auto& p : set) l[p.first] = p.second;
    return l;
}

struct StreamCase {
    const char* name;
    Bytes stream;
    int result;
    Bytes output;  // checked when result is 0
};

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases;
    auto add = [&](const char* name, const BitWriter& w, int result, Bytes output = {}) {
        cases.push_back({name, w.bytes(), result, std::move(output)});
    };
    {
        BitWriter w;
        w.bits(1, 1), w.bits(0, 2), w.align();
        w.byte(0), w.byte(0), w.byte(0xFF), w.byte(0xFF);
        add("final stored block of LEN 0 gives no bytes", w, 0, {});
    }
    {
        BitWriter w;
        w.bits(1, 1), w.bits(0, 2), w.align();
        w.byte(3), w.byte(0), w.byte(0xFC), w.byte(0xFE), w.byte('a'), w.byte('b'), w.byte('c');
        add("stored block whose NLEN is not LEN's complement", w, 1);
    }
    {
        BitWriter w;
        w.bits(1, 1), w.bits(3, 2), w.bits(0, 13);
        add("block type 3", w, 2);
    }
    for (unsigned hlit : {30u, 31u}) {
        BitWriter w;
        code_length_header(w, hlit, 0, {{0, 1}, {8, 1}});
        add(hlit == 30 ? "HLIT giving 287 literal/length codes" : "HLIT giving 288 literal/length codes", w, 1);
    }
    for (unsigned hdist : {30u, 31u}) {
        BitWriter w;
        code_length_header(w, 0, hdist, {{0, 1}, {8, 1}});
        add(hdist == 30 ? "HDIST giving 31 distance codes" : "HDIST giving 32 distance codes", w, 1);
    }
    {
        BitWriter w;
        code_length_header(w, 0, 0, {{0, 1}, {8, 1}, {9, 1}});
        add("over-subscribed code-length code", w, 2);
    }
    {
        BitWriter w;
        code_length_header(w, 0, 0, {{0, 2}, {8, 2}, {9, 2}});
        add("incomplete code-length code", w, 1);
    }
    {
        // Literal/length lengths: 256 and 'a' 1 bit, 'b' 1 bit: three 1-bit codes.
        Dynamic d(lengths_with(257, {{'a', 1}, {'b', 1}, {256, 1}}), {1});
        BitWriter w;
        d.header(w, true);
        w.bits(0, 16);
        add("over-subscribed literal/length code", w, 2);
    }
    {
        Dynamic d(lengths_with(257, {{'a', 2}, {256, 2}}), {1});
        BitWriter w;
        d.header(w, true);
        d.symbol(w, 'a'), d.symbol(w, 256);
        add("incomplete literal/length code with 2-bit codes", w, 1);
    }
    {
        Dynamic d(lengths_with(257, {{'a', 1}, {256, 1}}), {2, 2});
        BitWriter w;
        d.header(w, true);
        add("incomplete distance code with 2-bit codes", w, 1);
    }
    {
        // A single 1-bit distance code (distance 1) is accepted.
        Dynamic d(lengths_with(258, {{'a', 1}, {256, 2}, {257, 2}}), {1});
        BitWriter w;
        d.header(w, true);
        d.symbol(w, 'a'), d.symbol(w, 257), d.distance(w, 0), d.symbol(w, 256);
        add("single 1-bit distance code", w, 0, text("aaaa"));
    }
    {
        // All distance lengths zero: literals decode, a length code does not.
        Dynamic d(lengths_with(258, {{'a', 1}, {256, 2}, {257, 2}}), {0});
        BitWriter w;
        d.header(w, true);
        d.symbol(w, 'a'), d.symbol(w, 'a'), d.symbol(w, 256);
        add("no distance codes, literals only", w, 0, text("aa"));
        BitWriter v;
        d.header(v, true);
        d.symbol(v, 'a'), d.symbol(v, 257), d.symbol(v, 0), d.symbol(v, 256);
        add("no distance codes, a length code", v, 1);
    }
    {
        // Code-length symbol 18 with 138 zeros twice runs past 257 + 1 entries.
        BitWriter w;
        code_length_header(w, 0, 0, {{18, 1}, {1, 1}});
        w.code(1, 1), w.bits(127, 7);
        w.code(1, 1), w.bits(127, 7);
        add("repeat past the end of the lengths", w, 1);
    }
    {
        // Symbol 16 first repeats length 0; then 'a', 256 and one distance get 1 bit.
        // Lengths: 16 (x3 zeros), 17 (3+?), ... built as 16 + 18s + explicit 1s.
        BitWriter w;
        code_length_header(w, 0, 0, {{16, 2}, {18, 2}, {0, 2}, {1, 2}});
        // codes (canonical, length 2, symbols 0, 1, 16, 18): 0->00, 1->01, 16->10, 18->11
        w.code(2, 2), w.bits(3, 2);       // 16: 6 x previous (none: 0) -> 0..5
        w.code(3, 2), w.bits(91 - 11, 7);  // 18: 91 zeros -> 6..96
        w.code(1, 2);                      // 'a' (97) = 1
        w.code(3, 2), w.bits(138 - 11, 7);  // 98..235
        w.code(3, 2), w.bits(20 - 11, 7);   // 236..255
        w.code(1, 2);                       // 256 = 1
        w.code(1, 2);                       // distance 0 = 1
        w.code(0, 1), w.code(0, 1), w.code(1, 1);  // 'a' 'a' EOB ('a' is code 0, 256 code 1)
        add("code 16 first repeats length 0", w, 0, text("aa"));
    }
    for (unsigned code : {30u, 31u}) {
        BitWriter w;
        fixed_header(w, true);
        w.fixed_symbol('x'), w.fixed_symbol(257), w.fixed_distance(code), w.fixed_symbol(256);
        add(code == 30 ? "fixed block with distance code 30" : "fixed block with distance code 31", w, 1);
    }
    for (unsigned sym : {286u, 287u}) {
        BitWriter w;
        fixed_header(w, true);
        w.fixed_symbol('x'), w.fixed_symbol(sym), w.fixed_distance(0), w.fixed_symbol(256);
        add(sym == 286 ? "fixed block with length code 286" : "fixed block with length code 287", w, 1);
    }
    {
        BitWriter w;
        fixed_header(w, true);
        w.fixed_symbol('z'), w.fixed_symbol(285), w.fixed_distance(0), w.fixed_symbol(256);
        add("length code 285 is 258 with no extra bits; distance 1 repeats", w, 0, Bytes(259, 'z'));
    }
    {
        BitWriter w;
        fixed_header(w, true);
        w.fixed_symbol('a'), w.fixed_symbol('b'), w.fixed_symbol('c');
        w.fixed_symbol(265), w.bits(1, 1), w.fixed_distance(2);  // length 12, distance 3
        w.fixed_symbol(256);
        add("overlapping match repeats the bytes just written", w, 0, text("abcabcabcabcabc"));
    }
    {
        BitWriter w;
        fixed_header(w, true);
        w.fixed_symbol(258), w.fixed_distance(4), w.bits(0, 1);  // length 4, distance 5
        w.fixed_symbol(256);
        add("a distance before the first byte is invalid", w, 1);
    }
    {
        BitWriter w;
        fixed_header(w, false);
        w.fixed_symbol('a'), w.fixed_symbol(256);
        w.bits(0, 1), w.bits(0, 2), w.align();  // non-final stored block
        w.byte(2), w.byte(0), w.byte(0xFD), w.byte(0xFF), w.byte('b'), w.byte('c');
        fixed_header(w, true);
        w.fixed_symbol(257), w.fixed_distance(2), w.fixed_symbol(256);  // length 3, distance 3
        add("blocks of all kinds share the window", w, 0, text("abcabc"));
    }
    {
        BitWriter w;
        fixed_header(w, false);
        w.fixed_symbol('a'), w.fixed_symbol(256);
        add("stream that ends after a non-final block", w, 1);
    }
    return cases;
}

TEST(InflateStreams, TableOfCases) {
    for (const StreamCase& c : stream_cases()) {
        EngineRun::Member m = inflate_stream(c.stream, {'P', 'K', 3, 4});
        EXPECT_EQ(m.result, c.result) << c.name;
        if (c.result == 0 && m.result == 0) {
            EXPECT_TRUE(m.output == c.output) << c.name;
            EXPECT_EQ(m.crc, zlib_crc(c.output)) << c.name;
        }
    }
}

// The end-of-block code is 7 bits while other codes are 8, and the last code of the
// stream: the decoder fetches a byte only while the bits it holds cannot tell the next
// code yet, so decoding the last code never asks for a byte behind it.
TEST(InflateStreams, SevenBitEndOfBlockEndsTheInput) {
    std::vector<unsigned> lit = lengths_with(257, {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}, {'e', 5}, {'f', 6},
                                                  {256, 7}, {'g', 8}, {'h', 8}});
    Dynamic d(lit, {1});
    for (int pad = 0; pad < 8; pad++) {
        BitWriter w;
        d.header(w, true);
        Bytes expected = text("abcdefgh");
        for (char ch : expected) d.symbol(w, (unsigned char)ch);
        for (int i = 0; i < pad; i++) d.symbol(w, 'a'), expected.push_back('a');
        d.symbol(w, 256);
        Bytes stream = w.bytes();
        Bytes file = stream;
        file.insert(file.end(), {'P', 'K', 3, 4});
        EngineRun run(file);
        EngineRun::Member m = run.inflate_at(0, (int32_t)stream.size());
        EXPECT_EQ(m.result, 0) << "pad " << pad;
        EXPECT_TRUE(m.output == expected) << "pad " << pad;
        // The input stands on the byte behind the member.
        EXPECT_EQ(input_position(&run.G->input), (int64_t)stream.size()) << "pad " << pad;
    }
}

TEST(InflateStreams, TruncatedAtEveryByte) {
    Bytes data = sample("text", 3000, 7);
    data.insert(data.end(), 500, 'r');
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        for (int level : {0, 6}) {
            Bytes stream = zlib_deflate(data, level, strategy);
            Bytes file = stream;
            EngineRun run(file);
            for (size_t cut = 0; cut < stream.size(); cut++) {
                EngineRun::Member m = run.inflate_at(0, (int32_t)cut);
                ASSERT_EQ(m.result, 1) << "level " << level << " cut at " << cut;
                ASSERT_TRUE(std::equal(m.output.begin(), m.output.end(), data.begin())) << cut;
            }
            EXPECT_EQ(run.inflate_at(0, (int32_t)stream.size()).result, 0);
        }
    }
}

// The output bound: a stream that would hand out more than its limit hands out the
// limit's bytes, the stream's first, and stops (INFLATE_FULL), in stored blocks, the
// careful steps and the fast loop alike, at and around the window's end; a limit the
// stream keeps to changes nothing.
TEST(InflateStreams, StopsAtItsOutputBound) {
    const size_t size = 3 * WINDOW_SIZE + 100;
    for (const char* kind : {"text", "random"}) {
        Bytes data = sample(kind, size, 21);
        for (int level : {0, 1, 9}) {
            Bytes stream = zlib_deflate(data, level, Z_DEFAULT_STRATEGY);
            for (uint64_t limit : {(uint64_t)0, (uint64_t)1, (uint64_t)WINDOW_SIZE - 1, (uint64_t)WINDOW_SIZE,
                                   (uint64_t)WINDOW_SIZE + 1, (uint64_t)size - 1, (uint64_t)size, (uint64_t)size + 1}) {
                EngineRun run(stream);
                EngineRun::Member m = run.inflate_at(0, (int32_t)stream.size(), limit);
                std::string what = std::string(kind) + " level " + std::to_string(level) + " limit " +
                                   std::to_string(limit);
                ASSERT_EQ(m.result, limit < size ? INFLATE_FULL : INFLATE_DONE) << what;
                const size_t kept = limit < size ? (size_t)limit : size;
                ASSERT_EQ(m.output.size(), kept) << what;
                EXPECT_TRUE(std::equal(m.output.begin(), m.output.end(), data.begin())) << what;
            }
        }
    }
}

TEST(InflateStreams, MemberOfExactlyOneWindow) {
    for (int level : {0, 1, 9}) {
        Bytes data = sample(level == 0 ? "random" : "binary", WINDOW_SIZE, 11);
        expect_round_trip(zlib_deflate(data, level, Z_DEFAULT_STRATEGY), data, "level " + std::to_string(level));
        Bytes more = data;
        more.push_back(1);
        expect_round_trip(zlib_deflate(more, level, Z_DEFAULT_STRATEGY), more, "one more byte");
    }
}

// Two fixed-block members in one run: the fixed tables are built once and kept; the
// window the first member filled is no history for the second.
TEST(InflateStreams, FixedTablesAndWindowSharedAcrossMembers) {
    BitWriter first, second;
    fixed_header(first, true);
    for (char ch : std::string("hello")) first.fixed_symbol((unsigned char)ch);
    first.fixed_symbol(256);
    fixed_header(second, true);
    // Length 5 at distance 32768 (code 29, 13 extra bits all set) from position 0
    // would read where the first member wrote "hello": refused. Then "hello" of its own.
    second.fixed_symbol(259), second.fixed_distance(29), second.bits(8191, 13);
    second.fixed_symbol(256);
    BitWriter third;
    fixed_header(third, true);
    for (char ch : std::string("hello")) third.fixed_symbol((unsigned char)ch);
    third.fixed_symbol(256);
    Bytes file = first.bytes() + second.bytes() + third.bytes();
    {
        EngineRun run(file);
        EXPECT_EQ(run.G->decoder.inflate.fixed_codes_loaded, 0u);
        EngineRun::Member a = run.inflate_at(0, (int32_t)first.bytes().size());
        ASSERT_EQ(a.result, 0);
        EXPECT_TRUE(a.output == text("hello"));
        EXPECT_EQ(run.G->decoder.inflate.fixed_codes_loaded, 1u);
        // 'h' is the 8-bit code 10011000, sent from its first bit: index 00011001 of the
        // root, repeated at every index with those low 8 bits.
        for (uint32_t i = 0x19; i < 1u << LITLEN_ROOT_BITS; i += 0x100)
            EXPECT_EQ(run.G->decoder.inflate.litlen_table[i], ENTRY_LITERAL | 'h' << 16 | 8 << 8 | 8) << i;
        EngineRun::Member b = run.inflate_at((int32_t)first.bytes().size(), (int32_t)second.bytes().size());
        EXPECT_EQ(b.result, 1);
        EXPECT_TRUE(b.output.empty());
        EngineRun::Member c = run.inflate_at((int32_t)(first.bytes().size() + second.bytes().size()),
                                             (int32_t)third.bytes().size());
        ASSERT_EQ(c.result, 0);
        EXPECT_TRUE(c.output == text("hello"));
        EXPECT_EQ(run.G->decoder.inflate.fixed_codes_loaded, 1u);
        free_fixed_tables(&run.G->decoder.inflate);
        free_fixed_tables(&run.G->decoder.inflate);
        EXPECT_EQ(run.G->decoder.inflate.fixed_codes_loaded, 0u);
        // A later fixed block builds them again.
        EXPECT_EQ(run.inflate_at(0, (int32_t)first.bytes().size()).result, 0);
        EXPECT_EQ(run.G->decoder.inflate.fixed_codes_loaded, 1u);
    }

    // (One run at a time: the engine's globals are per thread.)
    // A dynamic block's codes take the tables' place, and the next fixed block builds
    // the fixed codes again.
    Bytes data = sample("text", 5000, 3);
    Bytes dynamic = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
    const int32_t size = (int32_t)first.bytes().size();
    EngineRun mixed(first.bytes() + dynamic + first.bytes());
    ASSERT_EQ(mixed.inflate_at(0, size).result, 0);
    EXPECT_EQ(mixed.G->decoder.inflate.fixed_codes_loaded, 1u);
    EngineRun::Member d = mixed.inflate_at(size, (int32_t)dynamic.size());
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.output == data);
    EXPECT_EQ(mixed.G->decoder.inflate.fixed_codes_loaded, 0u);
    EngineRun::Member f = mixed.inflate_at(size + (int32_t)dynamic.size(), size);
    ASSERT_EQ(f.result, 0);
    EXPECT_TRUE(f.output == text("hello"));
    EXPECT_EQ(mixed.G->decoder.inflate.fixed_codes_loaded, 1u);
}

// The decoder runs a fast loop while 16 input bytes remain, and careful steps near
// the end of the bytes the archive input lends at once (up to the end of its
// READ_AHEAD_SIZE stretch); the fast loop runs on past the window's
// end into the slack behind it, and then moves what it wrote there to the window's
// start. Members placed at every offset within a block around its end, of sizes that
// end just before, at and after window boundaries, put literals and matches of every
// kind across both switch points and the window's end.
void fast_and_careful_steps_meet_at_every_offset() {
    const size_t sizes[] = {WINDOW_SIZE - 259, WINDOW_SIZE - 258, WINDOW_SIZE - 1, WINDOW_SIZE,
                            WINDOW_SIZE + 1, 2 * WINDOW_SIZE + 257, 3 * WINDOW_SIZE};
    const char* kinds[] = {"text", "binary", "runs"};
    uint32_t seed = 500;
    for (const char* kind : kinds) {
        for (size_t size : sizes) {
            Bytes data = sample(kind, size, seed++);
            Bytes stream = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
            constexpr int32_t R = READ_AHEAD_SIZE;
            for (int32_t offset : {0, 1, R - 17, R - 16, R - 15, R - 9, R - 8, R - 7, R - 1, 3 * R - 4}) {
                Bytes file(offset, 0xA5);
                file.insert(file.end(), stream.begin(), stream.end());
                file.insert(file.end(), {'P', 'K', 1, 2, 3, 4, 5, 6, 7, 8});
                EngineRun run(file);
                EngineRun::Member m = run.inflate_at(offset, (int32_t)stream.size());
                std::string what = std::string(kind) + " size " + std::to_string(size) + " at " +
                                   std::to_string(offset);
                ASSERT_EQ(m.result, 0) << what;
                ASSERT_TRUE(m.output == data) << what;
                EXPECT_EQ(m.crc, zlib_crc(data)) << what;
                // Bytes read ahead by the fast loop go back: the input stands behind
                // the member, on the trailer.
                EXPECT_EQ(input_position(&run.G->input), offset + (int64_t)stream.size()) << what;
            }
        }
    }
}

TEST(InflateBoundaries, FastAndCarefulStepsMeetAtEveryOffset) { fast_and_careful_steps_meet_at_every_offset(); }

// A member whose matches reach before its first byte is refused, whatever earlier
// members left in the window: its bytes there are theirs. The same data deflated
// with the first member's last 32 KiB as a preset dictionary, which zlib also refuses
// without that dictionary.
TEST(InflateBoundaries, NoDistanceReachesIntoEarlierMembers) {
    for (const char* kind : {"text", "binary", "random"}) {
        Bytes first = sample(kind, 2 * WINDOW_SIZE, 900);
        Bytes second;
        std::mt19937 rng(901);
        while (second.size() < 3 * WINDOW_SIZE) {
            size_t length = 1 + rng() % 300;
            size_t from = WINDOW_SIZE + rng() % (WINDOW_SIZE - length);
            second.insert(second.end(), first.begin() + (long)from, first.begin() + (long)(from + length));
            if (rng() % 4 == 0) second.push_back((uint8_t)rng());
        }
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        ASSERT_EQ(deflateSetDictionary(&z, first.data() + WINDOW_SIZE, WINDOW_SIZE), Z_OK);
        Bytes stream(deflateBound(&z, second.size()) + 64);
        z.next_in = second.data();
        z.avail_in = (uInt)second.size();
        z.next_out = stream.data();
        z.avail_out = (uInt)stream.size();
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        stream.resize(z.total_out);
        deflateEnd(&z);

        Bytes head = zlib_deflate(first, 6, Z_DEFAULT_STRATEGY);
        EngineRun run(head + stream);
        ASSERT_EQ(run.inflate_at(0, (int32_t)head.size()).result, 0) << kind;
        EXPECT_EQ(run.inflate_at((int32_t)head.size(), (int32_t)stream.size()).result, 1) << kind;
    }
}

// A length and a distance in the fixed code, with their extra bits.
void fixed_match(BitWriter& w, unsigned length, unsigned distance) {
    static const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                               33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    unsigned l = 28, d = 29;
    while (length_base[l] > length) l--;
    while (distance_base[d] > distance) d--;
    w.fixed_symbol(257 + l), w.bits(length - length_base[l], length_extra[l]);
    w.fixed_distance(d), w.bits(distance - distance_base[d], distance_extra[d]);
}

// Matches at the distances where copies change their way (under a word, a word and
// more, beyond the window position so the source wraps, up to 32768: the oldest
// byte, just behind the match's end) against a byte-at-a-time model of the window.
// A copy that wrote past its match's end would destroy exactly those oldest bytes.
void matches_at_every_kind_of_distance() {
    // The history is the stream's own: its first blocks hold `first`, flushed to a
    // byte boundary without a final block, and the fixed block of matches follows.
    Bytes first = sample("random", 2 * WINDOW_SIZE, 77);
    Bytes head = zlib_deflate_flushed(first);
    const unsigned distances[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 300, 20000, 32760, 32761, 32766, 32767, 32768};
    Bytes expected;
    auto at = [&](long i) { return i >= 0 ? expected[(size_t)i] : first[(size_t)((long)first.size() + i)]; };
    BitWriter w;
    fixed_header(w, true);
    std::mt19937 rng(78);
    while (expected.size() < 5 * WINDOW_SIZE) {
        uint32_t r = (uint32_t)(rng() % 6);
        if (r == 0) {
            uint8_t byte = (uint8_t)rng();
            w.fixed_symbol(byte);
            expected.push_back(byte);
            continue;
        }
        unsigned length = r == 1 ? 258 : 3 + (unsigned)(rng() % (r == 2 ? 12 : 60));
        unsigned distance = rng() % 3 ? distances[rng() % 17] : 1 + (unsigned)(rng() % WINDOW_SIZE);
        fixed_match(w, length, distance);
        for (unsigned k = 0; k < length; k++) expected.push_back(at((long)expected.size() - (long)distance));
    }
    w.fixed_symbol(256);
    EngineRun::Member m = inflate_stream(head + w.bytes(), {'P', 'K', 3, 4});
    ASSERT_EQ(m.result, 0);
    ASSERT_EQ(m.output.size(), first.size() + expected.size());
    EXPECT_TRUE(Bytes(m.output.begin(), m.output.begin() + (long)first.size()) == first);
    EXPECT_TRUE(Bytes(m.output.begin() + (long)first.size(), m.output.end()) == expected);
}

TEST(InflateBoundaries, MatchesAtEveryKindOfDistanceAgainstAModel) { matches_at_every_kind_of_distance(); }

// The first match that reaches one byte before the stream's start is refused and one
// that reaches exactly to it is not, in the fast loop (input to spare behind it) and in
// the careful steps (the stream's last bytes); once the window has filled, every
// distance up to 32768 is history.
TEST(InflateBoundaries, DistancesReachExactlyToTheStreamsFirstByte) {
    for (unsigned produced : {1u, 2u, 7u, 8u, 9u, 300u, 20000u, 32767u, 32768u, 40000u}) {
        for (bool careful : {false, true}) {
            for (unsigned beyond : {0u, 1u}) {
                const unsigned distance = (produced < WINDOW_SIZE ? produced : WINDOW_SIZE) + beyond;
                if (distance > WINDOW_SIZE) continue;
                BitWriter w;
                fixed_header(w, true);
                Bytes expected;
                for (unsigned i = 0; i < produced; i++) {
                    uint8_t byte = (uint8_t)(i * 7 + i / 251);
                    w.fixed_symbol(byte);
                    expected.push_back(byte);
                }
                const bool refused = beyond == 1 && produced < WINDOW_SIZE;
                fixed_match(w, 258, distance);
                for (unsigned k = 0; k < 258 && !refused; k++) {
                    const uint8_t byte = expected[expected.size() - distance];
                    expected.push_back(byte);
                }
                // Literals behind the match keep the fast loop going through it.
                for (unsigned i = 0; !careful && i < 64; i++) w.fixed_symbol('t'), expected.push_back('t');
                w.fixed_symbol(256);
                EngineRun::Member m = inflate_stream(w.bytes(), {'P', 'K', 3, 4});
                SCOPED_TRACE("produced " + std::to_string(produced) + ", distance " + std::to_string(distance) +
                             (careful ? ", careful" : ", fast"));
                EXPECT_EQ(m.result, refused ? 1 : 0);
                if (!refused) {
                    EXPECT_TRUE(m.output == expected);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// The decode tables on their own.

// A table built into room for its size and the canary entries behind it.
struct BuiltTable {
    std::vector<uint32_t> entries;
    int result;
    static constexpr uint32_t CANARY = 0xDEADBEEF;
    BuiltTable(const std::vector<uint8_t>& lengths, CodeKind kind, unsigned root_bits, unsigned size)
        : entries(size + 64, CANARY) {
        result = build_decode_table(lengths.data(), (unsigned)lengths.size(), kind, entries.data(), root_bits);
    }
    bool canaries_intact(unsigned size) const {
        for (size_t i = size; i < entries.size(); i++)
            if (entries[i] != CANARY) return false;
        return true;
    }
};

// A random complete code of up to 15 bits over some of n symbols: leaves split at
// random, now and then always the deepest, so that long codes and many sub-tables come.
std::vector<uint8_t> random_complete_code(std::mt19937& rng, unsigned n) {
    unsigned used = 2 + (unsigned)(rng() % (n - 1));
    std::vector<unsigned> leaves{0};
    const bool deep = rng() % 3 == 0;
    while (leaves.size() < used) {
        size_t pick = rng() % leaves.size();
        if (deep) pick = (size_t)(std::max_element(leaves.begin(), leaves.end()) - leaves.begin());
        if (leaves[pick] == 15) {
            pick = (size_t)(std::min_element(leaves.begin(), leaves.end()) - leaves.begin());
            if (leaves[pick] == 15) break;
        }
        unsigned depth = ++leaves[pick];
        leaves.push_back(depth);
    }
    std::vector<uint8_t> lengths(n, 0);
    std::vector<unsigned> symbols(n);
    for (unsigned i = 0; i < n; i++) symbols[i] = i;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (size_t i = 0; i < leaves.size(); i++) lengths[symbols[i]] = (uint8_t)leaves[i];
    return lengths;
}

// Every symbol's canonical codeword, sent from its first bit, looked up through the
// root and a sub-table, gives the symbol with its length; nothing is written past the
// table's size.
void expect_code_decodes(const std::vector<uint8_t>& lengths, unsigned root_bits, unsigned size) {
    BuiltTable t(lengths, CODE_LENGTH_CODE, root_bits, size);
    ASSERT_EQ(t.result, 0);
    ASSERT_TRUE(t.canaries_intact(size));
    unsigned count[16] = {}, next[16] = {};
    for (uint8_t len : lengths) count[len]++;
    count[0] = 0;
    for (unsigned len = 1, code = 0; len < 16; len++) next[len] = code = (code + count[len - 1]) << 1;
    for (unsigned sym = 0; sym < lengths.size(); sym++) {
        unsigned len = lengths[sym];
        if (len == 0) continue;
        unsigned code = next[len]++, sent = 0;
        for (unsigned b = 0; b < len; b++) sent |= ((code >> (len - 1 - b)) & 1) << b;
        uint32_t e = t.entries[sent & ((1u << root_bits) - 1)];
        unsigned at_level = len;
        if (e & ENTRY_SUBTABLE) {
            ASSERT_EQ(e & 0xFF, root_bits);
            ASSERT_GT(len, root_bits);
            unsigned sub = (e >> 8) & 15;
            uint32_t index = (e >> 16) + ((sent >> root_bits) & ((1u << sub) - 1));
            ASSERT_LT(index, size);
            e = t.entries[index];
            at_level = len - root_bits;
        }
        ASSERT_EQ(e, sym << 16 | at_level << 8 | at_level) << "symbol " << sym << " of length " << len;
    }
}

TEST(InflateTables, RandomCompleteCodesFitTheirTablesAndDecode) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; round++) {
        if (round % 2 == 0) {
            expect_code_decodes(random_complete_code(rng, 288), LITLEN_ROOT_BITS, INFLATE_LITLEN_TABLE_SIZE);
        } else {
            expect_code_decodes(random_complete_code(rng, 32), DISTANCE_ROOT_BITS, INFLATE_DISTANCE_TABLE_SIZE);
        }
        if (HasFatalFailure()) return;
    }
    // Near the most room a code can take. 288 symbols: codes of 1..6 and 8..11 bits
    // leave 17 root prefixes, each filled by 16 codes of 15 bits behind it (2048 + 17
    // sub-tables of 16 entries). 32 symbols: codes of 1..8 bits leave one prefix, where
    // a chain of 9..15 bits needs a sub-table of 128 entries.
    std::vector<uint8_t> many(288, 0);
    unsigned sym = 0;
    for (unsigned len : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11}) many[sym++] = (uint8_t)len;
    while (sym < 10 + 17 * 16) many[sym++] = 15;
    expect_code_decodes(many, LITLEN_ROOT_BITS, INFLATE_LITLEN_TABLE_SIZE);
    std::vector<uint8_t> chain(32, 0);
    for (unsigned len = 1; len <= 15; len++) chain[len - 1] = (uint8_t)len;
    chain[15] = 15;
    expect_code_decodes(chain, DISTANCE_ROOT_BITS, INFLATE_DISTANCE_TABLE_SIZE);
    for (unsigned len = 1; len <= 15; len++) many[len - 1] = (uint8_t)len;
    many[15] = 15;
    std::fill(many.begin() + 16, many.end(), 0);
    expect_code_decodes(many, LITLEN_ROOT_BITS, INFLATE_LITLEN_TABLE_SIZE);
}

TEST(InflateTables, IncompleteEmptyAndOverSubscribedCodes) {
    // Over-subscribed: 2; incomplete beyond a single one-bit code: 1.
    EXPECT_EQ(BuiltTable({1, 1, 1}, DISTANCE_CODE, DISTANCE_ROOT_BITS, INFLATE_DISTANCE_TABLE_SIZE).result, 2);
    EXPECT_EQ(BuiltTable({2, 2, 2}, DISTANCE_CODE, DISTANCE_ROOT_BITS, INFLATE_DISTANCE_TABLE_SIZE).result, 1);
    EXPECT_EQ(BuiltTable({1, 0, 2}, DISTANCE_CODE, DISTANCE_ROOT_BITS, INFLATE_DISTANCE_TABLE_SIZE).result, 1);
    // A single one-bit code: 0 decodes it, 1 is invalid and takes its bit.
    BuiltTable one({0, 0, 0, 1}, DISTANCE_CODE, DISTANCE_ROOT_BITS, INFLATE_DISTANCE_TABLE_SIZE);
    ASSERT_EQ(one.result, 0);
    for (unsigned i = 0; i < 1u << DISTANCE_ROOT_BITS; i++) {
        // distance code 3: base 4, no extra bits
        EXPECT_EQ(one.entries[i], i % 2 ? ENTRY_EXCEPTIONAL | 1 << 8 | 1 : 4u << 16 | 1 << 8 | 1) << i;
    }
    EXPECT_TRUE(one.canaries_intact(1u << DISTANCE_ROOT_BITS));
    // No codes at all: every lookup is invalid and takes no bits.
    BuiltTable none(std::vector<uint8_t>(30, 0), DISTANCE_CODE, DISTANCE_ROOT_BITS, INFLATE_DISTANCE_TABLE_SIZE);
    ASSERT_EQ(none.result, 0);
    for (unsigned i = 0; i < 1u << DISTANCE_ROOT_BITS; i++) EXPECT_EQ(none.entries[i], ENTRY_EXCEPTIONAL) << i;
    EXPECT_TRUE(none.canaries_intact(1u << DISTANCE_ROOT_BITS));
}

TEST(InflateTables, EntriesOfLiteralsLengthsEndAndInvalidSymbols) {
    std::vector<uint8_t> lengths(288);  // the fixed code
    for (unsigned i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    BuiltTable t(lengths, LITLEN_CODE, LITLEN_ROOT_BITS, INFLATE_LITLEN_TABLE_SIZE);
    ASSERT_EQ(t.result, 0);
    EXPECT_TRUE(t.canaries_intact(1u << LITLEN_ROOT_BITS));
    auto entry_of = [&](unsigned code, unsigned len) {
        unsigned sent = 0;
        for (unsigned b = 0; b < len; b++) sent |= ((code >> (len - 1 - b)) & 1) << b;
        return t.entries[sent];
    };
    EXPECT_EQ(entry_of(0x30 + 'A', 8), ENTRY_LITERAL | 'A' << 16 | 8 << 8 | 8);
    EXPECT_EQ(entry_of(0x190 + 200 - 144, 9), ENTRY_LITERAL | 200u << 16 | 9 << 8 | 9);
    EXPECT_EQ(entry_of(0, 7), ENTRY_EXCEPTIONAL | ENTRY_END_OF_BLOCK | 7 << 8 | 7);  // 256
    EXPECT_EQ(entry_of(9, 7), 11u << 16 | 7 << 8 | (7 + 1));                         // 265: 11, 1 extra bit
    EXPECT_EQ(entry_of(0xC0 + 5, 8), 258u << 16 | 8 << 8 | 8);                       // 285: 258
    EXPECT_EQ(entry_of(0xC0 + 6, 8), ENTRY_EXCEPTIONAL | 8 << 8 | 8);                // 286: invalid
    EXPECT_EQ(entry_of(0xC0 + 7, 8), ENTRY_EXCEPTIONAL | 8 << 8 | 8);                // 287: invalid
    // Distances: 29 is 24577 with 13 extra bits; 30 and 31 are invalid.
    BuiltTable d(std::vector<uint8_t>(32, 5), DISTANCE_CODE, DISTANCE_ROOT_BITS, INFLATE_DISTANCE_TABLE_SIZE);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.entries[0x17], 24577u << 16 | 5 << 8 | (5 + 13));  // 11101 sent as 10111
    EXPECT_EQ(d.entries[0x0F], ENTRY_EXCEPTIONAL | 5 << 8 | 5);      // 30: 11110 sent as 01111
    EXPECT_EQ(d.entries[0x1F], ENTRY_EXCEPTIONAL | 5 << 8 | 5);      // 31
}

}  // namespace

namespace {

// The shared deflate fixtures: streams with an expected output decode to it; the
// others are malformed and each has its result here.
struct FixtureVerdict {
    const char* path;
    int result;
};

const FixtureVerdict MALFORMED_FIXTURES[] = {
    {"deflate/dotnet/GoogleTestData-empty.deflate", 1},  // no bytes: no final block
    {"deflate/libdeflate/invalid-too-many-codeword-lengths.deflate", 1},
    {"deflate/libdeflate/overread-truncated-dynamic-block-zero-codeword.deflate", 1},
    {"deflate/zlib-infcover/00-invalid-stored-block-lengths.deflate", 1},
    {"deflate/zlib-infcover/02-invalid-block-type.deflate", 2},
    {"deflate/zlib-infcover/04-too-many-length-or-distance-symbols.deflate", 1},
    {"deflate/zlib-infcover/05-invalid-code-lengths-set.deflate", 1},
    {"deflate/zlib-infcover/06-invalid-bit-length-repeat.deflate", 1},
    {"deflate/zlib-infcover/07-invalid-bit-length-repeat.deflate", 1},
    {"deflate/zlib-infcover/08-invalid-code-missing-end-of-block.deflate", 1},
    {"deflate/zlib-infcover/09-invalid-literal-lengths-set.deflate", 2},
    {"deflate/zlib-infcover/10-invalid-distances-set.deflate", 1},
    {"deflate/zlib-infcover/11-invalid-literal-length-code.deflate", 1},
    {"deflate/zlib-infcover/12-invalid-distance-code.deflate", 1},
    {"deflate/zlib-infcover/13-invalid-distance-too-far-back.deflate", 1}, // ends before its final block
    {"deflate/zlib-infcover/19-force-window-allocation.deflate", 1},
    {"deflate/zlib-infcover/20-force-window-replacement.deflate", 1},
    {"deflate/zlib-infcover/25-fast-length-extra-bits.deflate", 1}, // too far back, as zlib has it
    {"deflate/zlib-infcover/26-fast-distance-extra-bits.deflate", 1}, // too far back, as zlib has it
    {"deflate/zlib-infcover/27-fast-invalid-distance-code.deflate", 1},
    {"deflate/zlib-infcover/28-fast-invalid-literal-length-code.deflate", 1},
    {"deflate/zlib-infcover/29-fast-2nd-level-codes-and-too-far-back.deflate", 1}, // too far back, as zlib has it
    {"deflate/zlib-puff/puff-00-04.deflate", 1},
    {"deflate/zlib-puff/puff-01-00.deflate", 1},
    {"deflate/zlib-puff/puff-02-0000000000.deflate", 1},
    {"deflate/zlib-puff/puff-03-000100feff.deflate", 1},
    {"deflate/zlib-puff/puff-05-027effff.deflate", 1},
    {"deflate/zlib-puff/puff-06-02.deflate", 1},
    {"deflate/zlib-puff/puff-07-04804992244992240fb4ffff.deflate", 1},
    {"deflate/zlib-puff/puff-08-048049922449922471ffff93.deflate", 2},
    {"deflate/zlib-puff/puff-09-04c0810800000000207feb0b.deflate", 1},
    {"deflate/zlib-puff/puff-11-1a07.deflate", 1},
    {"deflate/zlib-puff/puff-12-0cc081000000000090ff6b04.deflate", 1},
    {"deflate/zlib-puff/puff-13-fc0000.deflate", 1},
    {"deflate/zlib-puff/puff-14-0400feff.deflate", 1},
    {"deflate/zlib-puff/puff-15-04002449.deflate", 1},
    {"deflate/zlib-puff/puff-16-04804992244992240fb4ffff.deflate", 1},
    {"deflate/zlib-puff/puff-17-040024e9ffff.deflate", 1},
    {"deflate/zlib-puff/puff-18-040024e9ff6d.deflate", 1},
    {"deflate/zlib-puff/zeros.raw.deflate", 0}, // valid; 1234567 zeros, checked below
};

std::vector<std::string> deflate_fixtures() {
    std::vector<std::string> paths;
    FILE* manifest = fopen(SFX_FIXTURES_DIR "/MANIFEST.tsv", "r");
    if (!manifest) return paths;
    char line[8192];
    while (fgets(line, sizeof line, manifest)) {
        if (strncmp(line, "deflate\t", 8) != 0) continue;
        char* path = line + 8;
        *strchr(path, '\t') = '\0';
        paths.push_back(path);
    }
    fclose(manifest);
    return paths;
}

TEST(InflateFixtures, SharedDeflateStreams) {
    std::vector<std::string> paths = deflate_fixtures();
    if (paths.empty()) GTEST_SKIP() << "no fixtures at " SFX_FIXTURES_DIR;
    int checked = 0;
    for (const std::string& path : paths) {
        std::string full = std::string(SFX_FIXTURES_DIR) + "/" + path;
        std::string expected_path = full.substr(0, full.size() - 8) + ".expected";
        EngineRun::Member m = inflate_stream(read_file(full));
        const FixtureVerdict* verdict = nullptr;
        for (const FixtureVerdict& v : MALFORMED_FIXTURES) {
            if (path == v.path) verdict = &v;
        }
        if (verdict) {
            EXPECT_EQ(m.result, verdict->result) << path;
            if (path.find("zeros.raw") != std::string::npos) {
                EXPECT_TRUE(m.output == Bytes(1234567, 0));
            }
            continue;
        }
        FILE* e = fopen(expected_path.c_str(), "rb");
        ASSERT_TRUE(e) << path << ": no expected output and no verdict here";
        fclose(e);
        EXPECT_EQ(m.result, 0) << path;
        EXPECT_TRUE(m.output == read_file(expected_path)) << path;
        checked++;
    }
    EXPECT_GT(checked, 40);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Inflate takes no heap memory: its tables live in the stream. The test's own malloc
// counts the blocks taken while members of every block type decode. The sanitizer
// build keeps its allocator, so there the test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define SFX_ALLOCATOR_REPLACEABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SFX_ALLOCATOR_REPLACEABLE 0
#endif
#endif
#ifndef SFX_ALLOCATOR_REPLACEABLE
#define SFX_ALLOCATOR_REPLACEABLE 1
#endif

#if SFX_ALLOCATOR_REPLACEABLE
extern "C" void* __libc_malloc(size_t);
static bool g_counting = false;
static int g_allocations = 0;

extern "C" void* malloc(size_t n) {
    if (g_counting) g_allocations++;
    return __libc_malloc(n);
}
#endif

namespace {

TEST(InflateStreams, TakesNoHeapMemory) {
#if SFX_ALLOCATOR_REPLACEABLE
    Bytes data = sample("binary", 50000, 3);
    BitWriter w;
    fixed_header(w, true);
    w.fixed_symbol('q'), w.fixed_symbol(256);
    for (const Bytes& stream : {zlib_deflate(data, 9, Z_DEFAULT_STRATEGY), zlib_deflate(data, 6, Z_FIXED),
                                zlib_deflate(data, 0, Z_DEFAULT_STRATEGY), w.bytes()}) {
        EngineRun run(stream);
        int result = -1;
        run.extract_at(0, (int32_t)stream.size(), [&](UnzipGlobals* g) {
            // The output stream's buffer is set up front, so the first write takes no block.
            static char stream_buffer[BUFSIZ];
            setvbuf(g->output_file, stream_buffer, _IOFBF, sizeof stream_buffer);
            g_allocations = 0;
            g_counting = true;
            result = decode_member_data(&g->decoder, METHOD_DEFLATED, UINT64_MAX);
            g_counting = false;
            return result;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(g_allocations, 0);
    }
#else
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
}

}  // namespace

// The fast loop is built twice (with BMI2 and without) and the CRC-32 has two paths: with
// the processor's extensions turned off, the plain ones meet the same checks.
TEST(InflatePlainBuilds, SameChecksWithoutProcessorExtensions) {
    cpu_features_use(false);
    zlib_all_levels_and_strategies();
    fast_and_careful_steps_meet_at_every_offset();
    matches_at_every_kind_of_distance();
    cpu_features_use(true);
}
