// zipsfx and zipsfx-crypt from end to end: archives made at test time by Python's
// zipfile, 7-Zip and bsdtar (tests/zip_oracle.py), packed with sfxpack, run in scratch
// folders. Python's zipfile is the control for the extracted tree; the engine's lines
// on standard output are compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

const char BANNER[] = "cryptsfx: encrypted self extracting zip archive";
const char PASSWORD[] = "secret-1";

std::string oracle_script() { return std::string(SFX_SOURCE_DIR) + "/tests/zip_oracle.py"; }

// Debian's own Python starts fastest; any python3 on the path will do.
e2e::RunResult python(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      const std::string& input = "") {
    std::vector<std::string> full = {"python3", oracle_script()};
    full.insert(full.end(), args.begin(), args.end());
    e2e::RunOptions options;
    options.env = env;
    options.input = input;
    if (e2e::exists("/usr/bin/python3")) {
        full.erase(full.begin());
        return e2e::run("/usr/bin/python3", full, options);
    }
    return e2e::run("/usr/bin/env", full, options);
}

// Writes the archive of a named case (see zip_oracle.py) into dir.
std::string make_archive(const e2e::ScratchDir& dir, const std::string& name,
                         const std::vector<std::string>& env = {}) {
    std::string path = dir / (name + ".zip");
    e2e::RunResult r = python({"make", name, path}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

struct Expectation {
    std::string verdict;  // "good", or "bad: why"
    std::string lines;    // the engine's output for a good archive
    std::string tree;     // folder holding the expected tree
};

// Asks the control what extracting archive should give, under time zone tz.
Expectation expect_from_oracle(const e2e::ScratchDir& dir, const std::string& archive,
                               const std::string& tz, long long limit = -1,
                               bool allow_outside = false) {
    Expectation e;
    e.tree = dir / "expected";
    std::string lines = dir / "expected-lines";
    std::vector<std::string> args = {"expect", archive, e.tree, lines};
    if (limit >= 0) args.push_back(std::to_string(limit));
    e2e::RunResult r = python(args, {"TZ=" + tz, allow_outside ? "ALLOW_OUTSIDE=1" : "ALLOW_OUTSIDE=0",
                                     e2e::windows_stubs() ? "UNIX_MODES=0" : "UNIX_MODES=1",
                                     e2e::windows_stubs() ? "WINDOWS_TIMES=1" : "WINDOWS_TIMES=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    e.verdict = r.out.substr(0, r.out.find('\n'));
    e.lines = e2e::read_file(lines);
    return e;
}

struct Extraction {
    e2e::RunResult run;
    std::string out;  // the folder the stub ran in
    std::string bin;  // the folder the stub itself lies in
};

// Packs archive onto stub as dir/bin/setup and runs it in dir/out.
Extraction extract(const e2e::ScratchDir& dir, const std::string& stub, const std::string& archive,
                   const std::string& tz = "UTC", long file_size_limit = -1) {
    Extraction x;
    x.bin = dir / "bin";
    x.out = dir / "out";
    mkdir(x.bin.c_str(), 0755);
    mkdir(x.out.c_str(), 0755);
    std::string program = x.bin + "/setup";
    e2e::pack(stub, archive, program, PASSWORD);
    e2e::RunOptions options;
    options.cwd = x.out;
    options.env = {"TZ=" + tz};
    options.file_size_limit = file_size_limit;
    if (stub != "zipsfx") options.input = std::string(PASSWORD) + "\n";
    x.run = e2e::run(program, {}, options);
    return x;
}

// The engine's part of standard output: everything after the front end's own text.
std::string engine_output(const Extraction& x, const std::string& stub) {
    const std::string& out = x.run.out;
    if (stub == "zipsfx") {
        EXPECT_EQ(out.rfind(BANNER, 0), 0u) << out;
        return out.substr(std::min(out.size(), sizeof BANNER - 1));
    }
    // Banner, password prompt and progress dots come first; the engine's first
    // message starts a new line.
    EXPECT_EQ(out.rfind(BANNER, 0), 0u) << out;
    size_t after_prompt = out.find("password: ") + 10;
    if (out.compare(after_prompt, 1, "\n") == 0) after_prompt++;
    size_t dots = out.find_first_not_of('.', after_prompt);
    return dots == std::string::npos ? "" : out.substr(dots);
}

// The exit status of `sfxpack --test` on the self-extractor the extraction ran.
int test_status(const Extraction& x, const std::string& stub) {
    e2e::RunOptions options;
    std::vector<std::string> args = {"--test", x.bin + "/setup"};
    if (stub != "zipsfx") {
        args.insert(args.begin(), "--password-stdin");
        options.input = std::string(PASSWORD) + "\n";
    }
    return e2e::run(e2e::sfxpack(), args, options).status;
}

std::string unzipped(const std::string& name, long size) {
    return "\nUnzipped file " + name + " of size " + std::to_string(size);
}

// Compares names, kinds, bytes, last-write times and the read-only bit of files.
void expect_same_tree(const std::string& actual_root, const std::string& expected_root) {
    auto actual = e2e::read_tree(actual_root);
    auto expected = e2e::read_tree(expected_root);
    for (const auto& [name, want] : expected) {
        auto it = actual.find(name);
        if (it == actual.end()) {
            ADD_FAILURE() << "missing: " << name;
            continue;
        }
        const e2e::Entry& got = it->second;
        EXPECT_EQ(got.is_directory, want.is_directory) << name;
        if (want.is_directory) continue;
        EXPECT_TRUE(got.bytes == want.bytes) << name << ": " << got.bytes.size() << " bytes, want "
                                             << want.bytes.size();
        EXPECT_EQ(got.mtime, want.mtime) << name;
        EXPECT_EQ(got.read_only, want.read_only) << name;
    }
    for (const auto& entry : actual)
        EXPECT_TRUE(expected.count(entry.first)) << "unexpected: " << entry.first;
}

// Only the stub should be left in its folder: the temporary archive is deleted.
void expect_only_stub_left(const Extraction& x) {
    auto bin = e2e::read_tree(x.bin);
    EXPECT_EQ(bin.size(), 1u);
    EXPECT_TRUE(bin.count("setup"));
}

// ------------------------------------------------------------------ good archives

struct GoodCase {
    const char* archive;  // zip_oracle.py case
    const char* stub;
    const char* tz;
};

std::ostream& operator<<(std::ostream& os, const GoodCase& c) {
    return os << c.archive << "/" << c.stub << "/" << c.tz;
}

class GoodArchive : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodArchive, ExtractsWhatZipfileReads) {
    const GoodCase& c = GetParam();
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, c.archive);
    Expectation want = expect_from_oracle(dir, archive, c.tz);
    ASSERT_EQ(want.verdict, "good");

    Extraction x = extract(dir, c.stub, archive, c.tz);
    EXPECT_EQ(x.run.status, 0) << x.run.out;
    EXPECT_EQ(engine_output(x, c.stub), want.lines);
    expect_same_tree(x.out, want.tree);
    expect_only_stub_left(x);
}

const GoodCase good_cases[] = {
    // Python zipfile: stored and deflated, directory entries, nested folders.
    {"basic", "zipsfx", "UTC"},
    {"basic", "zipsfx", "Europe/Berlin"},
    {"basic", "zipsfx-crypt", "Europe/Berlin"},
    // Flag bit 3: sizes and CRC from the central directory, printed size 0.
    {"descriptors", "zipsfx", "UTC"},
    // A 65535-byte archive comment and member comments.
    {"comments", "zipsfx", "UTC"},
    // Entry counts around the 64-entry batches; none at all is no failure.
    {"count0", "zipsfx", "UTC"},
    {"count1", "zipsfx", "UTC"},
    {"count64", "zipsfx", "UTC"},
    {"count65", "zipsfx", "UTC"},
    {"count65", "zipsfx-crypt", "UTC"},
    {"count200", "zipsfx", "Europe/Berlin"},
    // Small members around large ones: decoded on both processors, through the ring.
    {"many_and_large", "zipsfx", "UTC"},
    // 0, 1, 32767, 32768, 32769, 65536 and 200000 bytes, stored and deflated.
    {"sizes", "zipsfx", "UTC"},
    // A payload of several chunks, decrypted by two threads where there are two processors.
    {"sizes", "zipsfx-crypt", "UTC"},
    // Names of 259, 260 and 300 bytes; "a..b" and "..a" are ordinary names.
    {"names", "zipsfx", "UTC"},
    // Host-0 backslashes become slashes unless the name has a slash.
    {"backslash", "zipsfx", "UTC"},
    // External attributes 0x01, 0x00, Unix bits only, hidden plus bit 0x80.
    {"attrs", "zipsfx", "UTC"},
    // Summer, winter, 1980, 2107, around both daylight-saving changes, Feb 29.
    {"times", "zipsfx", "UTC"},
    {"times", "zipsfx", "Europe/Berlin"},
    // Extended timestamps: exact UTC times, before 1970 too; blocks without the
    // modification time leave the DOS time in force.
    {"exact_times", "zipsfx", "Europe/Berlin"},
    // 7-Zip: store and deflate levels; bsdtar: deflate and store.
    {"7z0", "zipsfx", "UTC"},
    {"7z1", "zipsfx", "UTC"},
    {"7z5", "zipsfx", "Europe/Berlin"},
    {"7z9", "zipsfx", "UTC"},
    {"7z9", "zipsfx-crypt", "UTC"},
    {"bsdtar", "zipsfx", "UTC"},
    {"bsdtar_store", "zipsfx", "Europe/Berlin"},
    // Ten thousand bytes in front of the archive proper.
    {"prefix", "zipsfx", "UTC"},
    // Zip64 records as streaming writers make them: extra fields in central and local
    // headers, a zip64 end record and its locator; with data descriptors; only the
    // central sizes marked; bytes in front of the archive.
    {"zip64", "zipsfx", "UTC"},
    {"zip64", "zipsfx-crypt", "Europe/Berlin"},
    {"zip64_descriptors", "zipsfx", "UTC"},
    {"zip64_central_only", "zipsfx", "UTC"},
    {"zip64_prefix", "zipsfx", "UTC"},
    // 70000 entries: the count comes from the zip64 end record, the walk counts on.
    {"zip64_many", "zipsfx", "UTC"},
};

INSTANTIATE_TEST_SUITE_P(Tools, GoodArchive, ::testing::ValuesIn(good_cases));

// ------------------------------------------------------------------ damaged archives

// The "basic" archive's members, in order, as the engine reports them.
const std::vector<std::pair<std::string, long>> basic_members = {
    {"top.txt", 5000}, {"stored.bin", 3000}, {"sub/inner.txt", 70000},
    {"deep/er/still/leaf.txt", 5}, {"empty.txt", 0}, {"last.txt", 8},
};

struct DamageCase {
    const char* archive;
    const char* before;         // printed before the members' lines
    const char* changed;        // the member whose line is replaced, or ""
    const char* instead;        // what is printed for it instead
    const char* after;          // printed after the members' lines
    const char* absent;         // a member that must not be extracted, or ""
    const char* empty;          // a member left as an empty file, or ""
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.archive; }

class DamagedArchive : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchive, ReportsAndGoesOn) {
    const DamageCase& c = GetParam();
    e2e::ScratchDir dir;
    std::string good = make_archive(dir, "basic");
    Expectation want = expect_from_oracle(dir, good, "UTC");
    ASSERT_EQ(want.verdict, "good");
    std::string archive = make_archive(dir, c.archive);

    Extraction x = extract(dir, "zipsfx", archive);
    std::string lines = c.before;
    for (const auto& [name, size] : basic_members)
        lines += name == c.changed ? std::string(c.instead) : unzipped(name, size);
    lines += c.after;
    EXPECT_EQ(engine_output(x, "zipsfx"), lines);
    EXPECT_EQ(x.run.status, 2);
    EXPECT_EQ(test_status(x, "zipsfx"), 2);
    expect_only_stub_left(x);

    auto tree = e2e::read_tree(x.out);
    auto expected = e2e::read_tree(want.tree);
    for (const auto& [name, entry] : expected) {
        if (name == c.absent) {
            EXPECT_FALSE(tree.count(name)) << name;
        } else if (name == c.empty) {
            EXPECT_EQ(tree[name].bytes, "") << name;
        } else if (!entry.is_directory) {
            EXPECT_TRUE(tree[name].bytes == entry.bytes) << name;
            EXPECT_EQ(tree[name].mtime, entry.mtime) << name;
        }
    }
}

const DamageCase damage_cases[] = {
    // The stated central directory size is 10 bytes short: found at its plain offset.
    {"cd_too_small", "central dir too long", "", "", "", "", ""},
    // The end record states 3 entries more than there are.
    {"more_entries", "", "", "", "Bad Ending Signature for Central dir", "", ""},
    // stored.bin's local signature is wrong: skipped with its line.
    {"bad_local_sig", "", "stored.bin", "\nSkipped stored.bin: no local header where its central entry points", "",
     "stored.bin", ""},
    // stored.bin claims method 12: refused, left empty, the rest extracted.
    {"method12", "", "stored.bin", "Error unzipping files", "", "", "stored.bin"},
    // The first member's local header lies before the file once the bytes "in
    // front" are added: they are dropped, and every member is found.
    {"recompensate", "attempting to recompensate", "", "", "", "", ""},
    // top.txt's CRC is wrong in both headers: reported, file kept.
    {"crc_mismatch", "", "top.txt", "\nAfter extraction, file top.txt had a CRC error", "", "", ""},
    // last.txt's zip64 extra field declares 2^63 bytes: refused as its central entry is read.
    {"zip64_size_beyond", "\nSkipped last.txt: its sizes or offset are out of range", "last.txt", "",
     "", "last.txt", ""},
};

INSTANTIATE_TEST_SUITE_P(Zip, DamagedArchive, ::testing::ValuesIn(damage_cases));

// Other processors decode ahead; nothing anyone sees may depend on it. Held to one
// processor (decoding alone), the stub prints, writes and exits exactly as with two (one
// worker, sharing the decoding), three (two workers, each with its lane of members) and
// all it may use, damaged, refused, hostile and cut-short archives included.
TEST(ZipSfx, AnyProcessorCountAlike) {
    struct Case {
        const char* archive;
        long file_size_limit;
    };
    const Case cases[] = {
        {"basic", -1}, {"descriptors", -1}, {"7z_crypt", -1}, {"zip64", -1}, {"zip64_many", -1},
        {"cd_too_small", -1}, {"more_entries", -1}, {"bad_local_sig", -1}, {"method12", -1},
        {"crc_mismatch", -1}, {"recompensate", -1}, {"no_local_headers", -1}, {"hostile_overlap", -1},
        {"hostile_mismatch", -1}, {"hostile_damaged_entry", -1}, {"fulldisk", 256 * 1024},
        {"many_and_large", -1},
    };
    const time_t started = time(nullptr);
    int dated = 0;  // files whose times were compared
    for (const Case& c : cases) {
        e2e::ScratchDir dir;
        std::string archive = make_archive(dir, c.archive), program = dir / "setup";
        e2e::pack("zipsfx", archive, program);
        const int processors[] = {1, 2, 3, 0};  // 0: all
        e2e::RunResult runs[4];
        for (int i = 0; i < 4; i++) {
            std::string out = dir / ("run" + std::to_string(i));
            mkdir(out.c_str(), 0755);
            e2e::RunOptions options;
            options.cwd = out;
            options.env = {"TZ=UTC"};
            options.file_size_limit = c.file_size_limit;
            options.processors = processors[i];
            runs[i] = e2e::run(program, {}, options);
        }
        auto one = e2e::read_tree(dir / "run0");
        for (int i = 1; i < 4; i++) {
            SCOPED_TRACE(std::string(c.archive) + ", processors: " + std::to_string(processors[i]));
            EXPECT_EQ(runs[i].out, runs[0].out);
            EXPECT_EQ(runs[i].status, runs[0].status);
            auto more = e2e::read_tree(dir / ("run" + std::to_string(i)));
            EXPECT_EQ(more.size(), one.size());
            for (const auto& [name, entry] : more) {
                ASSERT_TRUE(one.count(name)) << name;
                EXPECT_EQ(entry.bytes, one[name].bytes) << name;
                EXPECT_EQ(entry.is_directory, one[name].is_directory) << name;
                // A folder no entry dates keeps the time its last file was made, and a
                // file cut short by a full disk the time it was written: each run's own.
                if (!entry.is_directory && entry.mtime < started) {
                    EXPECT_EQ(entry.mtime, one[name].mtime) << name;
                    dated++;
                }
            }
        }
    }
    EXPECT_GT(dated, 1000);
}

// Stored with ZipCrypto, each member's data is 12 header bytes longer than the size
// it declares: written as it is up to that size, then failed.
TEST(ZipSfx, EncryptedMembersAreWrittenAsTheyAreUpToTheirDeclaredSize) {
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "7z_crypt");
    Extraction x = extract(dir, "zipsfx", archive);
    std::string lines;
    for (auto [name, size] : std::vector<std::pair<const char*, int>>{
             {"docs/a.bin", 50000}, {"docs/deep/z.txt", 1000}, {"docs/empty", 0},
             {"readme.txt", 20000}, {"zeros.bin", 300000}})
        lines += std::string("\nFile ") + name + " grows past its declared size of " +
                 std::to_string(size) + " bytes";
    EXPECT_EQ(engine_output(x, "zipsfx"), lines);
    EXPECT_EQ(x.run.status, 2);
    EXPECT_EQ(e2e::read_tree(x.out)["readme.txt"].bytes.size(), 20000u);
}

// ------------------------------------------------------------------ refused archives

struct RefusalCase {
    const char* archive;  // zip_oracle.py case
    const char* why;      // the line's text before the archive's name
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.archive; }

class RefusedArchive : public ::testing::TestWithParam<RefusalCase> {};

// Archives beyond the engine's reach end the run with one line naming the archive,
// nothing extracted, exit status 2.
TEST_P(RefusedArchive, SaysWhyInOneLine) {
    const RefusalCase& c = GetParam();
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, c.archive);
    Extraction x = extract(dir, "zipsfx", archive);
    std::string out = engine_output(x, "zipsfx");
    std::string head = std::string("\nerror:  ") + c.why + " [ ";
    EXPECT_EQ(out.substr(0, head.size()), head) << out;
    // The temporary archive's name: the stub's path with ".zip" (a DOS path under Wine).
    const std::string tail = "setup.zip ]";
    EXPECT_TRUE(out.size() > head.size() + tail.size() &&
                out.compare(out.size() - tail.size(), tail.size(), tail) == 0) << out;
    EXPECT_EQ(out.find('\n', 1), std::string::npos) << out;
    EXPECT_EQ(x.run.status, 2);
    EXPECT_EQ(test_status(x, "zipsfx"), 2);
    EXPECT_TRUE(e2e::read_tree(x.out).empty());
    expect_only_stub_left(x);
}

const RefusalCase refusal_cases[] = {
    // The zip64 end record puts the central directory at 2^63.
    {"zip64_offset_beyond", "zip64 values out of range in zipfile"},
    // The locator counts two disks; the zip64 end record is on disk 1; the plain end
    // record is disk 1 of a set.
    {"zip64_multidisk", "zipfile spans several disks"},
    {"zip64_end_disk", "zipfile spans several disks"},
    {"multidisk", "zipfile spans several disks"},
    // The locator is there, the zip64 end record is not.
    {"zip64_no_record", "zip64 end record not found in zipfile"},
    // No end record at all; a central directory that is not where the end record says.
    {"no_end_record", "no end record found in zipfile"},
    {"central_missing", "central directory not found in zipfile"},
};

INSTANTIATE_TEST_SUITE_P(Zip, RefusedArchive, ::testing::ValuesIn(refusal_cases));

// The zip-bomb shape: a member inflating far past its declared size stops there; the
// run ends with status 2 (a size mismatch) from either zip stub.
TEST(ZipSfx, MemberStopsAtItsDeclaredSize) {
    std::string fixture = e2e::fixtures_dir();
    if (fixture.empty()) GTEST_SKIP() << "no shared fixtures at " << SFX_FIXTURES_DIR;
    struct Case {
        const char* path;
        const char* lines;
        const char* member;
        size_t size;
        const char* stub;
    };
    const Case cases[] = {
        // tttt.txt declares 256 bytes and inflates to 39 MB; ok.txt after it is fine.
        {"/zip/dotnet/badzipfiles-tttt.zip",
         "\nFile tttt.txt grows past its declared size of 256 bytes\nUnzipped file ok.txt of size 17",
         "tttt.txt", 256, "zipsfx"},
        {"/zip/dotnet/badzipfiles-tttt.zip",
         "\nFile tttt.txt grows past its declared size of 256 bytes\nUnzipped file ok.txt of size 17",
         "tttt.txt", 256, "zipsfx-crypt"},
        // "first" declares 10 bytes and inflates to 262,150.
        {"/zip/libarchive/test_read_format_zip_size_exceeds_declared_deflate.zip",
         "\nFile first grows past its declared size of 10 bytes", "first", 10, "zipsfx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.stub);
        e2e::ScratchDir dir;
        Extraction x = extract(dir, c.stub, fixture + c.path);
        std::string out = engine_output(x, c.stub);
        EXPECT_NE(out.find(c.lines), std::string::npos) << out;
        EXPECT_EQ(x.run.status, 2);
        EXPECT_EQ(e2e::read_tree(x.out)[c.member].bytes.size(), c.size);
    }
}

// A date that converts to no time leaves the file with the time of its writing, said on
// a line of its own that names it; the member itself is fine.
TEST(ZipSfx, DateWithoutTimeIsReportedAndTheMemberKept) {
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "bad_date");
    time_t before = time(nullptr);
    Extraction x = extract(dir, "zipsfx", archive);
    std::string code = "22";  // EINVAL, as the Linux layer reports it
    if (e2e::windows_stubs()) {
        // Windows' own last error, whatever DosDateTimeToFileTime leaves (0 under Wine).
        const std::string& out = engine_output(x, "zipsfx");
        size_t start = out.find("failed: ") + 8, end = out.find(';', start);
        code = start < 8 ? "" : out.substr(start, end - start);
        EXPECT_FALSE(code.empty() || code.find_first_not_of("0123456789") != std::string::npos) << out;
    }
    std::string lines = "\nDosDateTime failed: " + code + "; top.txt keeps the time of its extraction" +
                        unzipped("top.txt", 5000);
    for (size_t i = 1; i < basic_members.size(); i++)
        lines += unzipped(basic_members[i].first, basic_members[i].second);
    EXPECT_EQ(engine_output(x, "zipsfx"), lines);
    EXPECT_EQ(x.run.status, 0);
    auto tree = e2e::read_tree(x.out);
    EXPECT_GE(tree["top.txt"].mtime, (long long)before);
    EXPECT_EQ(tree["top.txt"].bytes.size(), 5000u);
}

// Every way out of the current folder is refused and reported; nothing lands outside.
TEST(ZipSfx, NamesLeadingOutsideAreSkippedAndReported) {
    e2e::ScratchDir source, dir;
    // Rooted names point into dir/outside, where a fault would show.
    std::string outside = dir / "outside";
    mkdir(outside.c_str(), 0755);
    std::string archive = make_archive(source, "escape", {"ESCAPE_TARGET=" + outside});
    Expectation want = expect_from_oracle(source, archive, "UTC", -1, true);
    ASSERT_EQ(want.verdict, "good");

    Extraction x = extract(dir, "zipsfx", archive);
    EXPECT_EQ(engine_output(x, "zipsfx"), want.lines);
    EXPECT_NE(want.lines.find("Skipped ../up.txt: "), std::string::npos);
    EXPECT_EQ(x.run.status, 2);
    expect_same_tree(x.out, want.tree);

    std::vector<std::string> everything;
    for (const auto& entry : e2e::read_tree(dir.path())) everything.push_back(entry.first);
    EXPECT_EQ(everything, (std::vector<std::string>{"bin", "bin/setup", "out", "out/first.txt",
                                                    "out/last.txt", "outside"}));
}

// An existing read-only file of a member's name is replaced; a directory of that name
// cannot be, and only that member fails.
TEST(ZipSfx, ObstaclesOfAMembersName) {
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "basic");
    Expectation want = expect_from_oracle(dir, archive, "UTC");
    ASSERT_EQ(want.verdict, "good");
    std::string out = dir / "out";
    mkdir(out.c_str(), 0755);
    e2e::write_file(out + "/top.txt", "old and read-only");
    chmod((out + "/top.txt").c_str(), 0444);
    mkdir((out + "/stored.bin").c_str(), 0755);
    e2e::write_file(out + "/stored.bin/keep", "kept");

    Extraction x = extract(dir, "zipsfx", archive);
    std::string lines;
    for (const auto& [name, size] : basic_members)
        if (name != "stored.bin") lines += unzipped(name, size);
    EXPECT_EQ(engine_output(x, "zipsfx"), lines);
    EXPECT_EQ(x.run.status, 2);

    auto tree = e2e::read_tree(out);
    auto expected = e2e::read_tree(want.tree);
    EXPECT_TRUE(tree["top.txt"].bytes == expected["top.txt"].bytes);
    EXPECT_FALSE(tree["top.txt"].read_only);
    EXPECT_EQ(tree["top.txt"].mtime, expected["top.txt"].mtime);
    EXPECT_TRUE(tree["stored.bin"].is_directory);
    EXPECT_EQ(tree["stored.bin/keep"].bytes, "kept");
    EXPECT_TRUE(tree["last.txt"].bytes == expected["last.txt"].bytes);
}

// Links standing in the output folder are never followed: a member whose path meets
// one where a folder should be is skipped with its line (exit status 2); a link at a
// member's own name is replaced by the file, and a directory entry at one makes
// nothing. Nothing outside changes.
TEST(ZipSfx, LinksInTheOutputFolderAreNeverFollowed) {
    if (e2e::windows_stubs())
        GTEST_SKIP() << "the links are Unix symbolic links, not reparse points Wine is known to show";
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "links");
    std::string out = dir / "out", outside = dir / "outside";
    mkdir(out.c_str(), 0755);
    mkdir(outside.c_str(), 0755);
    e2e::write_file(outside + "/f.txt", "not to be touched");
    ASSERT_EQ(symlink(outside.c_str(), (out + "/d").c_str()), 0);
    ASSERT_EQ(symlink("d", (out + "/chain").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/f.txt").c_str(), (out + "/f.txt").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/g.txt").c_str(), (out + "/g.txt").c_str()), 0);

    Extraction x = extract(dir, "zipsfx", archive);
    EXPECT_EQ(engine_output(x, "zipsfx"),
              unzipped("first.txt", 6) + "\nSkipped d/x.txt: a link stands in its path" +
                  "\nSkipped chain/sub/: a link stands in its path" +
                  "\nSkipped chain/sub/y.txt: a link stands in its path" +
                  unzipped("f.txt", 26) + unzipped("g.txt", 25) + unzipped("real/z.txt", 23));
    EXPECT_EQ(x.run.status, 2);

    auto theirs = e2e::read_tree(outside);
    EXPECT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs["f.txt"].bytes, "not to be touched");
    struct stat st;
    for (const char* link : {"d", "chain"}) {
        ASSERT_EQ(lstat((out + "/" + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    for (const char* file : {"f.txt", "g.txt"}) {
        ASSERT_EQ(lstat((out + "/" + file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    }
    EXPECT_EQ(e2e::read_file(out + "/f.txt"), "replaces a link to a file\n");
    EXPECT_EQ(e2e::read_file(out + "/real/z.txt"), "in a folder of its own\n");
}

// Names flagged as UTF-8 (bit 11) are written as stored on Linux and through UTF-16 on
// Windows, whose files Wine names in UTF-8 again: the same names either way, where the
// Windows stubs once took the bytes in the ANSI code page. On Windows a flagged name
// that is not UTF-8 is skipped (exit status 2) and an unflagged one still goes through
// the ANSI code page (1252 in Wine's default locale); on Linux both are bytes as stored.
TEST(ZipSfx, Utf8FlaggedNames) {
    const std::string uebersicht = "\xC3\x9C" "bersicht/na\xC3\xAF" "ve caf\xC3\xA9.txt";
    const std::string bad = "bad-\xFF\xFE.txt", ansi = "ansi-\xE9.txt";
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "names_patched");
    Extraction x = extract(dir, "zipsfx", archive);
    auto tree = e2e::read_tree(x.out);
    EXPECT_EQ(tree[uebersicht].bytes, "flagged by zipfile\n");
    EXPECT_EQ(tree["plain.txt"].bytes, "plain\n");
    std::string middle;
    if (e2e::windows_stubs()) {
        middle = "\nSkipped " + bad + ": its name is not valid UTF-8" + unzipped(ansi, 15);
        EXPECT_EQ(x.run.status, 2);
        EXPECT_FALSE(tree.count(bad));
        EXPECT_EQ(tree["ansi-\xC3\xA9.txt"].bytes, "code page name\n");
        EXPECT_EQ(tree.size(), 4u) << "\xC3\x9C" "bersicht, its file, ansi-, plain.txt";
    } else {
        middle = unzipped(bad, 19) + unzipped(ansi, 15);
        EXPECT_EQ(x.run.status, 0);
        EXPECT_EQ(tree[bad].bytes, "flagged, not UTF-8\n");
        EXPECT_EQ(tree[ansi].bytes, "code page name\n");
    }
    EXPECT_EQ(engine_output(x, "zipsfx"), unzipped(uebersicht, 19) + middle + unzipped("plain.txt", 6));
}

TEST(ZipSfx, Utf8NamesFrom7Zip) {
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "7z_utf8");
    Expectation want = expect_from_oracle(dir, archive, "UTC");
    ASSERT_EQ(want.verdict, "good");
    Extraction x = extract(dir, "zipsfx-crypt", archive);
    EXPECT_EQ(engine_output(x, "zipsfx-crypt"), want.lines);
    EXPECT_EQ(x.run.status, 0);
    expect_same_tree(x.out, want.tree);
    EXPECT_TRUE(e2e::exists(x.out + "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"));
}

// Device names are refused on Windows, at any level, in any case, with any extension;
// on Linux they are ordinary names.
TEST(ZipSfx, DeviceNames) {
    const char* const devices[] = {"CON", "docs/nul.txt", "AUX.txt", "Com1", "lpt1.log",
                                   "sub/PRN/x.txt", "lpt9.a.b"};
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "devices");
    Extraction x = extract(dir, "zipsfx", archive);
    std::string lines;
    for (const char* name : devices)
        lines += e2e::windows_stubs() ? "\nSkipped " + std::string(name) + ": Windows reserves its name for a device"
                                      : unzipped(name, 8);
    lines += unzipped("ok.txt", 9) + unzipped("console/con_x.txt", 13);
    EXPECT_EQ(engine_output(x, "zipsfx"), lines);
    auto tree = e2e::read_tree(x.out);
    EXPECT_EQ(tree["ok.txt"].bytes, "ordinary\n");
    EXPECT_EQ(tree["console/con_x.txt"].bytes, "ordinary too\n");
    if (e2e::windows_stubs()) {
        EXPECT_EQ(x.run.status, 2);
        EXPECT_EQ(tree.size(), 3u) << "nothing made for a refused member, not even its folder";
    } else {
        EXPECT_EQ(x.run.status, 0);
        EXPECT_EQ(tree["sub/PRN/x.txt"].bytes, "device?\n");
    }
}

// A write that fails (the file size limit stands in for a full disk) ends the member
// with a line naming it, and the walk: no later member, no end-signature check, exit
// status 2. The part written stays.
TEST(ZipSfx, FailedWriteEndsTheWalk) {
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "fulldisk");
    const long limit = 256 * 1024;  // the archive fits, the 2 MB member does not
    Extraction x = extract(dir, "zipsfx", archive, "UTC", limit);
    std::string lines = unzipped("a.txt", 6) + "\nError writing file big.bin: ";
    if (e2e::windows_stubs())  // the reason is Wine's translation of EFBIG
        EXPECT_EQ(engine_output(x, "zipsfx").rfind(lines, 0), 0u) << engine_output(x, "zipsfx");
    else
        EXPECT_EQ(engine_output(x, "zipsfx"), lines + "File too large");
    EXPECT_EQ(x.run.status, 2);
    auto tree = e2e::read_tree(x.out);
    EXPECT_EQ(tree["a.txt"].bytes, "first\n");
    EXPECT_TRUE(tree.count("big.bin"));
    EXPECT_LE(tree["big.bin"].bytes.size(), (size_t)limit);
    EXPECT_FALSE(tree.count("z.txt"));
    expect_only_stub_left(x);
}

// The same on a real full file system, where the write fails with ENOSPC.
TEST(ZipSfx, FullDiskEndsTheWalk) {
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, "fulldisk");
    std::string bin = dir / "bin", out = dir / "out";
    mkdir(bin.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    if (mount("tmpfs", out.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    e2e::pack("zipsfx", archive, bin + "/setup");
    e2e::RunOptions options;
    options.cwd = out;
    e2e::RunResult r = e2e::run(bin + "/setup", {}, options);
    auto tree = e2e::read_tree(out);
    umount2(out.c_str(), MNT_DETACH);
    // Wine's C runtime reports a write the disk could take only part of as EINVAL.
    const char* reason = e2e::windows_stubs() ? "Invalid argument" : "No space left on device";
    EXPECT_EQ(r.out, std::string(BANNER) + unzipped("a.txt", 6) + "\nError writing file big.bin: " + reason);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(tree["a.txt"].bytes, "first\n");
    EXPECT_TRUE(tree.count("big.bin"));
    EXPECT_FALSE(tree.count("z.txt"));
}

// ------------------------------------------------------------------ shared fixtures

struct Fixture {
    std::string path;
    std::string line;
};

std::vector<Fixture> zip_fixtures() {
    std::vector<Fixture> fixtures;
    std::string root = e2e::fixtures_dir();
    if (root.empty()) return fixtures;
    std::ifstream manifest(root + "/MANIFEST.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.rfind("zip\t", 0) != 0) continue;
        size_t start = 4, end = line.find('\t', start);
        fixtures.push_back({root + "/" + line.substr(start, end - start), line});
    }
    return fixtures;
}

// Nothing crashes, nothing is written outside the folder, and every archive that
// zipfile reads cleanly (methods 0 and 8, no encryption, no zip64, one end record,
// headers that agree) extracts exactly.
// True when the tree holds a name Windows stores otherwise: bytes beyond ASCII go
// through its code page, and <>:"|?* \\ and control characters are refused or split.
bool has_names_windows_changes(const std::string& root) {
    for (const auto& entry : e2e::read_tree(root))
        for (unsigned char ch : entry.first)
            if (ch < 0x20 || ch >= 0x80 || strchr("<>:\"|?*\\", ch)) return true;
    return false;
}

// The shared fixtures that end with status 2, on both targets; all others end with 0
// (under Wine, those whose names Windows stores otherwise may end with 2). Every one
// that both Python's zipfile and 7-Zip call damaged is here, but one (see below).
const char* const failing_fixtures[] = {
    "dotnet/StrangeZipFiles-fileLengthGreaterIntLessUInt.zip",
    "dotnet/StrangeZipFiles-filenameTimeAndSizesDifferentInLH.zip",
    "dotnet/badzipfiles-CDoffsetInBoundsWrong.zip",
    "dotnet/badzipfiles-CDoffsetOutOfBounds.zip",
    "dotnet/badzipfiles-EOCDmissing.zip",
    "dotnet/badzipfiles-HuffmanTreeException.zip",
    "dotnet/badzipfiles-LZMA.zip",
    "dotnet/badzipfiles-NORMAL.zip",
    "dotnet/badzipfiles-compressedSizeOutOfBounds.zip",
    "dotnet/badzipfiles-invalidDeflate.zip",
    "dotnet/badzipfiles-localFileHeaderSignatureWrong.zip",
    "dotnet/badzipfiles-localFileOffsetOutOfBounds.zip",
    "dotnet/badzipfiles-nameEmpty.zip",
    "dotnet/badzipfiles-nameRooted.zip",
    "dotnet/badzipfiles-numberOfEntriesDifferent.zip",
    "dotnet/badzipfiles-tttt.zip",
    "dotnet/compat-backslashes_FromUnix.zip",
    "dotnet/refzipfiles-encrypted_entries_aes256.zip",
    "dotnet/refzipfiles-encrypted_entries_mixed.zip",
    "dotnet/refzipfiles-encrypted_entries_weak.zip",
    "libarchive/test_read_format_zip.zip",
    "libarchive/test_read_format_zip_7z_lzma.zip",
    "libarchive/test_read_format_zip_bz2_hang.zip",
    "libarchive/test_read_format_zip_bzip2.zipx",
    "libarchive/test_read_format_zip_encryption_data.zip",
    "libarchive/test_read_format_zip_encryption_header.zip",
    "libarchive/test_read_format_zip_encryption_partially.zip",
    "libarchive/test_read_format_zip_extra_padding.zip",
    "libarchive/test_read_format_zip_filename_cp932.zip",
    "libarchive/test_read_format_zip_lzma.zipx",
    "libarchive/test_read_format_zip_malformed1.zip",
    "libarchive/test_read_format_zip_msdos.zip",
    "libarchive/test_read_format_zip_ppmd8.zipx",
    "libarchive/test_read_format_zip_ppmd8_crash_1.zipx",
    "libarchive/test_read_format_zip_size_exceeds_declared_deflate.zip",
    "libarchive/test_read_format_zip_size_exceeds_declared_stored.zip",
    "libarchive/test_read_format_zip_symlink_unsupported_compression.zip",
    "libarchive/test_read_format_zip_traditional_encryption_data.zip",
    "libarchive/test_read_format_zip_uncompressed_size_off_by_4gib.zip",
    "libarchive/test_read_format_zip_winzip_aes128.zip",
    "libarchive/test_read_format_zip_xz_multi.zipx",
    "libarchive/test_read_format_zip_zstd.zipx",
    "zip2/aes_archive.zip",
    "zip2/deflate64_issue_25.zip",
    "zip2/invalid_cde_number_of_files_allocation_greater_offset.zip",
    "zip2/invalid_offset.zip",
    "zip2/invalid_offset2.zip",
    "zip2/legacy-implode.zip",
    "zip2/legacy-reduce.zip",
    "zip2/legacy-shrink.zip",
    "zip2/ppmd.zip",
    "zip2/raw_deflate64_index_out_of_bounds.zip",
    "zip2/xz.zip",
    "zip2/zip64_magic_in_filename_3.zip",
    "zip2/zip64_magic_in_filename_5.zip",
    // Names holding a NUL, and local names other than the central ones (zipfile
    // refuses those too): refused with their lines.
    "dotnet/compat-NullCharFileName_FromUnix.zip",
    "dotnet/compat-NullCharFileName_FromWindows.zip",
    "libarchive/test_read_format_zip_7075_utf8_paths.zip",
    "zip2/zip64_magic_in_filename_1.zip",
    "zip2/zip64_magic_in_filename_2.zip",
    "zip2/zip64_magic_in_filename_4.zip",
};


// zipfile and 7-Zip refuse this one for want of a password; its data is plain and its
// CRC holds, and the engine does not look at the encryption flag.
const char ENCRYPTION_FLAG_ON_PLAIN_DATA[] = "zip2/ignore_encryption_flag.zip";

std::string fixture_name(const Fixture& f) { return f.path.substr(e2e::fixtures_dir().size() + 5); }

int pinned_status(const Fixture& f) {
    std::string name = fixture_name(f);
    for (const char* path : failing_fixtures)
        if (name == path) return 2;
    return 0;
}

// What the manifest says zipfile's test and `7z t` made of the fixture.
bool both_tools_call_it_damaged(const Fixture& f) {
    const std::string& line = f.line;
    bool zipfile_damaged = line.find("python zipfile -t rc=") != std::string::npos ||
                           line.find("python zipfile -t: CORRUPT") != std::string::npos;
    bool sevenzip_damaged = line.find("7z t rc=") != std::string::npos &&
                            line.find("7z t rc=0") == std::string::npos;
    return zipfile_damaged && sevenzip_damaged;
}

TEST(ZipSfx, DamagedFixturesArePinnedToStatus2) {
    auto fixtures = zip_fixtures();
    if (fixtures.empty()) GTEST_SKIP() << "no shared fixtures at " << SFX_FIXTURES_DIR;
    int damaged = 0;
    for (const Fixture& f : fixtures) {
        if (!both_tools_call_it_damaged(f) || fixture_name(f) == ENCRYPTION_FLAG_ON_PLAIN_DATA) continue;
        damaged++;
        EXPECT_EQ(pinned_status(f), 2) << fixture_name(f);
    }
    EXPECT_GT(damaged, 30);
}

TEST(ZipSfx, SharedFixtures) {
    auto fixtures = zip_fixtures();
    if (fixtures.empty()) GTEST_SKIP() << "no shared fixtures at " << SFX_FIXTURES_DIR;
    const long long limit = 64LL << 20;

    // One control run for all of them.
    e2e::ScratchDir expected;
    std::string list;
    for (size_t i = 0; i < fixtures.size(); i++) {
        std::string n = std::to_string(i);
        list += fixtures[i].path + "\t" + (expected / n) + "\t" + (expected / (n + ".out")) + "\t" +
                std::to_string(limit) + "\n";
    }
    e2e::RunResult verdicts = python({"expect-many"}, {"TZ=UTC"}, list);
    ASSERT_EQ(verdicts.status, 0) << verdicts.err;
    std::istringstream verdict_lines(verdicts.out);

    int good = 0;
    for (size_t i = 0; i < fixtures.size(); i++) {
        const Fixture& f = fixtures[i];
        SCOPED_TRACE(f.path);
        std::string verdict;
        std::getline(verdict_lines, verdict);
        e2e::ScratchDir run_dir;
        Extraction x = extract(run_dir, "zipsfx", f.path, "UTC", (long)limit + (8 << 20));
        // Names Windows refuses or stores otherwise may fail a member there.
        bool names_changed = e2e::windows_stubs() &&
                             has_names_windows_changes(expected / std::to_string(i));
        // Their names hold control characters, which Windows refuses for files.
        bool refused_on_windows = e2e::windows_stubs() &&
                                  f.path.find("zip64_magic_in_filename") != std::string::npos;
        int want = refused_on_windows ? 2 : pinned_status(f);
        if (!names_changed || want == 2) {
            EXPECT_EQ(x.run.status, want) << x.run.out;
        }
        EXPECT_TRUE(x.run.err.empty()) << x.run.err;
        for (const auto& entry : e2e::read_tree(run_dir.path()))
            EXPECT_TRUE(entry.first == "bin" || entry.first == "out" ||
                        entry.first.rfind("bin/setup", 0) == 0 || entry.first.rfind("out/", 0) == 0)
                << entry.first;
        if (verdict != "good") continue;
        good++;
        if (names_changed) {
            printf("names not kept by the Windows stub: %s\n", f.path.c_str());
            continue;
        }
        EXPECT_EQ(x.run.status, 0);
        EXPECT_EQ(engine_output(x, "zipsfx"), e2e::read_file(expected / (std::to_string(i) + ".out")));
        expect_same_tree(x.out, expected / std::to_string(i));
    }
    EXPECT_GT(good, 30);
}

}  // namespace
