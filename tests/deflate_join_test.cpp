// Deflate streams made piece by piece by libdeflate and joined into one: zlib, an
// independent decoder, must read the joined stream as the pieces' bytes in order.
#include <libdeflate.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "builder/deflate_join.h"

namespace {

// Compresses the input in one call into a buffer of the worst-case size, then trims it to the byte
// count returned. The result is raw deflate with no zlib or gzip wrapper.
std::vector<uint8_t> deflate(const std::string& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// The buffer holds one byte more than expected, so a stream that decodes to too much gives a
// longer string and fails the caller's comparison. Z_FINISH asks for the whole stream in this
// single call.
std::string inflate_raw(const std::vector<uint8_t>& stream, size_t expected) {
    std::string out(expected + 1, '\0');
    z_stream z{};
    // Negative window bits select raw deflate, here with a 32 KB window; a positive value would
    // demand a zlib header.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = (uInt)stream.size();
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = (uInt)out.size();
    int status = inflate(&z, Z_FINISH);
    EXPECT_EQ(status, Z_STREAM_END);
    // A final mark left on an earlier piece would end decoding there, with the later pieces still
    // unread.
    EXPECT_EQ(z.avail_in, 0u) << "bytes left after the final block";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::string random_text(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& ch : s) ch = (char)(rng() & 0xFF);
    return s;
}

std::string prose(size_t n, unsigned seed) {
    static const char* words[] = {"archive ", "stub ", "payload ", "member ", "folder\n", "a ", "the "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 7];
    s.resize(n);
    return s;
}

// Every kind of block ends a piece somewhere: stored (random), fixed (short), dynamic
// (prose), repeats, and one byte; at the lowest and highest levels.
TEST(DeflateJoin, JoinedPiecesInflateToTheWhole) {
    // The 70000 random bytes exceed the 65535 that one stored block can hold, so storing them
    // takes more than one block.
    const std::vector<std::string> pieces = {
        prose(300000, 1), random_text(70000, 2), "x", std::string(100000, 'z'),
        "short text", prose(400000, 3), random_text(5, 4), prose(12345, 5),
    };
    for (int level : {1, 6, 12}) {
        std::vector<uint8_t> joined;
        std::string whole;
        for (size_t i = 0; i < pieces.size(); i++) {
            std::vector<uint8_t> stream = deflate(pieces[i], level);
            // The last piece keeps its final mark, which the decoder needs to report the end of
            // the stream.
            if (i + 1 < pieces.size()) {
                ASSERT_TRUE(make_joinable(&stream)) << "piece " << i;
            }
            joined.insert(joined.end(), stream.begin(), stream.end());
            whole += pieces[i];
        }
        EXPECT_EQ(inflate_raw(joined, whole.size()), whole) << "level " << level;
    }
}

TEST(DeflateJoin, FindsTheEndOfOneStream) {
    std::vector<uint8_t> stream = deflate(prose(50000, 9), 6);
    StreamEnd end;
    ASSERT_TRUE(find_stream_end(stream.data(), stream.size(), &end));
    // end_bit lies one past the last bit used, so it is rounded up to bytes: 8001 bits take 1001
    // bytes, 8000 take 1000.
    EXPECT_EQ((end.end_bit + 7) / 8, stream.size());
    EXPECT_LT(end.final_block_bit, end.end_bit);
    // Bits count from the lowest of each byte: bit 19 is byte 2, shifted right by 3.
    EXPECT_TRUE(stream[end.final_block_bit / 8] >> (end.final_block_bit % 8) & 1) << "the final mark";
}

TEST(DeflateJoin, RefusesWhatIsNotOneWholeStream) {
    std::vector<uint8_t> stream = deflate(prose(50000, 9), 6);
    StreamEnd end;
    // Half the stream stops before its final block is complete, so there is no end to find.
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + (long)stream.size() / 2);
    EXPECT_FALSE(find_stream_end(cut.data(), cut.size(), &end));
    const uint8_t reserved_type[] = {0x07};  // final, block type 3
    EXPECT_FALSE(find_stream_end(reserved_type, sizeof reserved_type, &end));
}

}  // namespace
