// The engine in-process (so the sanitizers see it): unzip_archive's count, what
// unzip_failed_last_run says, and the walk's batches, on archives built here byte by
// byte. zlib's crc32 and raw deflate are the independent control.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "unzip/unzip.h"

namespace {

struct Member {
    std::string name;
    std::string data;
    uint16_t method = 0;  // 0 stored, 8 deflated (zlib), anything else written as stored
    uint8_t host = 3;
    uint32_t attributes = 0;
};

void put16(std::string& s, uint32_t v) {
    s += (char)(v & 0xFF);
    s += (char)(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zip archive of the members; `stated_entries` overrides the end record's count.
std::string build_zip(const std::vector<Member>& members, int stated_entries = -1) {
    std::string body, central;
    const uint16_t date = (41 << 9) | (7 << 5) | 14, time = (13 << 11) | (45 << 5) | 29;
    for (const Member& m : members) {
        std::string packed = m.method == 8 ? deflate_raw(m.data) : m.data;
        uint32_t crc = (uint32_t)crc32(0, (const Bytef*)m.data.data(), (uInt)m.data.size());
        uint32_t offset = (uint32_t)body.size();
        auto common = [&](std::string& s) {
            put16(s, 0);  // flags
            put16(s, m.method);
            put16(s, time);
            put16(s, date);
            put32(s, crc);
            put32(s, (uint32_t)packed.size());
            put32(s, (uint32_t)m.data.size());
            put16(s, (uint32_t)m.name.size());
            put16(s, 0);  // extra
        };
        body += "PK";
        body += "\3\4";
        put16(body, 20);
        common(body);
        body += m.name + packed;
        central += "PK";
        central += "\1\2";
        put16(central, 20 | m.host << 8);
        put16(central, 20);
        common(central);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, m.attributes);
        put32(central, offset);
        central += m.name;
    }
    std::string end = "PK";
    end += "\5\6";
    put32(end, 0);
    uint32_t count = stated_entries < 0 ? (uint32_t)members.size() : (uint32_t)stated_entries;
    put16(end, count);
    put16(end, count);
    put32(end, (uint32_t)central.size());
    put32(end, (uint32_t)body.size());
    put16(end, 0);
    return body + central + end;
}

// Runs unzip_archive in a fresh scratch folder; keeps what it printed.
class UnzipRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

    int unzip(const std::string& archive_bytes, const char* name = "a.zip") {
        if (!archive_bytes.empty()) e2e::write_file(name, archive_bytes);
        fflush(stdout);
        int saved = dup(1);
        int capture = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(capture, 1);
        int count = unzip_archive(name);
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(capture);
        printed_ = e2e::read_file("stdout.txt");
        unlink("stdout.txt");
        unlink(name);
        return count;
    }

    e2e::ScratchDir dir_;
    char old_cwd_[4096];
    std::string printed_;
};

TEST_F(UnzipRun, CountsMembersWrittenAndRunsTwiceInARow) {
    std::string zip = build_zip({{"a.txt", "alpha"}, {"b/c.txt", std::string(40000, 'c'), 8},
                                 {"d/", ""}, {"e.bin", std::string(32769, 'e')}});
    for (int run = 0; run < 2; run++) {
        EXPECT_EQ(unzip(zip), 3);
        EXPECT_FALSE(unzip_failed_last_run());
        EXPECT_EQ(printed_, "\nUnzipped file a.txt of size 5\nUnzipped file b/c.txt of size 40000"
                            "\nUnzipped file e.bin of size 32769");
        EXPECT_EQ(e2e::read_file("b/c.txt"), std::string(40000, 'c'));
        EXPECT_TRUE(e2e::exists("d"));
    }
}

// Entries around the 64-entry batches: every member comes out once, in order.
TEST_F(UnzipRun, BatchesOf64) {
    for (int n : {63, 64, 65, 128, 129}) {
        std::vector<Member> members;
        std::string want;
        for (int i = 0; i < n; i++) {
            std::string name = "m" + std::to_string(i);
            members.push_back({name, std::string((size_t)i * 50, (char)('a' + i % 26)), (uint16_t)(i % 2 ? 8 : 0)});
            want += "\nUnzipped file " + name + " of size " + std::to_string(i * 50);
        }
        EXPECT_EQ(unzip(build_zip(members)), n) << n;
        EXPECT_EQ(printed_, want) << n;
        EXPECT_FALSE(unzip_failed_last_run());
    }
}

struct OutcomeCase {
    const char* what;
    std::vector<Member> members;
    int stated_entries;
    int count;
    bool failed;
    const char* printed;
};

// Which runs count as failed: status RESULT_ERROR or worse, or a refused member; an
// archive that states no entries is not one.
TEST_F(UnzipRun, FailedLastRun) {
    const OutcomeCase cases[] = {
        {"no entries", {}, -1, 0, false, ""},
        {"backslashes only warn", {{"x\\y.txt", "y", 0, 0}}, -1, 1, false,
         "\nUnzipped file x/y.txt of size 1"},
        {"method 12 is refused", {{"m.txt", "m", 12}, {"n.txt", "n"}}, -1, 1, true,
         "Error unzipping files\nUnzipped file n.txt of size 1"},
        {"a name leading outside", {{"../up.txt", "u"}, {"n.txt", "n"}}, -1, 1, true,
         "\nSkipped ../up.txt: its name leads outside the current directory"
         "\nUnzipped file n.txt of size 1"},
        {"more entries stated than there are", {{"n.txt", "n"}}, 2, 1, true,
         "\nUnzipped file n.txt of size 1Bad Ending Signature for Central dir"},
    };
    for (const OutcomeCase& c : cases) {
        EXPECT_EQ(unzip(build_zip(c.members, c.stated_entries)), c.count) << c.what;
        EXPECT_EQ(unzip_failed_last_run(), c.failed) << c.what;
        EXPECT_EQ(printed_, c.printed) << c.what;
    }
}

TEST_F(UnzipRun, NoEndRecordOrNoFile) {
    EXPECT_EQ(unzip("PK\3\4 but nothing else of a zip archive"), 0);
    EXPECT_TRUE(unzip_failed_last_run());
    EXPECT_EQ(printed_, "");

    EXPECT_EQ(unzip("", "missing"), 0);
    EXPECT_TRUE(unzip_failed_last_run());
    EXPECT_EQ(printed_, "error:  can't find zipfile [ missing.zip ]\n");
}

}  // namespace
