// sfxpack's zip writer on its own, apart from the engine that verifies its archives:
// zip64 records where a count needs them and nowhere else, and the size limit an
// encrypted kind sets, to the byte. Python's zipfile reads the archives
// (tests/zip_records.py); the members past 4 GiB are in large_sfxpack_test.cpp.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/zip_writer_run.h"

namespace {

void make_files(const std::string& folder, int from, int to) {
    for (int i = from; i < to; i++) close(open((folder + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
}

// Small files, a folder and a file long enough to be deflated in pieces: no zip64
// extra field anywhere, version 2.0 throughout, no zip64 end record.
TEST(ZipWriter, SmallFilesGetNoZip64Records) {
    e2e::ScratchDir dir;
    std::string tree = dir / "tree";
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/empty").c_str(), 0755);
    e2e::write_file(tree + "/a.txt", "hello\n");
    e2e::write_file(tree + "/zero", "");
    std::string text;
    for (int i = 0; text.size() < (9u << 20); i++) text += "line " + std::to_string(i) + "\n";
    e2e::write_file(tree + "/long.log", text);
    ASSERT_EQ(write_archive({tree}, dir / "a.zip"), "");
    EXPECT_EQ(records_differ(dir / "a.zip", {"--zip64-end", "no", "--entries", "5",
                                             "--size", "tree/long.log=" + std::to_string(text.size())}), "");
}

// 65534 entries fit the end record's 16-bit count; 65535, its mark, and more are in
// the zip64 end record, found through its locator, the end record holding the mark.
TEST(ZipWriter, CountOf65535OrMoreNeedsTheZip64EndRecord) {
    e2e::ScratchDir dir;
    std::string folder = dir / "many";
    mkdir(folder.c_str(), 0755);
    const struct {
        int entries;  // the folder and its files
        const char* zip64_end;
        const char* end_record_count;  // entries on this disk and in all
    } cases[] = {{65534, "no", "\xfe\xff\xfe\xff"}, {65535, "yes", "\xff\xff\xff\xff"}, {65536, "yes", "\xff\xff\xff\xff"}};
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        make_files(folder, made, c.entries - 1);
        made = c.entries - 1;
        ASSERT_EQ(write_archive({folder}, dir / "many.zip"), "");
        EXPECT_EQ(records_differ(dir / "many.zip", {"--zip64-end", c.zip64_end, "--entries",
                                                    std::to_string(c.entries)}), "");
        std::string zip = e2e::read_file(dir / "many.zip");
        ASSERT_GE(zip.size(), 22u);
        EXPECT_EQ(zip.substr(zip.size() - 22 + 8, 4), std::string(c.end_record_count, 4));
    }
}

// The limit is on the archive's every byte: an archive of exactly the limit is written,
// one byte less refuses it with the message given, whether the limit falls in a
// member's data or in the records at the end.
TEST(ZipWriter, ArchiveLimitToTheByte) {
    e2e::ScratchDir dir;
    std::string tree = dir / "tree";
    mkdir(tree.c_str(), 0755);
    std::string noise;
    for (unsigned x = 1; noise.size() < 20000; x = x * 1103515245 + 12345) noise += (char)(x >> 16);
    e2e::write_file(tree + "/noise.bin", noise);
    ASSERT_EQ(write_archive({tree}, dir / "free.zip"), "");
    const uint64_t size = e2e::read_file(dir / "free.zip").size();
    const struct {
        uint64_t limit;
        bool written;
    } cases[] = {{size, true}, {size - 1, false}, {1000, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::string failure = write_archive({tree}, dir / "limited.zip", 6, ArchiveLimit{c.limit, "too large"});
        EXPECT_EQ(failure, c.written ? "" : "too large");
        if (c.written) {
            EXPECT_EQ(e2e::read_file(dir / "limited.zip"), e2e::read_file(dir / "free.zip"));
        }
    }
}

}  // namespace
