// The engine in-process (so the sanitizers see it): unzip_archive's count, what
// unzip_failed_last_run says, and the walk's batches, on archives built here byte by
// byte. zlib's crc32 and raw deflate are the independent control.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/placement.h"
#include "platform/run_report.h"
#include "tests/support/e2e.h"
#include "tests/support/zip_builder.h"
#include "unzip/unzip.h"
#include "support/report_recorder.h"

namespace {

using ziptest::build_zip;
using ziptest::deflate_raw;
using ziptest::Member;
// Bytes the process reads while counting is on: the engine's archive input, counted at
// the system calls it makes, by whichever of its threads makes them.
std::atomic<bool> counting_reads{false};
std::atomic<size_t> bytes_read{0};

ssize_t counted(ssize_t n) {
    if (counting_reads && n > 0) bytes_read += (size_t)n;
    return n;
}
}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    return counted(syscall(SYS_read, fd, buffer, count));
}
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return counted(syscall(SYS_pread64, fd, buffer, count, offset));
}
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return counted(syscall(SYS_pread64, fd, buffer, count, offset));
}

namespace {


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

const RunReport RECORDING = {
    [](const RunReport* self, const char* name, bool, unsigned long long size) {
        record(self, 'x', name, "\nUnzipped file " + std::string(name) + " of size " + std::to_string(size));
    },
    [](const RunReport* self, const char* name, const char* reason, const char* detail) {
        char text[1024];
        snprintf(text, sizeof text, "\n" REFUSAL_LINE, REFUSAL_VALUES(name, reason, detail));
        record(self, 'r', name, text);
    },
    record_failed,
    record_said,
};

// A hostile archive run with a report of its own, into a folder of its own: each
// member's outcome comes named, in order, with the very text the stub prints for it,
// and nothing lands in the current directory. Then the stub's own report prints the
// same lines.
TEST_F(UnzipRun, ReportTellsEachMemberWhatTheStubPrints) {
    const std::string zip = build_zip({{"../up.txt", "u"},
                                       {"s.bin", std::string(5000, 's'), 0, 3, 0, 100},
                                       {"m.txt", "m", 12},
                                       {"n.txt", "n"},
                                       {"x/", ""}},
                                      6);
    const std::vector<Told> want = {
        {'r', "../up.txt", "\nSkipped ../up.txt: its name leads outside the current directory"},
        {'f', "s.bin", "\nFile s.bin grows past its declared size of 100 bytes"},
        {'f', "m.txt", "Error unzipping files"},
        {'x', "n.txt", "\nUnzipped file n.txt of size 1"},
        {'s', "", "Bad Ending Signature for Central dir"},
    };
    e2e::write_file("a.zip", zip);
    ASSERT_EQ(mkdir("out", 0755), 0);
    Recorder recorder{RECORDING, {}};
    EXPECT_EQ(unzip_archive("a.zip", (dir_ / "out").c_str(), &recorder.table), 1);
    EXPECT_TRUE(unzip_failed_last_run());
    EXPECT_EQ(recorder.told, want);
    std::string lines;
    for (const Told& t : recorder.told) lines += t.text;
    std::map<std::string, std::string> here;
    for (const auto& entry : e2e::read_tree(".")) here[entry.first] = entry.second.bytes;
    EXPECT_EQ(here, (std::map<std::string, std::string>{{"a.zip", zip}, {"out", ""}, {"out/m.txt", ""},
                                                        {"out/n.txt", "n"}, {"out/s.bin", std::string(100, 's')},
                                                        {"out/x", ""}}));

    EXPECT_EQ(unzip(zip), 1);
    EXPECT_EQ(printed_, lines);
}

// A member's output never grows past the uncompressed size its central entry
// declares, and one that ends short of it fails too; the next member comes out.
TEST_F(UnzipRun, DeclaredSizesHold) {
    struct Case {
        const char* what;
        Member member;
        size_t written;  // bytes the member's file ends with
        const char* printed;
    };
    const std::string zeros(4 << 20, '\0');  // 4 MiB deflate to about 4 KB
    const Case cases[] = {
        {"stored, too long", {"s.bin", std::string(5000, 's'), 0, 3, 0, 100}, 100,
         "\nFile s.bin grows past its declared size of 100 bytes"},
        {"deflated, too long", {"d.bin", zeros, 8, 3, 0, 10}, 10,
         "\nFile d.bin grows past its declared size of 10 bytes"},
        {"stored, too short", {"s.bin", std::string(100, 's'), 0, 3, 0, 5000}, 100,
         "\nFile s.bin ends short of its declared size of 5000 bytes"},
        {"deflated, too short", {"d.bin", std::string(40000, 'd'), 8, 3, 0, 40001}, 40000,
         "\nFile d.bin ends short of its declared size of 40001 bytes"},
        {"deflated, exactly a window", {"d.bin", std::string(32768, 'w'), 8}, 32768,
         "\nUnzipped file d.bin of size 32768"},
    };
    for (const Case& c : cases) {
        bool good = strncmp(c.printed, "\nUnzipped", 9) == 0;
        EXPECT_EQ(unzip(build_zip({c.member, {"next.txt", "next"}})), good ? 2 : 1) << c.what;
        EXPECT_EQ(unzip_failed_last_run(), !good) << c.what;
        EXPECT_EQ(printed_, std::string(c.printed) + "\nUnzipped file next.txt of size 4") << c.what;
        EXPECT_EQ(e2e::read_file(c.member.name), c.member.data.substr(0, c.written)) << c.what;
        EXPECT_EQ(e2e::read_file("next.txt"), "next") << c.what;
    }
}

// A member that inflates past its declared size stops being decoded there: the rest of
// its data is not even read, however much of it there is.
TEST_F(UnzipRun, DecodingStopsAtTheDeclaredSize) {
    std::string noise(8 << 20, '\0');
    uint32_t state = 1;
    for (char& c : noise) c = (char)((state = state * 1103515245u + 12345u) >> 24);
    std::string zip = build_zip({{"bomb.bin", noise, 8, 3, 0, 10}});
    e2e::write_file("a.zip", zip);
    bytes_read = 0;
    counting_reads = true;
    unzip("");
    counting_reads = false;
    EXPECT_EQ(printed_, "\nFile bomb.bin grows past its declared size of 10 bytes");
    EXPECT_LT(bytes_read.load(), (size_t)(1 << 20)) << "of a " << zip.size() << "-byte archive";
}

// Patches a 16- or 32-bit little-endian field of an archive built here.
std::string patched(std::string zip, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; i++) zip[at + (size_t)i] = (char)(value >> (8 * i) & 0xFF);
    return zip;
}

// A member whose local header and data reach into another member's, into the central
// directory or past the file's end is refused with its line; the member it reaches
// into has its own bytes where its headers say and comes out.
TEST_F(UnzipRun, OverlappingMembersAreRefused) {
    // a.txt's local header at 0, b.txt's at 40; the central entries at 80 and 131.
    const std::string zip = build_zip({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    const size_t a_central = 80, b_central = 131;
    const std::string overlap = ": its data overlap another member or the central directory";
    struct Case {
        const char* what;
        std::string archive;
        std::string printed;
    };
    const Case cases[] = {
        {"both entries at one local header", patched(zip, b_central + 42, 0, 4),
         "\nSkipped a.txt" + overlap + "\nSkipped b.txt" + overlap},
        {"data reaching into the next member", patched(zip, a_central + 20, 15, 4),
         "\nSkipped a.txt" + overlap + "\nUnzipped file b.txt of size 5"},
        {"data claiming everything behind it", patched(zip, a_central + 20, 1u << 20, 4),
         "\nSkipped a.txt" + overlap + "\nUnzipped file b.txt of size 5"},
        {"data reaching into the central directory", patched(zip, b_central + 20, 15, 4),
         "\nUnzipped file a.txt of size 5\nSkipped b.txt" + overlap},
        {"data ending exactly at the central directory", patched(zip, b_central + 20, 5, 4),
         "\nUnzipped file a.txt of size 5\nUnzipped file b.txt of size 5"},
        {"a member starting inside the central directory", patched(zip, b_central + 42, (uint32_t)a_central + 4, 4),
         "\nUnzipped file a.txt of size 5\nSkipped b.txt" + overlap},
        {"a member starting past the file's end", patched(zip, b_central + 42, (uint32_t)zip.size() + 100, 4),
         "\nUnzipped file a.txt of size 5\nSkipped b.txt" + overlap},
        // Only the local header tells: its extra field pushes the data into b.txt.
        {"a local extra field reaching into the next member", patched(zip, 28, 8, 2),
         "\nSkipped a.txt" + overlap + "\nUnzipped file b.txt of size 5"},
        // The last member's limit is the central directory, not the file's end.
        {"a local extra field reaching into the central directory", patched(zip, 40 + 28, 8, 2),
         "\nUnzipped file a.txt of size 5\nSkipped b.txt" + overlap},
    };
    for (const Case& c : cases) {
        unzip(c.archive);
        EXPECT_EQ(unzip_failed_last_run(), c.printed.find("Skipped") != std::string::npos) << c.what;
        EXPECT_EQ(printed_, c.printed) << c.what;
        EXPECT_FALSE(e2e::exists("a.txt") && c.printed.find("Skipped a.txt") != std::string::npos) << c.what;
        EXPECT_FALSE(e2e::exists("b.txt") && c.printed.find("Skipped b.txt") != std::string::npos) << c.what;
        unlink("a.txt");
        unlink("b.txt");
    }
}

// Central entries naming one local header are all refused, an exact duplicate too; the
// members around them come out.
TEST_F(UnzipRun, EntriesNamingOneLocalHeaderAreRefused) {
    // Local headers at 0 (a.txt), 40 (a.txt again), 80 (c.txt); central entries at 120,
    // 171, 222.
    const std::string zip = build_zip({{"a.txt", "alpha"}, {"a.txt", "alpha"}, {"c.txt", "charl"}});
    const size_t second_central = 171;
    const std::string overlap = ": its data overlap another member or the central directory";
    const std::string duplicate = patched(zip, second_central + 42, 0, 4);
    const std::string both_refused = "\nSkipped a.txt" + overlap + "\nSkipped a.txt" + overlap;
    struct Case {
        const char* what;
        std::string archive;
        std::string printed;
    };
    const Case cases[] = {
        {"an exact duplicate", duplicate, both_refused + "\nUnzipped file c.txt of size 5"},
        {"a duplicate with another name", patched(duplicate, second_central + 46, 'b', 1),
         "\nSkipped a.txt" + overlap + "\nSkipped b.txt" + overlap + "\nUnzipped file c.txt of size 5"},
        {"a duplicate with another size", patched(duplicate, second_central + 24, 6, 4),
         both_refused + "\nUnzipped file c.txt of size 5"},
    };
    for (const Case& c : cases) {
        unzip(c.archive);
        EXPECT_TRUE(unzip_failed_last_run()) << c.what;
        EXPECT_EQ(printed_, c.printed) << c.what;
        EXPECT_FALSE(e2e::exists("a.txt")) << c.what;
        EXPECT_FALSE(e2e::exists("b.txt")) << c.what;
        EXPECT_EQ(e2e::read_file("c.txt"), "charl") << c.what;
        unlink("c.txt");
    }
}

// Runs that end with nothing extracted say why in one line.
TEST_F(UnzipRun, RunsThatExtractNothingSayWhy) {
    const std::string zip = build_zip({{"a.txt", "alpha"}});
    const size_t end = zip.size() - 22;
    struct Case {
        const char* what;
        std::string archive;
        const char* printed;
    };
    const Case cases[] = {
        {"no end record", "PK\3\4 but nothing else of a zip archive",
         "\nerror:  no end record found in zipfile [ a.zip ]"},
        {"central directory elsewhere", patched(zip, end - 51, 0x03014B50, 4),
         "\nerror:  central directory not found in zipfile [ a.zip ]"},
        {"a second disk", patched(zip, end + 4, 1, 2), "\nerror:  zipfile spans several disks [ a.zip ]"},
        {"central directory on another disk", patched(zip, end + 6, 1, 2),
         "\nerror:  zipfile spans several disks [ a.zip ]"},
        {"no local header", patched(zip, 0, 0x04034B51, 4),
         "\nSkipped a.txt: no local header where its central entry points"
         "\nerror:  no member's local header found in zipfile [ a.zip ]"},
        // Sizes are unsigned 32-bit without zip64 records: this one is taken as 2 GiB.
        {"a size of 2 GiB", patched(zip, end - 46 - 5 + 24, 0x80000000u, 4),
         "\nFile a.txt ends short of its declared size of 2147483648 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unzip(c.archive), 0) << c.what;
        EXPECT_TRUE(unzip_failed_last_run()) << c.what;
        EXPECT_EQ(printed_, c.printed) << c.what;
    }
}

// Offsets are 64-bit: an archive behind 4 GiB and more of other bytes (a sparse hole,
// no disk space taken) is found and extracted, its positions all past 4 GiB.
TEST_F(UnzipRun, ArchiveBehindFourGiBOfOtherBytes) {
    const std::string zip = build_zip({{"a.txt", "alpha"}, {"b.txt", std::string(70000, 'b'), 8}});
    const off_t hole = ((off_t)1 << 32) + 12345;
    int fd = open("big.zip", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, zip.data(), zip.size(), hole), (ssize_t)zip.size());
    close(fd);
    EXPECT_EQ(unzip("", "big.zip"), 2);
    EXPECT_FALSE(unzip_failed_last_run());
    EXPECT_EQ(printed_, "\nUnzipped file a.txt of size 5\nUnzipped file b.txt of size 70000");
    EXPECT_EQ(e2e::read_file("b.txt"), std::string(70000, 'b'));
}

TEST_F(UnzipRun, NoEndRecordOrNoFile) {
    EXPECT_EQ(unzip("PK\3\4 but nothing else of a zip archive"), 0);
    EXPECT_TRUE(unzip_failed_last_run());
    EXPECT_EQ(printed_, "\nerror:  no end record found in zipfile [ a.zip ]");

    EXPECT_EQ(unzip("", "missing"), 0);
    EXPECT_TRUE(unzip_failed_last_run());
    EXPECT_EQ(printed_, "error:  can't find zipfile [ missing.zip ]\n");
}

}  // namespace
