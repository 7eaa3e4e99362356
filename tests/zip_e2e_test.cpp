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

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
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

// The engine's part of a stub's standard output: everything after the front end's own
// text.
std::string engine_lines(const std::string& out, const std::string& stub) {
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

std::string engine_output(const Extraction& x, const std::string& stub) { return engine_lines(x.run.out, stub); }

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

// Only the stub should be left in its folder: nothing is made beside it.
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

// ------------------------------------------------------------------ processor counts

// One processor (decoding alone), two (one worker, sharing the decoding), three (two
// workers, each with its lane of members) and all it may use (0).
const int PROCESSOR_COUNTS[] = {1, 2, 3, 0};

std::string processors_name(int processors) { return processors ? std::to_string(processors) : "all"; }

struct CountedRun {
    int processors;
    std::string cwd;  // a folder of its own
    e2e::RunResult run;
};

// Runs program with args once held to each of PROCESSOR_COUNTS, each in a new folder
// dir/TAG-on-N; options give the rest (input, environment, limits).
std::vector<CountedRun> run_on_each_count(const e2e::ScratchDir& dir, const std::string& tag,
                                          const std::string& program, const std::vector<std::string>& args,
                                          e2e::RunOptions options) {
    std::vector<CountedRun> runs;
    for (int processors : PROCESSOR_COUNTS) {
        CountedRun r;
        r.processors = processors;
        r.cwd = dir / (tag + "-on-" + processors_name(processors));
        mkdir(r.cwd.c_str(), 0755);
        options.cwd = r.cwd;
        options.processors = processors;
        r.run = e2e::run(program, args, options);
        runs.push_back(r);
    }
    return runs;
}

// Expects every run to print, exit and leave in its folder what the first did. Only the
// times of files dated before `started` are compared: a folder no entry dates keeps the
// time its last file was made, and a file cut short by a full disk the time it was
// written, each run's own. Returns how many times were compared.
int expect_runs_alike(const std::vector<CountedRun>& runs, time_t started) {
    int dated = 0;
    auto one = e2e::read_tree(runs[0].cwd);
    for (size_t i = 1; i < runs.size(); i++) {
        SCOPED_TRACE("processors: " + processors_name(runs[i].processors) + ", against " +
                     processors_name(runs[0].processors));
        EXPECT_EQ(runs[i].run.out, runs[0].run.out);
        EXPECT_EQ(runs[i].run.status, runs[0].run.status);
        auto more = e2e::read_tree(runs[i].cwd);
        EXPECT_EQ(more.size(), one.size());
        for (const auto& [name, entry] : more) {
            auto first = one.find(name);
            if (first == one.end()) {
                ADD_FAILURE() << "only here: " << name;
                continue;
            }
            EXPECT_TRUE(entry.bytes == first->second.bytes)
                << name << ": " << entry.bytes.size() << " bytes, " << first->second.bytes.size() << " there";
            EXPECT_EQ(entry.is_directory, first->second.is_directory) << name;
            if (!entry.is_directory && entry.mtime < started) {
                EXPECT_EQ(entry.mtime, first->second.mtime) << name;
                dated++;
            }
        }
    }
    return dated;
}

// Other processors decode ahead; nothing anyone sees may depend on it. Held to one
// processor, the stub prints, writes and exits exactly as with two, three and all it
// may use, damaged, refused, hostile and cut-short archives included.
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
        SCOPED_TRACE(c.archive);
        e2e::ScratchDir dir;
        std::string archive = make_archive(dir, c.archive), program = dir / "setup";
        e2e::pack("zipsfx", archive, program);
        e2e::RunOptions options;
        options.env = {"TZ=UTC"};
        options.file_size_limit = c.file_size_limit;
        dated += expect_runs_alike(run_on_each_count(dir, "run", program, {}, options), started);
    }
    EXPECT_GT(dated, 1000);
}

// ------------------------------------------------------------------ members reaching into others

// What Python's zipfile reads of an archive: the bytes of each name it reads (its first
// entry of that name it reads), and the names of entries it cannot read.
struct ControlRead {
    std::map<std::string, std::string> files;
    std::vector<std::string> unreadable;
};

ControlRead read_with_zipfile(const e2e::ScratchDir& dir, const std::string& archive) {
    ControlRead control;
    std::string folder = dir / "zipfile-read";
    mkdir(folder.c_str(), 0755);
    e2e::RunResult r = python({"read", archive, folder});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("unreadable ", 0) == 0) control.unreadable.push_back(line.substr(11, line.find(": ") - 11));
    for (const auto& [name, entry] : e2e::read_tree(folder))
        if (!entry.is_directory) control.files[name] = entry.bytes;
    return control;
}

// One run's result, as the checks of a case see it.
struct Outcome {
    std::string lines;  // the engine's
    int status;
    std::map<std::string, std::string> files;  // what the run left in its folder
    int test_status;                           // sfxpack --test's, on as many processors
    const ControlRead* control;
};

// The extracted files are exactly the control's, but for the names in `refused`, which
// are absent, and those in `tolerated`, which may stand or not (their checks are the
// case's).
void expect_files(const Outcome& o, const std::vector<std::string>& refused,
                  const std::vector<std::string>& tolerated = {}) {
    auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const auto& [name, bytes] : o.control->files) {
        if (listed(refused, name) || listed(tolerated, name)) continue;
        auto got = o.files.find(name);
        if (got == o.files.end()) {
            ADD_FAILURE() << "missing: " << name;
            continue;
        }
        EXPECT_TRUE(got->second == bytes) << name << ": " << got->second.size() << " bytes, want " << bytes.size();
    }
    for (const auto& [name, bytes] : o.files) {
        EXPECT_FALSE(listed(refused, name)) << "refused, yet written: " << name << " (" << bytes.size() << " bytes)";
        EXPECT_TRUE(o.control->files.count(name) || listed(tolerated, name)) << "unexpected: " << name;
    }
}

const char* const THIRTY[] = {"m00.txt", "m01.txt", "m02.txt", "m03.txt", "m04.txt", "m05.txt",
                              "m06.txt", "m07.txt", "m08.txt", "m09.txt", "m10.txt", "m11.txt",
                              "m12.txt", "m13.txt", "m14.txt", "m15.txt", "m16.txt", "m17.txt",
                              "m18.txt", "m19.txt", "m20.txt", "m21.txt", "m22.txt", "m23.txt",
                              "m24.txt", "m25.txt", "m26.txt", "m27.txt", "m28.txt", "m29.txt"};

// Of thirty members, only `refused` is refused, with one "Skipped" line naming it
// (wherever it stands); the other 29 are extracted intact with their usual lines.
void only_one_of_thirty_refused(const Outcome& o, const std::string& refused) {
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.test_status, 2);
    size_t control_read = o.control->files.size() - o.control->files.count(refused);
    ASSERT_EQ(control_read, 29u) << "zipfile reads every other member";
    std::string head = "\nSkipped " + refused + ": ";
    std::string rest = o.lines;
    size_t at = rest.find(head);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no line skipping " << refused << " in: " << o.lines;
    } else {
        rest.erase(at, rest.find('\n', at + 1) - at);
    }
    std::string want;
    for (const char* name : THIRTY)
        if (name != refused) want += unzipped(name, (long)o.control->files.at(name).size());
    EXPECT_EQ(rest, want);
    expect_files(o, {refused});
}

// d.txt's stream is nothing but matches reaching 32768 bytes back, before the stream's
// start; they copy c.txt's bytes when its window is not cleared, and its CRC and size
// are what that copy gives. zlib refuses it; the stub must too. The stream has no
// literals: any A, B or C in d.txt came from another member.
void back_reference_refused(const Outcome& o) {
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.test_status, 2);
    EXPECT_EQ(o.lines, unzipped("a.txt", 40000) + unzipped("b.txt", 40000) + unzipped("c.txt", 40000) +
                           "Error unzipping files");
    EXPECT_EQ(o.control->unreadable, std::vector<std::string>{"d.txt"});
    expect_files(o, {}, {"d.txt"});
    auto d = o.files.find("d.txt");
    if (d != o.files.end()) {
        EXPECT_EQ(d->second.find_first_of("ABC"), std::string::npos)
            << "d.txt holds bytes of another member: " << d->second.size() << " bytes";
    }
}

// A second central entry of the same name and sizes points at shared.txt's local
// header: both entries are refused, each with its line, and the members around them
// come out.
void duplicate_same_name(const Outcome& o) {
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.test_status, 2);
    const std::string skipped = "\nSkipped shared.txt: its data overlap another member or the central directory";
    // The second entry stands behind the others in the central directory.
    EXPECT_EQ(o.lines, unzipped("a.txt", (long)o.control->files.at("a.txt").size()) + skipped +
                           unzipped("z.txt", (long)o.control->files.at("z.txt").size()) + skipped);
    EXPECT_FALSE(o.files.count("shared.txt"));
    ASSERT_TRUE(o.files.count("z.txt"));
    EXPECT_TRUE(o.files.at("z.txt") == o.control->files.at("z.txt"));
}

// Central entries other.txt, then shared.txt with other sizes, point at shared.txt's
// local header: its data never appears under a name that header does not carry.
void duplicate_other_name(const Outcome& o) {
    ASSERT_TRUE(o.control->files.count("shared.txt"));
    const std::string& shared = o.control->files.at("shared.txt");
    for (const auto& [name, bytes] : o.files) {
        if (name == "shared.txt" || bytes.empty()) continue;
        EXPECT_EQ(shared.find(bytes.substr(0, 64)), std::string::npos) << name << " holds shared.txt's data";
    }
}

struct CrossCase {
    const char* archive;  // zip_oracle.py case
    void (*check)(const Outcome& o);
};

std::ostream& operator<<(std::ostream& os, const CrossCase& c) { return os << c.archive; }

const CrossCase cross_cases[] = {
    {"backref_before_member", back_reference_refused},
    // Member 1's local header alone says its data ends one byte past the file, at its
    // end, inside the central directory; the central sizes are right.
    {"local_size_past_end", [](const Outcome& o) { only_one_of_thirty_refused(o, "m01.txt"); }},
    {"local_size_to_end", [](const Outcome& o) { only_one_of_thirty_refused(o, "m01.txt"); }},
    {"local_size_into_directory", [](const Outcome& o) { only_one_of_thirty_refused(o, "m01.txt"); }},
    {"local_size_past_end_stored", [](const Outcome& o) { only_one_of_thirty_refused(o, "m01.txt"); }},
    // Member 5's central compressed size has bit 20 flipped: it reaches over all after
    // it, which are no less innocent for that.
    {"central_size_bit_flip", [](const Outcome& o) { only_one_of_thirty_refused(o, "m05.txt"); }},
    {"duplicate_entry_same_name", duplicate_same_name},
    {"duplicate_entry_other_name", duplicate_other_name},
};

class CrossMemberArchive : public ::testing::TestWithParam<std::tuple<CrossCase, std::string>> {};

// Whichever processor decodes a member, it gets that member's bytes alone: the stub and
// `sfxpack --test` give the same lines, status and files on any processor count, and
// those are the right ones.
TEST_P(CrossMemberArchive, SameRightResultOnAnyProcessorCount) {
    const auto& [c, stub] = GetParam();
    e2e::ScratchDir dir;
    std::string archive = make_archive(dir, c.archive), program = dir / "setup";
    ControlRead control = read_with_zipfile(dir, archive);
    e2e::pack(stub, archive, program, PASSWORD);
    e2e::RunOptions options;
    options.env = {"TZ=UTC"};
    std::vector<std::string> test_args = {"--test", program};
    if (std::string(stub) != "zipsfx") {
        options.input = std::string(PASSWORD) + "\n";
        test_args.insert(test_args.begin(), "--password-stdin");
    }
    const time_t started = time(nullptr);
    std::vector<CountedRun> runs = run_on_each_count(dir, "run", program, {}, options);
    std::vector<CountedRun> tests = run_on_each_count(dir, "test", e2e::sfxpack(), test_args, options);
    {
        SCOPED_TRACE("the stub");
        expect_runs_alike(runs, started);
    }
    {
        SCOPED_TRACE("sfxpack --test");
        expect_runs_alike(tests, started);
    }
    for (size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE("processors: " + processors_name(runs[i].processors));
        Outcome o;
        o.lines = engine_lines(runs[i].run.out, stub);
        o.status = runs[i].run.status;
        for (const auto& [name, entry] : e2e::read_tree(runs[i].cwd))
            if (!entry.is_directory) o.files[name] = entry.bytes;
        o.test_status = tests[i].run.status;
        o.control = &control;
        c.check(o);
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, CrossMemberArchive,
                         ::testing::Combine(::testing::ValuesIn(cross_cases),
                                            ::testing::Values("zipsfx", "zipsfx-crypt")),
                         [](const ::testing::TestParamInfo<std::tuple<CrossCase, std::string>>& param) {
                             std::string name = std::string(std::get<0>(param.param).archive) + "_" +
                                                std::get<1>(param.param);
                             for (char& ch : name)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return name;
                         });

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
    // The name messages give the archive: the stub's path with ".zip" (a DOS path under Wine).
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
