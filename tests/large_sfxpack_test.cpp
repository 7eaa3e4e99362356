// sfxpack's archives past 32-bit sizes and offsets, and a cabinet's full folder. The big files are sparse (zeros, which
// deflate to a few MB) or one 64 KiB random block over and over (farther apart than
// deflate's 32 KiB window reaches, so it does not shrink and is stored), in a scratch
// folder removed at the end. Minutes of work in all: these tests carry the ctest label
// "large" (tests/CMakeLists.txt). sfxpack and the stubs on such archives from end to
// end are in large_archive_e2e_test.cpp. Python's zipfile (tests/zip_records.py), 7-Zip and bsdtar read the archives;
// bsdtar reading from a pipe goes by the local headers alone.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/zip_writer_run.h"

namespace {

constexpr int FASTEST_LEVEL = 1;  // gigabytes of zeros: deflate as fast as it goes

constexpr uint64_t GiB = 1ULL << 30;
constexpr uint64_t MARK = 0xFFFFFFFF;
const char PASSWORD[] = "large-secret";

void sparse_file(const std::string& path, uint64_t size) {
    e2e::write_file(path, "");
    ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0) << path;
}

// size bytes that deflate cannot shrink.
void incompressible_file(const std::string& path, uint64_t size) {
    std::mt19937 rng(11);
    std::vector<char> block(64 << 10);
    for (char& c : block) c = (char)(rng() & 0xFF);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (uint64_t left = size; left > 0;) {
        size_t n = (size_t)std::min<uint64_t>(left, block.size());
        ASSERT_EQ(fwrite(block.data(), 1, n, f), n);
        left -= n;
    }
    ASSERT_EQ(fclose(f), 0);
}

// The member's size as 7-Zip lists it (central directory) and as bsdtar lists it
// reading the archive from a pipe (local headers); -1 where either is not found.
long long size_listed_by_7z(const std::string& archive, const std::string& name) {
    e2e::RunResult r = e2e::run("/usr/bin/7z", {"l", "-slt", archive});
    size_t at = r.out.find("Path = " + name + "\n");
    if (r.status != 0 || at == std::string::npos) return -1;
    size_t size = r.out.find("Size = ", at);
    return size == std::string::npos ? -1 : std::stoll(r.out.substr(size + 7));
}

long long size_streamed_by_bsdtar(const std::string& archive, const std::string& name) {
    e2e::RunOptions options;
    options.input_file = archive;
    e2e::RunResult r = e2e::run("/usr/bin/bsdtar", {"-tvf", "-"}, options);
    for (size_t start = 0; start < r.out.size();) {
        size_t end = r.out.find('\n', start);
        std::string line = r.out.substr(start, end - start);
        start = end == std::string::npos ? r.out.size() : end + 1;
        if (line.size() > name.size() && line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0) {
            // mode links owner group size month day time name
            char size[32] = "";
            if (sscanf(line.c_str(), "%*s %*s %*s %*s %31s", size) == 1) return std::stoll(size);
        }
    }
    return -1;
}

// The names in folder (not what the files hold: some are large).
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    return names;
}

// A member's sizes need zip64 from 0xFFFFFFFF on, the mark itself included; below it
// (from 2 GiB up) the plain 32-bit fields hold them. Only the member that needs zip64
// gets it, in its local header too.
TEST(LargeSfxpack, MemberSizesAroundThe32BitMark) {
    e2e::ScratchDir dir;
    const struct {
        const char* name;
        uint64_t size;
        bool zip64;
        bool testzip;  // zipfile decodes it too (the 5 GiB one; the others' CRC is the same path)
    } cases[] = {
        {"3 GiB", 3 * GiB, false, false},
        {"4 GiB - 1", MARK, true, false},
        {"5 GiB", 5 * GiB, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "in";
        mkdir(in.c_str(), 0755);
        sparse_file(in + "/big", c.size);
        e2e::write_file(in + "/small.txt", "small\n");
        ASSERT_EQ(write_archive({in + "/big", in + "/small.txt"}, dir / "a.zip", FASTEST_LEVEL), "");
        std::vector<std::string> expect = {"--zip64-end", "no", "--entries", "2", "--size", "big=" + std::to_string(c.size)};
        if (c.zip64) expect.insert(expect.end(), {"--zip64", "big"});
        if (!c.testzip) expect.push_back("--no-testzip");
        EXPECT_EQ(records_differ(dir / "a.zip", expect), "");
        EXPECT_EQ(size_listed_by_7z(dir / "a.zip", "big"), (long long)c.size);
        EXPECT_EQ(size_streamed_by_bsdtar(dir / "a.zip", "big"), (long long)c.size);
        EXPECT_EQ(size_streamed_by_bsdtar(dir / "a.zip", "small.txt"), 6);
        unlink((in + "/big").c_str());
        unlink((dir / "a.zip").c_str());
    }
}

// A member whose local header lies past 4 GiB has its offset in a central zip64 field
// (its own small sizes stay plain), and the central directory past 4 GiB needs the
// zip64 end record. The member before, stored at just under 4 GiB, needs no zip64.
// In the legacy payload, the same files would make an archive past 4 GiB - 1: refused
// in one line as the archive grows past that, and nothing is left behind.
TEST(LargeSfxpack, OffsetPast4GiBAndTheEncryptedLimit) {
    e2e::ScratchDir dir;
    const std::string in = dir / "in";
    mkdir(in.c_str(), 0755);
    incompressible_file(in + "/a.bin", MARK - 20);  // its local header and data end past the mark
    e2e::write_file(in + "/b.txt", "after the mark\n");
    ASSERT_EQ(write_archive({in + "/a.bin", in + "/b.txt"}, dir / "a.zip", FASTEST_LEVEL), "");
    EXPECT_EQ(records_differ(dir / "a.zip", {"--zip64-end", "yes", "--entries", "2", "--zip64", "b.txt",
                                             "--size", "a.bin=" + std::to_string(MARK - 20), "--read", "b.txt"}), "");
    EXPECT_EQ(size_listed_by_7z(dir / "a.zip", "b.txt"), 15);
    EXPECT_EQ(size_streamed_by_bsdtar(dir / "a.zip", "b.txt"), 15);
    unlink((dir / "a.zip").c_str());

    e2e::RunOptions options;
    options.input = std::string(PASSWORD) + "\n";
    const std::string out = dir / "out.exe";
    e2e::RunResult r = e2e::run(e2e::sfxpack(), {"-q", "--zip-crypt", "--legacy-payload", "--level", "1", "--password-stdin", "-o", out,
                                                 in + "/a.bin", in + "/b.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sfxpack: warning: --legacy-payload is weak: no key derivation (a guess costs one key setup), "
                     "blocks encrypted each on its own, nothing authenticated, passwords of 5 to 16 bytes\n"
                     "sfxpack: the archive would be larger than 4294967295 bytes (4 GiB - 1), the most the legacy "
                     "payload holds; pack without --legacy-payload, with --zip (no password), or split the files "
                     "between several self-extractors\n");
    EXPECT_FALSE(e2e::exists(out));
    for (const std::string& name : names_in(dir.path())) EXPECT_EQ(name.find("sfxpack-"), std::string::npos) << name;
}

// A cabinet's one folder holds 65535 blocks of 32 KiB: a file of exactly that packs,
// checks and comes out whole from the stub; one byte more in all (a second file) is
// refused before anything is packed (gcab would count the 65536th block as 0 and
// leave a cabinet nobody reads).
TEST(LargeSfxpack, CabinetOfAFullFolder) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "the limit is the format's; the Linux stub shows it";
    e2e::ScratchDir dir;
    const uint64_t full = 65535ULL * 32768;
    const struct {
        const char* name;
        bool fits;
    } cases[] = {{"full", true}, {"one byte more", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "in", out = dir / "setup", run = dir / "run";
        mkdir(in.c_str(), 0755);
        sparse_file(in + "/zeros.bin", full);
        if (!c.fits) e2e::write_file(in + "/one.txt", "1");
        e2e::RunOptions options;
        options.input = std::string(PASSWORD) + "\n";
        e2e::RunResult packed = e2e::run(e2e::sfxpack(), {"-q", "--cab-crypt", "--password-stdin", "--stub",
                                                          e2e::stub("cabsfx-crypt"), "-o", out, in + "/."}, options);
        if (!c.fits) {
            EXPECT_EQ(packed.status, 1);
            EXPECT_EQ(packed.err, "sfxpack: the files hold 2147450881 bytes in all; a cabinet folder holds at most "
                                  "2147450880 (--zip and --zip-crypt hold more)\n");
            EXPECT_FALSE(e2e::exists(out));
            continue;
        }
        ASSERT_EQ(packed.status, 0) << packed.err;
        mkdir(run.c_str(), 0755);
        options.cwd = run;
        e2e::RunResult r = e2e::run(out, {}, options);
        EXPECT_EQ(r.status, 0) << r.out;
        unlink(out.c_str());
        e2e::RunResult same = e2e::run("/usr/bin/cmp", {in + "/zeros.bin", run + "/zeros.bin"});
        EXPECT_EQ(same.status, 0) << same.out << same.err;
        unlink((run + "/zeros.bin").c_str());
        unlink((in + "/zeros.bin").c_str());
    }
}

}  // namespace
