// CRC-32 against its check value and zlib, and the output path that every member
// byte takes: the running CRC, the one write per chunk, and a write that comes up short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "engine_harness.h"
#include "unzip/crc32_paths.h"

namespace {

TEST(Crc32, CheckValueAndEdges) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_update(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0x12345678u, digits, 0), 0x12345678u);
    EXPECT_EQ(crc32_update(0x12345678u, nullptr, 9), 0u);
    const uint32_t* table = crc32_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
}

// Every length and alignment around the 16-byte groups, and chained updates, agree
// with zlib's crc32.
TEST(Crc32, AgreesWithZlibForEveryLengthAndSplit) {
    std::mt19937 rng(5);
    Bytes data(4096 + 64);
    for (uint8_t& b : data) b = (uint8_t)rng();
    for (size_t offset = 0; offset < 16; offset++) {
        for (size_t length = 0; length < 200; length++) {
            const uint8_t* p = data.data() + offset;
            uint32_t expected = (uint32_t)crc32(0, p, (uInt)length);
            ASSERT_EQ(crc32_update(0, p, (uint32_t)length), expected) << offset << " " << length;
            size_t split = length / 3;
            uint32_t chained = crc32_update(crc32_update(0, p, (uint32_t)split), p + split, (uint32_t)(length - split));
            ASSERT_EQ(chained, expected) << "split " << offset << " " << length;
        }
    }
    EXPECT_EQ(crc32_update(0, data.data(), (uint32_t)data.size()), (uint32_t)crc32(0, data.data(), (uInt)data.size()));
}

// Long buffers are taken in groups of lanes: lengths around one and several groups,
// from every alignment, agree with zlib.
TEST(Crc32, AgreesWithZlibAcrossLaneGroups) {
    std::mt19937 rng(6);
    Bytes data(40000);
    for (uint8_t& b : data) b = (uint8_t)rng();
    for (size_t offset : {0, 1, 3, 8}) {
        for (size_t length : {6143, 6144, 6145, 8191, 8192, 8193, 12288, 32768, 39990}) {
            const uint8_t* p = data.data() + offset;
            ASSERT_EQ(crc32_update(0xA5A5A5A5u, p, (uint32_t)length),
                      (uint32_t)crc32(0xA5A5A5A5u, p, (uInt)length)) << offset << " " << length;
        }
    }
}

// x^n modulo P by long division in the plain (unreflected) order, with the full
// 33-bit generator 0x104C11DB7, then bit-reversed into the register's order: a
// second derivation of the folding multipliers.
uint32_t power_by_division(uint32_t n) {
    uint64_t r = 1;
    for (uint32_t i = 0; i < n; i++) {
        r <<= 1;
        if (r & (uint64_t(1) << 32)) r ^= 0x104C11DB7u;
    }
    uint32_t reflected = 0;
    for (int bit = 0; bit < 32; bit++) reflected |= (uint32_t)((r >> bit) & 1) << (31 - bit);
    return reflected;
}

TEST(Crc32, FoldMultipliersAreRemaindersOfPowersOfX) {
    for (const Crc32FoldConstant& k : CRC32_FOLD_CONSTANTS) {
        EXPECT_EQ(k.value, power_by_division(k.power)) << k.power;
    }
    EXPECT_EQ(CRC32_FOLD_CONSTANTS[0].power, 575u);  // four 16-byte blocks on, plus 63
    EXPECT_EQ(CRC32_FOLD_CONSTANTS[1].power, 511u);
    EXPECT_EQ(CRC32_FOLD_CONSTANTS[2].power, 191u);  // one block on
    EXPECT_EQ(CRC32_FOLD_CONSTANTS[3].power, 127u);
    EXPECT_EQ(crc32_x_power(32), power_by_division(32));
    EXPECT_EQ(crc32_x_power(0), 0x80000000u);
}

using Update = uint32_t (*)(uint32_t, const uint8_t*, uint32_t);

// Every length up to a few hundred blocks from every alignment, started from a
// running value and split at several points, against zlib.
void expect_agrees_with_zlib(Update update) {
    std::mt19937 rng(7);
    Bytes data(70000);
    for (uint8_t& b : data) b = (uint8_t)rng();
    for (size_t offset = 0; offset < 16; offset++) {
        for (size_t length = 0; length <= 1100; length += offset == 0 ? 1 : 7) {
            const uint8_t* p = data.data() + offset;
            uint32_t start = (uint32_t)rng();
            uint32_t expected = (uint32_t)crc32(start, p, (uInt)length);
            ASSERT_EQ(update(start, p, (uint32_t)length), expected) << offset << " " << length;
            for (size_t split : {length / 2, length / 5, length - length / 7}) {
                uint32_t chained = update(update(start, p, (uint32_t)split), p + split, (uint32_t)(length - split));
                ASSERT_EQ(chained, expected) << "split " << split << " of " << offset << " " << length;
            }
        }
    }
    for (int round = 0; round < 200; round++) {
        size_t offset = rng() % 64, length = rng() % (data.size() - offset);
        size_t split = rng() % (length + 1);
        const uint8_t* p = data.data() + offset;
        uint32_t expected = (uint32_t)crc32(0, p, (uInt)length);
        ASSERT_EQ(update(0, p, (uint32_t)length), expected) << offset << " " << length;
        ASSERT_EQ(update(update(0, p, (uint32_t)split), p + split, (uint32_t)(length - split)), expected)
            << offset << " " << length << " " << split;
    }
    Bytes zeros(5000, 0), ones(5000, 0xFF);
    for (const Bytes* b : {&zeros, &ones}) {
        for (uint32_t start : {0u, 0xFFFFFFFFu}) {
            ASSERT_EQ(update(start, b->data(), (uint32_t)b->size()), (uint32_t)crc32(start, b->data(), (uInt)b->size()));
        }
    }
}

TEST(Crc32, TableAloneAgreesWithZlib) { expect_agrees_with_zlib(crc32_update_table); }

TEST(Crc32, FoldingAgreesWithZlib) {
    if (!crc32_folding_available()) GTEST_SKIP() << "no carry-less multiply on this processor";
    expect_agrees_with_zlib(crc32_update_folding);
}

TEST(Crc32, ChosenPathAgreesWithZlib) {
    expect_agrees_with_zlib([](uint32_t crc, const uint8_t* p, uint32_t n) { return crc32_update(crc, p, n); });
}

// A record with an open output file, as a member's extraction sets it up.
struct Output {
    UnzipGlobals* G;
    std::string path;
    explicit Output(const char* mode = "wb") : G(acquire_globals()), path(scratch_path("out")) {
        clear_globals(G);
        G->output_file = fopen(path.c_str(), mode);
    }
    ~Output() {
        if (G->output_file) fclose(G->output_file);
        discard_globals(0);
        unlink(path.c_str());
    }
};

TEST(FlushOutput, ChunksReachTheFileInOrderWithTheirCrc) {
    Output out;
    Bytes first(WINDOW_SIZE, 'a'), second = {'x', 'y', 'z'};
    EXPECT_EQ(flush_output(out.G, first.data(), (uint32_t)first.size()), RESULT_OK);
    EXPECT_EQ(flush_output(out.G, second.data(), 0), RESULT_OK);
    EXPECT_EQ(flush_output(out.G, second.data(), 3), RESULT_OK);
    Bytes all = first + second;
    EXPECT_EQ(out.G->member_crc, (uint32_t)crc32(0, all.data(), (uInt)all.size()));
    EXPECT_EQ(out.G->write_failed, 0);
    EXPECT_TRUE(read_file(out.path) == all);
}

TEST(FlushOutput, ZeroLengthChunkLeavesEverythingAlone) {
    Output out;
    out.G->member_crc = 0xABCDEF01u;
    uint8_t byte = 1;
    EXPECT_EQ(flush_output(out.G, &byte, 0), RESULT_OK);
    EXPECT_EQ(out.G->member_crc, 0xABCDEF01u);
    EXPECT_TRUE(read_file(out.path).empty());
}

// A full disk: the write comes up short. Later chunks are not written but still
// counted in the CRC, so the member's CRC check sees all its data.
TEST(FlushOutput, ShortWriteSetsWriteFailedAndKeepsTheCrc) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    UnzipGlobals* G = acquire_globals();
    clear_globals(G);
    G->output_file = fopen("/dev/full", "wb");
    ASSERT_NE(G->output_file, nullptr);
    Bytes a(1000, 'a'), b(500, 'b');
    EXPECT_EQ(flush_output(G, a.data(), (uint32_t)a.size()), RESULT_OUTPUT_FAILED);
    EXPECT_EQ(G->write_failed, 2);
    EXPECT_EQ(flush_output(G, b.data(), (uint32_t)b.size()), RESULT_OUTPUT_FAILED);
    Bytes all = a + b;
    EXPECT_EQ(G->member_crc, (uint32_t)crc32(0, all.data(), (uInt)all.size()));
    fclose(G->output_file);
    discard_globals(0);
}

TEST(FlushOutput, NoWriteOnceFailed) {
    Output out;
    out.G->write_failed = 2;
    Bytes a = {'q'};
    EXPECT_EQ(flush_output(out.G, a.data(), 1), RESULT_OUTPUT_FAILED);
    EXPECT_TRUE(read_file(out.path).empty());
    EXPECT_EQ(out.G->member_crc, (uint32_t)crc32(0, a.data(), 1));
}

// A chunk goes out in one low-level write, past the stream's buffer: nothing waits
// in the FILE for a later flush.
TEST(FlushOutput, WritesBypassTheStreamBuffer) {
    Output out;
    Bytes a(100, 'k');
    ASSERT_EQ(flush_output(out.G, a.data(), 100), RESULT_OK);
    EXPECT_EQ(read_file(out.path).size(), 100u);  // before any fflush or fclose
}

}  // namespace
