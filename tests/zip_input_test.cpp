// The engine frame and archive input: name resolution, the backward search for the
// end record at block boundaries, repositioning, the member input limit, headers and
// their variable-length fields, the reach of zip64 values. Archives are built in code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "engine_harness.h"

namespace {

// Zip numbers are little-endian, so the low byte goes first: 0x1234 becomes 34 12.
void put16(Bytes& b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

// Low half first, which keeps the whole number little-endian: 0x11223344 becomes 44 33 22 11.
void put32(Bytes& b, uint32_t v) {
    put16(b, (uint16_t)v);
    put16(b, (uint16_t)(v >> 16));
}

void put64(Bytes& b, uint64_t v) {
    put32(b, (uint32_t)v);
    put32(b, (uint32_t)(v >> 32));
}

Bytes signature(uint8_t a, uint8_t b) { return {'P', 'K', a, b}; }

// Builds the 22 fixed bytes: 4 of signature, 8 of disk and entry counts, 8 of size and offset, 2
// of comment length. The comment itself is left to the caller to append, so the stated length may
// differ from what follows.
Bytes end_record(uint16_t entries, uint32_t central_size, uint32_t central_offset, uint16_t comment_length) {
    Bytes r = signature(5, 6);
    // Both disk numbers are 0; the entry count is written twice, for this disk and for the whole
    // archive.
    put16(r, 0), put16(r, 0), put16(r, entries), put16(r, entries);
    put32(r, central_size), put32(r, central_offset), put16(r, comment_length);
    return r;
}

// Bytes step by 7 modulo 256, so a read shifted by a few bytes compares unequal. Another seed
// gives a different run, which tells one part of a file from its neighbour.
Bytes filler(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(seed + i * 7);
    // With seed 0 the value of 'P', 80, first comes at i = 48, since 48 * 7 = 336 = 256 + 80.
    for (size_t i = 0; i < n; i++) {
        if (b[i] == 'P') b[i] = 'p';  // no stray signature starts
    }
    return b;
}

// ---------------------------------------------------------------------------------
// find_end_record

struct EndCase {
    const char* name;
    Bytes file;
    int status;
    // Offset of the expected record's signature from the start of the file.
    int32_t real_end;  // checked when found
    uint32_t central_offset;
};

// Puts the record in the last 22 bytes, with a stated central directory of 100 bytes right before
// it. For 8192 bytes the record is at 8170 and the directory at 8070.
EndCase record_at_end(const char* name, size_t file_size) {
    size_t prefix = file_size - 22;
    return {name, filler(prefix) + end_record(3, 100, (uint32_t)prefix - 100, 0), RESULT_OK, (int32_t)prefix,
            (uint32_t)prefix - 100};
}

// Each case moves the record relative to the 8192-byte blocks, to the file's end or to the search
// limit. Sizes matter to the byte: a changed size can turn a straddling case into an ordinary one.
std::vector<EndCase> end_cases() {
    std::vector<EndCase> cases;
    cases.push_back({"empty file", {}, RESULT_ERROR, 0, 0});
    // One byte less than the smallest possible record.
    cases.push_back({"21 bytes", filler(21), RESULT_ERROR, 0, 0});
    cases.push_back({"21 bytes holding a signature", signature(5, 6) + filler(17), RESULT_ERROR, 0, 0});
    cases.push_back({"no signature", filler(20000), RESULT_ERROR, 0, 0});
    cases.push_back({"22 bytes: the record alone", end_record(0, 0, 0, 0), RESULT_OK, 0, 0});
    cases.push_back(record_at_end("8192 bytes, read whole", 8192));
    // A tail of 1..18 bytes is not read: the record begins in the first block and
    // is read on into the tail.
    for (size_t size = 8193; size <= 8210; size++) cases.push_back(record_at_end("8193..8210 bytes", size));
    // From 8211 bytes on the signature begins at 8189..8191 and straddles into the
    // tail, which was read (and scanned) first.
    cases.push_back(record_at_end("8211 bytes: signature straddles the block end by 1", 8211));
    // The record begins at 8190: 'P' and 'K' close the first block, and the bytes 5 and 6 open the
    // tail.
    cases.push_back(record_at_end("8212 bytes: by 2", 8212));
    cases.push_back(record_at_end("8213 bytes: by 3", 8213));
    // The first size at which the record begins exactly on the block boundary, at 8192, so that no
    // part of the signature lies before it.
    cases.push_back(record_at_end("8214 bytes", 8214));
    // The record starts at 16462, which is 78 bytes into the tail of 100.
    cases.push_back(record_at_end("a tail that holds the whole record", 16384 + 100));
    {
        // Signature at 8190 of the second block, with a tail of 10 bytes behind the
        // record's last block: the straddle is found in a block read backwards.
        size_t prefix = 8192 + 8190;
        // With the record at 16382, 'P' and 'K' are the last bytes of the second block, and 5 and
        // 6 the first after it.
        Bytes comment = filler(30);
        Bytes file = filler(prefix) + end_record(1, 10, 5, 30) + comment;
        cases.push_back({"signature straddles between two blocks read backwards", file, RESULT_OK, (int32_t)prefix, 5});
    }
    {
        // The real record's comment holds a fake one: the one nearer the end wins.
        Bytes fake = end_record(9, 9, 999, 0);
        // The comment is 40 + 22 + 10 = 72 bytes. The fake record states no comment although 10
        // bytes follow it, so the search is expected to accept a record without matching its
        // comment length to the file's end.
        Bytes comment = filler(40) + fake + filler(10);
        Bytes file = filler(5000) + end_record(1, 10, 4990, (uint16_t)comment.size()) + comment;
        cases.push_back({"comment holding a fake end record", file, RESULT_OK, 5000 + 22 + 40, 999});
    }
    {
        // The longest comment a 16-bit length can state. The signature is 22 + 65535 = 65557 bytes
        // from the end, still inside the limit of 66000 that the test passes.
        Bytes file = filler(100000) + end_record(2, 50, 99950, 65535) + filler(65535, 3);
        cases.push_back({"comment of 65535 bytes", file, RESULT_OK, 100000, 99950});
    }
    {
        // Here the signature is 80022 bytes from the end, so the search must give up before
        // reaching it.
        Bytes file = filler(100000) + end_record(2, 50, 99950, 0) + filler(80000, 3);
        cases.push_back({"record farther than 66000 bytes from the end", file, RESULT_ERROR, 0, 0});
    }
    {
        // The signature 19 bytes before the end: too close to hold a record.
        Bytes file = filler(9000) + end_record(2, 50, 99950, 0);
        // Leaves 19 of the record's 22 bytes, with the signature whole.
        file.resize(file.size() - 3);
        cases.push_back({"record cut by the file's end", file, RESULT_ERROR, 0, 0});
    }
    return cases;
}

// Runs the search on a fresh engine for each case and checks where the record was found and what
// was decoded from it.
TEST(FindEndRecord, TableOfCases) {
    for (const EndCase& c : end_cases()) {
        EngineRun run(c.file);
        ASSERT_TRUE(run.ready()) << c.name;
        int64_t length = run.G->input.length;
        // The second argument limits how far back from the end the search goes, and here it never
        // exceeds the file's length. The limit of 66000 leaves room for a record with the longest
        // comment.
        int status = find_end_record(run.G, length < 66000 ? (int32_t)length : 66000);
        EXPECT_EQ(status, c.status) << c.name << " (size " << c.file.size() << ")";
        // The positions mean something only when a record was both expected and found; a wrong
        // status has been reported just above.
        if (status != RESULT_OK || c.status != RESULT_OK) continue;
        EXPECT_EQ(run.G->real_end_position, c.real_end) << c.name << " (size " << c.file.size() << ")";
        EXPECT_EQ(run.G->end_record.central_offset, c.central_offset) << c.name << " (size " << c.file.size() << ")";
        // The end is computed from the record's own values, not from where the record was found:
        // the fake record at 5062 gives 999 + 9 = 1008.
        EXPECT_EQ(run.G->expected_end_position,
                  (int64_t)(run.G->end_record.central_offset + run.G->end_record.central_size))
            << c.name;
    }
}

// ---------------------------------------------------------------------------------
// Repositioning and reading

TEST(ArchiveInput, SeekAndReadDeliverTheFilesBytes) {
    // 20000 bytes make two full blocks and a third that starts at 16384 and is only partly filled.
    Bytes file = filler(20000, 1);
    EngineRun run(file);
    ArchiveInput* in = &run.G->input;
    uint8_t got[8];
    ASSERT_EQ(input_seek(in, 9000), RESULT_OK);
    ASSERT_EQ(input_read(in, got, 8), 8);
    EXPECT_EQ(memcmp(got, file.data() + 9000, 8), 0);
    EXPECT_EQ(input_position(in), 9008);
    // A step back within the block that was just read, 8192 to 16383.
    ASSERT_EQ(input_seek(in, 8200), RESULT_OK);
    ASSERT_EQ(input_read(in, got, 8), 8);
    EXPECT_EQ(memcmp(got, file.data() + 8200, 8), 0);
    // The skip counts from the end of the last read: 8200 + 8 + 100 = 8308.
    ASSERT_EQ(input_skip(in, 100), RESULT_OK);
    ASSERT_EQ(input_read(in, got, 8), 8);
    EXPECT_EQ(memcmp(got, file.data() + 8308, 8), 0);
    // A negative position is reported as a bad archive, and one too far ahead as a premature end;
    // the two statuses must stay apart.
    EXPECT_EQ(input_seek(in, -1), RESULT_BAD_ARCHIVE);
    // A position is in reach while the 8 KiB block it falls in starts inside the file.
    EXPECT_EQ(input_seek(in, 40000), RESULT_PREMATURE_END);
    // 24576 begins a fourth block, past the file's 20000 bytes. One byte less still falls in the
    // third block, so that seek succeeds although there is nothing to read there.
    EXPECT_EQ(input_seek(in, 3 * 8192), RESULT_PREMATURE_END);
    ASSERT_EQ(input_seek(in, 3 * 8192 - 1), RESULT_OK);
    EXPECT_EQ(input_read(in, got, 8), 0);
    // Reading at the end of the file delivers what there is; then nothing.
    ASSERT_EQ(input_seek(in, 19996), RESULT_OK);
    uint8_t tail[8] = {};
    EXPECT_EQ(input_read(in, tail, 8), 4);
    EXPECT_EQ(input_read(in, tail, 8), 0);
    EXPECT_EQ(input_read(in, tail, 0), 0);
    // A read somewhere else leaves the position where it was.
    ASSERT_EQ(input_seek(in, 100), RESULT_OK);
    // Positioned reads are cut at the file's end as ordinary ones are: 8 bytes from 19990 fit, but
    // from 19998 only 2 remain.
    EXPECT_EQ(input_read_at(in, 19990, tail, 8), 8);
    EXPECT_EQ(memcmp(tail, file.data() + 19990, 8), 0);
    EXPECT_EQ(input_read_at(in, 19998, tail, 8), 2);
    EXPECT_EQ(input_position(in), 100);
}

// The buffer holds larger stretches of the file read at once: wherever the input
// moves, and across the stretches' ends, every byte is the file's own.
TEST(ArchiveInput, ReadsWholeAcrossReadAheadStretches) {
    // Three full stretches and a short fourth one, so that both full and partial fills of the
    // buffer are met.
    Bytes file = filler(3 * READ_AHEAD_SIZE + 1000, 3);
    EngineRun run(file);
    ArchiveInput* in = &run.G->input;
    // The order jumps back and forth so that the buffered stretch often does not hold the next
    // position. The reads of 20000 bytes from just before a stretch's end have to continue in the
    // next one.
    const int32_t positions[] = {2 * READ_AHEAD_SIZE + 5, 100, READ_AHEAD_SIZE - 8192 + 3,
                                 READ_AHEAD_SIZE - 4, 3 * READ_AHEAD_SIZE + 990, 9 * 8192 + 1};
    // Static, since three stretches are a lot to put on the stack.
    static uint8_t got[3 * READ_AHEAD_SIZE];
    for (int32_t p : positions) {
        // At most 20000 bytes, less near the end: the position 3 * READ_AHEAD_SIZE + 990 leaves
        // 10.
        int32_t want = (int32_t)file.size() - p < 20000 ? (int32_t)file.size() - p : 20000;
        ASSERT_EQ(input_seek(in, p), RESULT_OK) << p;
        ASSERT_EQ(input_read(in, got, want), want) << p;
        EXPECT_EQ(memcmp(got, file.data() + p, (size_t)want), 0) << p;
    }
    // Finally three whole stretches in one call, from the very start of the file.
    ASSERT_EQ(input_seek(in, 0), RESULT_OK);
    ASSERT_EQ(input_read(in, got, (int32_t)sizeof got), (int32_t)sizeof got);
    EXPECT_EQ(memcmp(got, file.data(), sizeof got), 0);
}

// Lends every byte of the member to flush_output, one loan at a time; then asks again.
int lend_all(UnzipGlobals* g) {
    const uint8_t* data;
    // Each loan is handed to flush_output before the next is asked for. A count of 0 ends the
    // loop, and extract_at then passes on the value returned below as the member's result.
    for (int32_t n; (n = lend_member_bytes(&g->decoder, &data)) > 0;) flush_output(g, data, (uint32_t)n);
    return lend_member_bytes(&g->decoder, &data);  // asking again past the end still ends
}

// Member data followed by the next header: the bound keeps the header out of the
// data, across the buffer's stretches too, and leaves the position on it.
TEST(ArchiveInput, BoundKeepsTheNextHeaderOutOfMemberData) {
    // The member's place in the file; the offset also decides how its data falls on the stretches'
    // ends.
    struct Case {
        const char* name;
        int32_t offset, size;
    };
    const Case cases[] = {
        {"member inside one stretch", 100, 500},
        {"member ending at a stretch's end", 100, READ_AHEAD_SIZE - 100},
        {"member spanning stretches", 5000, 2 * READ_AHEAD_SIZE + 20000},
        {"empty member", 300, 0},
    };
    for (const Case& c : cases) {
        // The member has its own seed, so bytes taken from before or after it would not compare
        // equal.
        Bytes data = filler((size_t)c.size, 9);
        Bytes file = filler((size_t)c.offset) + data + signature(3, 4) + filler(100);
        EngineRun run(file);
        // The member's claimed size is the bound; lend_all then takes whatever the decoder is
        // willing to lend.
        EngineRun::Member m = run.extract_at(c.offset, c.size, lend_all);
        EXPECT_EQ(m.result, 0) << c.name;
        EXPECT_TRUE(m.output == data) << c.name;
        // The position must be the member's end even where the buffer was filled with bytes beyond
        // it.
        ASSERT_EQ(input_position(&run.G->input), c.offset + c.size) << c.name;
        uint8_t next[4] = {};
        // The header is there in the file, so a count of 0 can only come from the bound.
        EXPECT_EQ(input_read(&run.G->input, next, 4), 0) << c.name;  // still bounded
        ASSERT_EQ(input_seek(&run.G->input, c.offset + c.size), RESULT_OK);
        // After a fresh seek, read_record_bytes must get past the member's end and find the
        // signature of the next header.
        ASSERT_EQ(read_record_bytes(run.G, next, 4), 4) << c.name;
        EXPECT_EQ(memcmp(next, "PK\3\4", 4), 0) << c.name;
    }
}

// A member that claims more than the file holds is read to the file's end; a seek back
// into what was read then finds the file's bytes (a lane decodes member after member
// this way). Files that end inside a stretch and at one's end alike.
TEST(ArchiveInput, ReadingToTheFilesEndLeavesNoStaleBytes) {
    for (size_t size : {size_t(5000), size_t(8192), size_t(READ_AHEAD_SIZE), size_t(READ_AHEAD_SIZE + 20000)}) {
        Bytes file = filler(size, 5);
        EngineRun run(file);
        // Only 3000 bytes remain from here, while the member below claims the size of the whole
        // file. For the first size that is 5000 bytes claimed from position 2000.
        const int32_t from = (int32_t)size - 3000;
        EngineRun::Member m = run.extract_at(from, (int32_t)size, lend_all);
        // Running out of file is no error at this level: the loans simply end, and the output
        // holds the 3000 bytes that exist.
        EXPECT_EQ(m.result, 0) << size;
        EXPECT_EQ(m.output.size(), 3000u) << size;
        // One position inside the bytes just read, one before them and the file's last byte; for
        // 5000 bytes these are 2001, 1900 and 4999.
        for (int32_t back : {from + 1, from - 100, (int32_t)size - 1}) {
            ASSERT_EQ(input_seek(&run.G->input, back), RESULT_OK) << size << " " << back;
            uint8_t got[16] = {};
            const int32_t want = std::min<int32_t>(16, (int32_t)size - back);
            ASSERT_EQ(input_read(&run.G->input, got, want), want) << size << " " << back;
            EXPECT_EQ(memcmp(got, file.data() + back, (size_t)want), 0) << size << " " << back;
        }
    }
}

// Member data of size bytes from 0, its reads failing from now on.
void fail_reads_in_member(EngineRun& run, uint64_t size) {
    // A fatal assertion returns from the function it stands in, so this helper has to be void, and
    // a failure here does not by itself stop the calling test.
    ASSERT_EQ(input_seek(&run.G->input, 0), RESULT_OK);
    input_bound(&run.G->input, size);
    // Empties the buffer, so that the next loan has to go to the reader. With bytes still buffered
    // it could be served without ever meeting the failure.
    run.G->input.buffer_count = 0;
    // The run's own reader is replaced here, so callers save it beforehand and put it back before
    // the run is destroyed.
    run.G->input.reader = failing_reader(run.G->view);
}

// The block runs in a child process. Should lend_member_bytes return, the child reaches exit(0),
// and the wrong exit status fails the test.
TEST(ArchiveInput, ReadErrorInsideMemberDataEndsTheProcess) {
    EXPECT_EXIT(
        {
            EngineRun run(filler(100));
            ViewReader* reader = run.G->input.reader;
            fail_reads_in_member(run, 10);
            const uint8_t* data;
            lend_member_bytes(&run.G->decoder, &data);
            run.G->input.reader = reader;
            exit(0);
        },
        testing::ExitedWithCode(3), "");
}

// In a contained run (sfxpack's verifier) the same error ends the member's data
// instead, for good, and the run keeps the status the stub would have exited with.
TEST(ArchiveInput, ReadErrorInsideMemberDataEndsOnlyAContainedRun) {
    EngineRun run(filler(100));
    ViewReader* reader = run.G->input.reader;
    fail_reads_in_member(run, 10);
    // This setting outlives the run, so it is switched off again before the checks; otherwise
    // later tests would run contained too.
    set_run_contained(true);
    testing::internal::CaptureStdout();
    const uint8_t* data;
    int first = lend_member_bytes(&run.G->decoder, &data);
    // The second call shows that the error sticks: it must report the end again and print nothing
    // more, since the message is expected just once below.
    int again = lend_member_bytes(&run.G->decoder, &data);
    // Captured output is collected from the file descriptor, so text still in stdio's buffer would
    // be missed without the flush.
    fflush(stdout);
    std::string said = testing::internal::GetCapturedStdout();
    set_run_contained(false);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(run.G->fatal_status, EXIT_READ_ERROR);
    EXPECT_EQ(said, "Error reading from ZIP file");
    run.G->input.reader = reader;
}

// A failed record read neither ends the process nor sets a longer stop: it prints its own message,
// worded differently from the one for member data, and returns 0 bytes.
TEST(ArchiveInput, ReadErrorInARecordDeliversNothing) {
    EngineRun run(filler(100));
    ViewReader* reader = run.G->input.reader;
    run.G->input.reader = failing_reader(run.G->view);
    uint8_t got[4];
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_record_bytes(run.G, got, 4), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error reading ZIP file");
    run.G->input.reader = reader;
}

// ---------------------------------------------------------------------------------
// Headers and their fields

Bytes central_header(uint8_t host, uint16_t flags, uint32_t crc, uint32_t csize, uint32_t external,
                     uint32_t local_offset, const std::string& name, uint16_t extra, uint16_t comment) {
    // The fixed part comes to 46 bytes, and the name follows. The extra and comment lengths are
    // only stated, so a caller that passes them must append those bytes itself.
    Bytes h = signature(1, 2);
    // Version 20 made by the given host, then version 20 needed; each is a pair of single bytes.
    h.push_back(20), h.push_back(host), h.push_back(20), h.push_back(0);
    // Method 8 is deflate; the time 0x6000 is 12 << 11, noon exactly.
    put16(h, flags), put16(h, 8), put16(h, 0x6000), put16(h, 0x5821);
    put32(h, crc), put32(h, csize), put32(h, 1234), put16(h, (uint16_t)name.size()), put16(h, extra);
    put16(h, comment), put16(h, 0), put16(h, 1), put32(h, external), put32(h, local_offset);
    return h + Bytes(name.begin(), name.end());
}

TEST(Headers, CentralHeaderFillsTheSlot) {
    // host_stored is what the slot should keep, which can differ from the host byte in the header.
    struct Case {
        uint8_t host;
        uint32_t external;
        int host_stored;
        bool label;
    };
    // Attribute bit 8 marks a volume label, but it counts only for hosts 0, 5, 6 and 11. Hosts 3
    // and 18 with the same bit give no label, nor does host 0 with 0x10 alone. Host 200 is stored
    // as 18, the highest value kept here.
    const Case cases[] = {{0, 8, 0, true},   {5, 8, 5, true},     {6, 8, 6, true},    {11, 8, 11, true},
                          {3, 8, 3, false},  {0, 0x10, 0, false}, {18, 8, 18, false}, {200, 8, 18, false}};
    for (const Case& c : cases) {
        Bytes file = central_header(c.host, 0, 0xDEADBEEF, 77, c.external, 4242, "n", 0, 0);
        EngineRun run(file);
        // process_central_header starts behind the signature, which its caller is expected to have
        // read already.
        ASSERT_EQ(input_seek(&run.G->input, 4), RESULT_OK);
        ASSERT_EQ(process_central_header(run.G), RESULT_OK);
        const CentralHeader& h = run.G->central_header;
        // The decoded header keeps the raw byte, 200 in the last case; only the slot gets the
        // limited value.
        EXPECT_EQ(h.host_system, c.host);
        EXPECT_EQ(h.crc32, 0xDEADBEEFu);
        EXPECT_EQ(h.compressed_size, 77u);
        EXPECT_EQ(h.uncompressed_size, 1234u);
        EXPECT_EQ(h.name_length, 1);
        EXPECT_EQ(h.internal_attributes, 1);
        EXPECT_EQ(h.external_attributes, c.external);
        EXPECT_EQ(h.local_header_offset, 4242u);
        EXPECT_EQ(h.mod_time, 0x6000);
        EXPECT_EQ(run.G->current_slot->host_system, c.host_stored) << (int)c.host;
        EXPECT_EQ(run.G->current_slot->volume_label, c.label) << (int)c.host;
    }
}

TEST(Headers, CutShortHeadersReadAsZerosAndNothingIsPremature) {
    Bytes file = central_header(3, 0, 0x11223344, 77, 0, 4242, "", 0, 0);
    // Behind the signature come 4 bytes of versions, 8 of flags, method, time and date, and 4 of
    // CRC: 16 in all.
    file.resize(4 + 16);  // up to and including the CRC
    EngineRun run(file);
    // A leftover value from an earlier header. It has to become 0, which shows that the missing
    // bytes are cleared and not left as they were.
    run.G->central_header.compressed_size = 0xFFFFFFFF;
    ASSERT_EQ(input_seek(&run.G->input, 4), RESULT_OK);
    ASSERT_EQ(process_central_header(run.G), RESULT_OK);
    EXPECT_EQ(run.G->central_header.crc32, 0x11223344u);
    EXPECT_EQ(run.G->central_header.compressed_size, 0u);
    EXPECT_EQ(run.G->central_header.local_header_offset, 0u);
    // The first call consumed what there was. With not a single byte left, both kinds of header
    // now report a premature end.
    EXPECT_EQ(process_central_header(run.G), RESULT_PREMATURE_END);
    EXPECT_EQ(process_local_header(run.G), RESULT_PREMATURE_END);
}

// With flag bit 3, value 8, the local header's CRC and sizes may be zero, and the real ones come
// from the central directory. Both rounds must therefore end with the same CRC and compressed
// size.
TEST(Headers, LocalHeaderWithSizesInTheCentralDirectory) {
    for (int flag_bits : {0, 8}) {
        uint16_t flags = (uint16_t)flag_bits;
        Bytes h = signature(3, 4);
        h.push_back(20), h.push_back(0);
        put16(h, flags), put16(h, 8), put16(h, 1), put16(h, 2);
        put32(h, flags ? 0u : 0xCAFEF00Du), put32(h, flags ? 0u : 300u), put32(h, flags ? 0u : 900u);
        put16(h, 0), put16(h, 0);
        EngineRun run(h);
        // The slot is filled by hand, standing in for an earlier pass over the central directory.
        run.G->current_slot->crc32 = 0xCAFEF00D;
        run.G->current_slot->compressed_size = 300;
        ASSERT_EQ(input_seek(&run.G->input, 4), RESULT_OK);
        ASSERT_EQ(process_local_header(run.G), RESULT_OK);
        EXPECT_EQ(run.G->local_header.crc32, 0xCAFEF00Du) << flags;
        EXPECT_EQ(run.G->local_header.compressed_size, 300u) << flags;
        // Only the CRC and the compressed size are taken from the slot; the uncompressed size
        // stays as the local header has it, 0 when the flag is set.
        EXPECT_EQ(run.G->local_header.uncompressed_size, flags ? 0u : 900u) << flags;
        EXPECT_EQ(run.G->local_header.method, 8);
        // The time was written as 1 and the date as 2, so swapping the two would show.
        EXPECT_EQ(run.G->local_header.mod_date, 2);
    }
}

struct FieldCase {
    const char* name;
    Bytes field;          // the bytes of the field in the file, followed by "NEXT"
    // Kept apart from the field's size because the reader is told a length and cannot see where
    // the bytes end.
    uint32_t length;      // the length the header states
    HeaderFieldKind kind;
    bool volume_label;
    int status;
    std::string message;
    std::string name_read;  // for NAME
};

std::vector<FieldCase> field_cases() {
    std::string long_name(300, 'n');
    // Cycling letters make the place of a cut visible, which 300 equal ones would not.
    for (size_t i = 0; i < long_name.size(); i++) long_name[i] = (char)('a' + i % 26);
    Bytes long_bytes(long_name.begin(), long_name.end());
    // Stops at the first zero byte, so the fields given this way must not contain one.
    auto b = [](const char* s) { return Bytes(s, s + strlen(s)); };
    // Names keep at most 259 characters. A volume label loses a dot at index 8, so "ABCDEFGH.XYZ"
    // becomes 11 characters; a dot anywhere else, or in an ordinary name, stays.
    return {
        {"name", b("dir/file.txt"), 12, NAME, false, RESULT_OK, "", "dir/file.txt"},
        // Cut, quietly: the stored length (300) tells the placement policy, which refuses it.
        {"name of 300 bytes", long_bytes, 300, NAME, false, RESULT_OK, "", long_name.substr(0, 259)},
        {"name of 259 bytes", Bytes(long_bytes.begin(), long_bytes.begin() + 259), 259, NAME, false, RESULT_OK, "",
         long_name.substr(0, 259)},
        {"volume label", b("ABCDEFGH.XYZ"), 12, NAME, true, RESULT_OK, "", "ABCDEFGHXYZ"},
        {"volume label without a dot at 8", b("ABCDEFG.XYZ"), 11, NAME, true, RESULT_OK, "", "ABCDEFG.XYZ"},
        {"a file's dot at 8 stays", b("ABCDEFGH.XYZ"), 12, NAME, false, RESULT_OK, "", "ABCDEFGH.XYZ"},
        {"extra field", b("\x01\x02\x03"), 3, EXTRA, false, RESULT_OK, "", ""},
        {"comment skipped", b("a comment"), 9, SKIP, false, RESULT_OK, "", ""},
        {"empty field", {}, 0, SKIP, false, RESULT_OK, "", ""},
        // An empty name leaves nothing of the name read before it.
        {"empty name", {}, 0, NAME, false, RESULT_OK, "", ""},
    };
}

TEST(Headers, ReadHeaderFieldTable) {
    for (const FieldCase& c : field_cases()) {
        // The field starts 2 bytes before the block boundary at 8192, so any field of 3 bytes or
        // more crosses it.
        Bytes file = filler(8190) + c.field + Bytes{'N', 'E', 'X', 'T'};  // fields straddle a block
        EngineRun run(file);
        // Set before the call, because read_header_field consults the slot to decide whether a
        // name's dot is removed.
        run.G->current_slot->volume_label = c.volume_label;
        // An old name in the buffer, so that the empty name has something to clear.
        if (c.kind == NAME) strcpy(run.G->member_name, "previous");
        ASSERT_EQ(input_seek(&run.G->input, 8190), RESULT_OK);
        testing::internal::CaptureStdout();
        int status = read_header_field(run.G, c.length, c.kind);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        if (c.kind == NAME) {
            EXPECT_EQ(std::string(run.G->member_name), c.name_read) << c.name;
            // The stored length, less the volume label's dot where it was taken out.
            bool joined = c.volume_label && c.name_read.size() < c.length;
            // The length stays 300 for the long name, though only 259 characters are kept. For the
            // label with its dot removed it is 12 - 1 = 11.
            EXPECT_EQ(run.G->member_name_length, c.length - (joined ? 1 : 0)) << c.name;
        }
        if (c.kind == EXTRA) {
            EXPECT_EQ(memcmp(run.G->extra_field, c.field.data(), c.field.size()), 0) << c.name;
        }
        uint8_t next[4] = {};
        // The whole stated length must have been consumed, including the 41 bytes of the long name
        // that were not kept; otherwise the next record would be read from the wrong place.
        ASSERT_EQ(read_record_bytes(run.G, next, 4), 4) << c.name;
        EXPECT_EQ(memcmp(next, "NEXT", 4), 0) << c.name;
    }
}

TEST(Headers, FieldsCutByTheFileEnd) {
    // Three bytes are left from position 50, where the header will claim 10.
    Bytes file = filler(50) + Bytes{'a', 'b', 'c'};
    EngineRun run(file);
    strcpy(run.G->member_name, "stale name from before");
    ASSERT_EQ(input_seek(&run.G->input, 50), RESULT_OK);
    EXPECT_EQ(read_header_field(run.G, 10, NAME), RESULT_OK);  // delivered in part
    EXPECT_STREQ(run.G->member_name, "abc");
    // The position is now at the file's end. A field delivered in part passes, but one with no
    // bytes at all is a premature end.
    EXPECT_EQ(read_header_field(run.G, 10, NAME), RESULT_PREMATURE_END);
    EXPECT_EQ(read_header_field(run.G, 10, EXTRA), RESULT_PREMATURE_END);
    ASSERT_EQ(input_seek(&run.G->input, 50), RESULT_OK);
    // 50 + 9000 falls in the block that starts at 8192, beyond the 53 bytes of the file, so the
    // skip cannot be carried out.
    EXPECT_EQ(read_header_field(run.G, 9000, SKIP), RESULT_PREMATURE_END);
}

TEST(Headers, LittleEndianReaders) {
    // All four bytes differ, so any wrong order of assembly gives another number.
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0xF4};
    EXPECT_EQ(read_le16(bytes), 0x0201);
    EXPECT_EQ(read_le32(bytes), 0xF4030201u);
}

// ---------------------------------------------------------------------------------
// Zip64 values: taken up to 2^62, so that the engine's signed 64-bit sums of them
// cannot overflow; one past it is refused.

constexpr uint64_t REACH = (uint64_t)1 << 62;

// A zip64 end record, its locator and an end record whose every field is marked.
Bytes zip64_end_records(uint64_t entries, uint64_t central_size, uint64_t central_offset) {
    // The record takes 56 bytes. Its size field leaves out the signature and itself, 12 bytes, and
    // so states 44.
    Bytes r = signature(6, 6);
    put64(r, 44), put16(r, 45), put16(r, 45), put32(r, 0), put32(r, 0);
    put64(r, entries), put64(r, entries), put64(r, central_size), put64(r, central_offset);
    Bytes locator = signature(6, 7);
    // The locator gives offset 0 for the zip64 record, because that record opens the file;
    // prepending anything would make this value wrong.
    put32(locator, 0), put64(locator, 0), put32(locator, 1);
    Bytes end = signature(5, 6);
    // All ones in the entry counts, the size and the offset mean that the real values are in the
    // zip64 record.
    put16(end, 0), put16(end, 0), put16(end, 0xFFFF), put16(end, 0xFFFF);
    put32(end, 0xFFFFFFFF), put32(end, 0xFFFFFFFF), put16(end, 0);
    return r + locator + end;
}

TEST(Zip64, EndRecordValuesWithinReach) {
    struct Case {
        const char* name;
        uint64_t entries, size, offset;
        bool taken;
    };
    const Case cases[] = {
        {"entries of exactly 2^62", REACH, 0, 0, true},
        {"size of exactly 2^62", 3, REACH, 0, true},
        {"offset of exactly 2^62", 3, 0, REACH, true},
        {"offset and size ending at 2^62", 3, 100, REACH - 100, true},
        {"entries past 2^62", REACH + 1, 0, 0, false},
        {"size past 2^62", 3, REACH + 1, 0, false},
        {"offset past 2^62", 3, 0, REACH + 1, false},
        // Each in reach, but the central directory would end past it.
        {"offset and size ending past 2^62", 3, 100, REACH - 99, false},
    };
    // The files are only 98 bytes long; the huge values are merely stated, so no case needs a
    // large archive.
    for (const Case& c : cases) {
        EngineRun run(zip64_end_records(c.entries, c.size, c.offset));
        ASSERT_TRUE(run.ready()) << c.name;
        // The ordinary end record has to be found first: it holds the marks that
        // resolve_zip64_end_record replaces.
        ASSERT_EQ(find_end_record(run.G, (int32_t)run.G->input.length), RESULT_OK) << c.name;
        testing::internal::CaptureStdout();
        int status = resolve_zip64_end_record(run.G);
        fflush(stdout);
        std::string said = testing::internal::GetCapturedStdout();
        // A refused value must be reported both as a status and as a message that names the
        // archive.
        if (!c.taken) {
            EXPECT_EQ(status, RESULT_BAD_ARCHIVE) << c.name;
            EXPECT_EQ(said, std::string("\nerror:  zip64 values out of range in zipfile [ ") +
                                run.G->archive_name + " ]") << c.name;
            continue;
        }
        EXPECT_EQ(status, RESULT_OK) << c.name << ": " << said;
        // The zip64 values take the place of the marked ones in the same record, so later code
        // reads one end record for both kinds of archive.
        const EndRecord& e = run.G->end_record;
        EXPECT_EQ(e.total_entries, c.entries) << c.name;
        EXPECT_EQ(e.central_size, c.size) << c.name;
        EXPECT_EQ(e.central_offset, c.offset) << c.name;
        // The sum is formed again from the new values: 100 + (2^62 - 100) gives exactly 2^62, the
        // largest end accepted.
        EXPECT_EQ(run.G->expected_end_position, (int64_t)(c.offset + c.size)) << c.name;
    }
}

TEST(Zip64, HeaderValuesWithinReach) {
    struct Case {
        const char* name;
        uint64_t uncompressed, compressed, offset;
        bool taken;
    };
    const Case cases[] = {
        {"all three of exactly 2^62", REACH, REACH, REACH, true},
        {"uncompressed size past 2^62", REACH + 1, 0, 0, false},
        {"compressed size past 2^62", 0, REACH + 1, 0, false},
        {"offset past 2^62", 0, 0, REACH + 1, false},
    };
    for (const Case& c : cases) {
        Bytes extra;
        // Field id 1 with 24 bytes of data, three values of 8 bytes each.
        put16(extra, 0x0001), put16(extra, 24);
        put64(extra, c.uncompressed), put64(extra, c.compressed), put64(extra, c.offset);
        // All three start as marked, which is what makes zip64_extra_values look for them in the
        // field. They are stored in the order uncompressed size, compressed size, offset.
        uint64_t uncompressed = 0xFFFFFFFF, compressed = 0xFFFFFFFF, offset = 0xFFFFFFFF;
        EXPECT_EQ(zip64_extra_values(extra.data(), (uint32_t)extra.size(), &uncompressed, &compressed, &offset),
                  c.taken) << c.name;
        // The outputs are compared only when the field is accepted; nothing is asked of them after
        // a refusal.
        if (!c.taken) continue;
        EXPECT_EQ(uncompressed, c.uncompressed) << c.name;
        EXPECT_EQ(compressed, c.compressed) << c.name;
        EXPECT_EQ(offset, c.offset) << c.name;
    }
}

// ---------------------------------------------------------------------------------
// Engine frame

std::string resolve(const std::string& path, bool* ok, std::string* resolved) {
    UnzipGlobals* G = acquire_globals();
    clear_globals(G);
    testing::internal::CaptureStdout();
    // Starts as an empty string, so there is something readable to hand back even when resolving
    // fails.
    char name[PATH_BUFFER_SIZE] = "";
    *ok = resolve_archive_name(path.c_str(), name);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    *resolved = name;
    // Only a resolved name is opened. The engine is then set up on it, which checks that the
    // input's length is that of the file itself.
    int fd = *ok ? open_for_reading(name) : -1;
    ArchiveView view;
    if (fd >= 0 && open_file_view(&view, name, fd, 0) && set_up_run(G, &view)) {
        EXPECT_EQ(G->input.length, (int64_t)file_size(fd));
    }
    if (fd >= 0) close(fd);
    release_buffers(G);
    // Drops the record, so the next call starts from a new one.
    discard_globals(0);
    return out;
}

TEST(EngineFrame, ResolveArchiveName) {
    std::string dir = scratch_path("names");
    // mkdir fails if the directory already exists, which is why the tree is removed at the end of
    // the test.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    // A folder and an archive share the stem "folder": the bare name must skip the directory and
    // resolve to folder.zip.
    write_file(dir + "/folder.zip", filler(30));
    write_file(dir + "/setup.zip", filler(31));
    write_file(dir + "/plain", filler(32));
    struct Case {
        std::string path;
        bool ok;
        std::string resolved;
        std::string message;
    };
    const std::string too_long(300, 'x');
    // The whole path is 259 characters: the directory, one slash and the y's. No room is left to
    // add ".zip", so the name is expected back as given.
    const std::string just_fits = dir + "/" + std::string(259 - dir.size() - 1, 'y');
    const Case cases[] = {
        {dir + "/plain", true, dir + "/plain", ""},
        {dir + "/folder", true, dir + "/folder.zip", ""},
        {dir + "/setup", true, dir + "/setup.zip", ""},
        {dir + "/setup.zip", true, dir + "/setup.zip", ""},
        {dir + "/missing", false, dir + "/missing.zip", "error:  can't find zipfile [ " + dir + "/missing.zip ]\n"},
        {too_long, false, "", "error:  can't find zipfile [ " + too_long + " ]\n"},
        {just_fits, false, just_fits, "error:  can't find zipfile [ " + just_fits + " ]\n"},
    };
    for (const Case& c : cases) {
        bool ok;
        std::string resolved;
        std::string message = resolve(c.path, &ok, &resolved);
        EXPECT_EQ(ok, c.ok) << c.path;
        // An empty expectation marks the path that is too long, where only the refusal and the
        // message are checked; the message must show all 300 characters.
        if (!c.resolved.empty()) {
            EXPECT_EQ(resolved, c.resolved) << c.path;
        }
        EXPECT_EQ(message, c.message) << c.path;
    }
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(EngineFrame, RecordPerThreadAndFreshAfterDiscard) {
    UnzipGlobals* G = acquire_globals();
    // A second request on the same thread returns the record already held and does not make
    // another.
    EXPECT_EQ(acquire_globals(), G);
    clear_globals(G);
    EXPECT_EQ(G->current_slot, &G->slots[0]);
    EXPECT_EQ(G->input.reader, nullptr);
    // Marks one plain counter and one byte deep inside the decoder's window, so a reset that
    // covers only part of the record would show.
    G->extracted_count = 5;
    G->decoder.inflate.window[100] = 7;
    discard_globals(0);
    // The new record may have the same address as the old one, so the test compares contents and
    // not pointers.
    UnzipGlobals* again = acquire_globals();
    EXPECT_EQ(again->extracted_count, 0);
    EXPECT_EQ(again->decoder.inflate.window[100], 0);
    discard_globals(0);
    discard_globals(0);  // nothing held: harmless
}

TEST(EngineFrame, SignaturesAssembledAtRunTime) {
    UnzipGlobals* G = acquire_globals();
    clear_globals(G);
    assemble_signatures(G);
    // Five bytes are compared, so the zero that ends each signature string is checked as well.
    EXPECT_EQ(memcmp(G->local_signature, "PK\3\4", 5), 0);
    EXPECT_EQ(memcmp(G->central_signature, "PK\1\2", 5), 0);
    EXPECT_EQ(memcmp(G->end_signature, "PK\5\6", 5), 0);
    discard_globals(0);
}

// The stubs carry an archive behind them; a complete signature in their own image
// could be taken for part of it.
TEST(EngineFrame, StubImagesHoldNoSignature) {
    int checked = 0;
    for (const char* stub : {"zipsfx", "zipsfx-crypt"}) {
        Bytes image = read_file(std::string(SFX_BIN_DIR) + "/" + stub);
        // An empty image is taken as a stub that was not built, and the other one is still
        // checked.
        if (image.empty()) continue;
        checked++;
        // The first byte after "PK" for local headers, central headers and end records; the second
        // is one higher, so 3 gives 3, 4.
        for (int tail : {3, 1, 5}) {
            Bytes sig = signature((uint8_t)tail, (uint8_t)(tail + 1));
            EXPECT_EQ(std::search(image.begin(), image.end(), sig.begin(), sig.end()), image.end())
                << stub << " holds PK " << (int)tail;
        }
    }
    // With neither stub present nothing was searched, so the test reports itself as skipped and
    // not as passed.
    if (checked == 0) GTEST_SKIP() << "no stubs built in " SFX_BIN_DIR;
}

}  // namespace
