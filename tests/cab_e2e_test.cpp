// cabsfx-crypt from end to end: cabinets made here with gcab (or byte by byte) and the
// shared fixtures are packed with sfxpack, the stub runs in a scratch folder with the
// password on standard input, and what it extracts is compared with what cabextract
// extracts from the same cabinet (names, bytes, times, read-only state) and with what
// bsdtar extracts (libarchive's own MSZIP and LZX decoders: names, bytes, times).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/cab_builder.h"
#include "support/e2e.h"

namespace {

const char PASSWORD[] = "cabinet-pw";

bool have_tool(const char* path) { return access(path, X_OK) == 0; }

#define REQUIRE_TOOLS()                                                              \
    if (!have_tool("/usr/bin/gcab") || !have_tool("/usr/bin/cabextract") ||          \
        !have_tool("/usr/bin/bsdtar"))                                               \
    GTEST_SKIP() << "gcab, cabextract and bsdtar are needed (scripts/install-deps.sh installs them)"

#define REQUIRE_FIXTURES()                                                      \
    if (e2e::fixtures_dir().empty())                                            \
    GTEST_SKIP() << "shared fixtures not found at " SFX_FIXTURES_DIR

std::string fixture(const std::string& relative) { return e2e::fixtures_dir() + "/cab/" + relative; }

// One run of the stub: scratch/bin/setup carries the cabinet and extracts into
// scratch/out. Cabinets of a set go beside it as bin/<name>.
struct StubRun {
    e2e::ScratchDir scratch;
    e2e::RunResult result;
    std::string bin() const { return scratch / "bin"; }
    std::string out() const { return scratch / "out"; }
    std::map<std::string, e2e::Entry> tree() const { return e2e::read_tree(out()); }
};

void prepare(StubRun* run, const std::string& cabinet_path) {
    mkdir(run->bin().c_str(), 0755);
    mkdir(run->out().c_str(), 0755);
    e2e::pack("cabsfx-crypt", cabinet_path, run->bin() + "/setup", PASSWORD);
}

// prepare for a cabinet built here, written beside bin/ and out/.
void prepare_built(StubRun* run, const cabtest::Cabinet& cabinet) {
    std::string path = run->scratch / "built.cab";
    e2e::write_file(path, cabtest::build(cabinet));
    prepare(run, path);
}

void start(StubRun* run, long file_size_limit = -1) {
    e2e::RunOptions options;
    options.cwd = run->out();
    options.input = std::string(PASSWORD) + "\n";
    options.file_size_limit = file_size_limit;
    run->result = e2e::run(run->bin() + "/setup", {}, options);
}

// The exit status of `sfxpack --test` on the run's self-extractor: the stub's own on
// Linux, where both read cabinets through our FDI.
int test_status(const StubRun& run) {
    e2e::RunOptions options;
    options.input = std::string(PASSWORD) + "\n";
    return e2e::run(e2e::sfxpack(), {"--test", "--password-stdin", run.bin() + "/setup"}, options).status;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string failure(const std::string& message) { return message + "Extract  failed\n"; }

// cabextract's view of a cabinet (set companions are found beside it).
std::map<std::string, e2e::Entry> cabextract_tree(const std::string& cabinet, const std::string& into) {
    mkdir(into.c_str(), 0755);
    e2e::RunResult r = e2e::run("/usr/bin/cabextract", {"-q", "-d", into, cabinet});
    EXPECT_EQ(r.status, 0) << r.err;
    return e2e::read_tree(into);
}

// bsdtar's view: libarchive decodes MSZIP and LZX with decoders of its own, so it
// checks what cabextract (libmspack, as our Linux FDI) cannot. It knows no Quantum
// and no cabinet sets, and keeps no read-only state.
std::map<std::string, e2e::Entry> bsdtar_tree(const std::string& cabinet, const std::string& into) {
    mkdir(into.c_str(), 0755);
    e2e::RunResult r = e2e::run("/usr/bin/bsdtar", {"-x", "-f", cabinet, "-C", into});
    EXPECT_EQ(r.status, 0) << r.err;
    return e2e::read_tree(into);
}

enum Compare { WITH_READ_ONLY, WITHOUT_READ_ONLY };

void expect_same_tree(const std::map<std::string, e2e::Entry>& ours,
                      const std::map<std::string, e2e::Entry>& theirs, const std::string& what,
                      Compare compare = WITH_READ_ONLY) {
    std::vector<std::string> our_names, their_names;
    for (const auto& e : ours) our_names.push_back(e.first);
    for (const auto& e : theirs) their_names.push_back(e.first);
    ASSERT_EQ(our_names, their_names) << what;
    for (const auto& e : theirs) {
        const e2e::Entry& mine = ours.at(e.first);
        EXPECT_EQ(mine.is_directory, e.second.is_directory) << what << ": " << e.first;
        if (e.second.is_directory) continue;
        EXPECT_TRUE(mine.bytes == e.second.bytes) << what << ": bytes of " << e.first;
        EXPECT_EQ(mine.mtime, e.second.mtime) << what << ": time of " << e.first;
        if (compare == WITH_READ_ONLY) {
            EXPECT_EQ(mine.read_only, e.second.read_only) << what << ": read-only state of " << e.first;
        }
    }
}

// Source files for gcab, each with its own modification time.
void write_sources(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    time_t when = 981173106;  // 2001-02-03
    mkdir(dir.c_str(), 0755);
    for (const auto& f : files) {
        std::string path = dir + "/" + f.first;
        for (size_t slash = path.find('/', dir.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        e2e::write_file(path, f.second);
        struct timeval times[2] = {{when, 0}, {when, 0}};
        utimes(path.c_str(), times);
        when += 86400 * 37 + 3600 * 5 + 62;
    }
}

std::string make_gcab(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files,
                      bool mszip) {
    write_sources(dir + "/src", files);
    std::string cabinet = dir + "/made.cab";
    std::vector<std::string> args = {"-c"};
    if (mszip) args.push_back("-z");
    args.push_back(cabinet);
    for (const auto& f : files) args.push_back(f.first);
    e2e::RunOptions options;
    options.cwd = dir + "/src";
    e2e::RunResult r = e2e::run("/usr/bin/gcab", args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return cabinet;
}

std::vector<std::pair<std::string, std::string>> small_tree() {
    return {{"a.txt", "hello\n"}, {"empty", ""}, {"sub/b.txt", cabtest::text_bytes(3000, 1)},
            {"sub/dir/c.bin", cabtest::random_bytes(700, 2)}};
}

std::vector<std::pair<std::string, std::string>> hundreds_of_files() {
    std::vector<std::pair<std::string, std::string>> files;
    for (unsigned i = 0; i < 320; i++) {
        std::string name = "d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".txt";
        files.push_back({name, cabtest::text_bytes(i * 37 % 4000, i)});
    }
    return files;
}

std::vector<std::pair<std::string, std::string>> large_files() {
    return {{"big.txt", cabtest::text_bytes(700000, 3)},
            {"big.bin", cabtest::random_bytes(300000, 4)},
            {"after.txt", "after the big ones\n"}};
}

TEST(CabE2e, GcabCabinetsExtractLikeCabextract) {
    REQUIRE_TOOLS();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        bool mszip;
    };
    const Case cases[] = {
        {"stored tree", small_tree(), false},
        {"MSZIP tree", small_tree(), true},
        {"hundreds of files, MSZIP", hundreds_of_files(), true},
        {"files over many blocks, stored", large_files(), false},
        {"files over many blocks, MSZIP", large_files(), true},
    };
    for (const Case& c : cases) {
        e2e::ScratchDir work;
        std::string cabinet = make_gcab(work.path(), c.files, c.mszip);
        StubRun run;
        prepare(&run, cabinet);
        start(&run);
        EXPECT_EQ(run.result.status, 0) << c.what << "\n" << run.result.out;
        EXPECT_EQ(run.result.out.find("failed"), std::string::npos) << c.what;
        expect_same_tree(run.tree(), cabextract_tree(cabinet, work / "theirs"), c.what);
        expect_same_tree(run.tree(), bsdtar_tree(cabinet, work / "bsdtar"), std::string(c.what) + " (bsdtar)",
                         WITHOUT_READ_ONLY);
        EXPECT_FALSE(e2e::exists(run.bin() + "/setup.cab")) << "temporary cabinet deleted";
    }
}

TEST(CabE2e, StoredAttributesReachTheFiles) {
    REQUIRE_TOOLS();
    e2e::ScratchDir work;
    std::string cabinet_path =
        make_gcab(work.path(), {{"ro.txt", "r"}, {"hidden.txt", "h"}, {"run.exe", "x"}, {"all.txt", "a"}}, true);
    std::string cabinet = e2e::read_file(cabinet_path);
    const std::pair<const char*, uint8_t> attributes[] = {
        {"ro.txt", 0x21}, {"hidden.txt", 0x22}, {"run.exe", 0x60}, {"all.txt", 0xE7}};
    for (const auto& a : attributes) {
        size_t entry = cabtest::file_entry_offset(cabinet, a.first);
        ASSERT_NE(entry, std::string::npos) << a.first;
        cabinet[entry + 14] = (char)a.second;
    }
    e2e::write_file(cabinet_path, cabinet);
    StubRun run;
    prepare(&run, cabinet_path);
    start(&run);
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    auto ours = run.tree();
    expect_same_tree(ours, cabextract_tree(cabinet_path, work / "theirs"), "attributes");
    EXPECT_TRUE(ours["ro.txt"].read_only) << "with its stored time, set before";
    EXPECT_TRUE(ours["all.txt"].read_only);
    EXPECT_FALSE(ours["hidden.txt"].read_only);
    if (!e2e::windows_stubs()) {  // Wine gives every file it creates execute bits
        struct stat st;
        ASSERT_EQ(stat((run.out() + "/run.exe").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0u) << "0x40 runs nothing and makes nothing executable";
    }
    EXPECT_EQ(run.result.out.find("\nx"), std::string::npos);
}

// Fixtures cabextract extracts without complaint, with their companions for sets
// (copied beside the stub under the names the cabinets give).
TEST(CabE2e, FixturesExtractLikeCabextract) {
    REQUIRE_TOOLS();
    REQUIRE_FIXTURES();
    struct Case {
        const char* cabinet;
        std::vector<std::pair<std::string, std::string>> companions;  // fixture, name
        const char* printed;  // must appear in the output
    };
    const Case cases[] = {
        {"libarchive/test_read_format_cab_1.cab", {}, ""},                    // stored
        {"libarchive/test_read_format_cab_2.cab", {}, ""},                    // MSZIP
        {"libarchive/test_read_format_cab_3.cab", {}, ""},                    // LZX
        {"libarchive/test_read_format_cab_lzx_e8.cab", {}, ""},               // LZX E8 translation
        {"libarchive/test_read_format_cab_lzx_16bit.cab", {}, ""},            // LZX 32 KB window
        {"libmspack-cabd/mszip_lzx_qtm.cab", {}, ""},                         // all three methods
        {"cabextract-bugs/cve-2010-2801-qtm-flush.cab", {}, ""},              // Quantum, 16 blocks
        {"libmspack-cabd/normal_2files_2folders.cab", {}, ""},
        {"libmspack-cabd/reserve_HFD.cab", {}, ""},
        {"libmspack-cabd/normal_255c_filename.cab", {}, ""},
        {"cabextract-cabs/dir.cab", {}, ""},                                  // 1\2\3\4.c
        {"cabextract-cabs/split-1.cab",
         {{"cabextract-cabs/split-2.cab", "Split-2.CAB"}, {"cabextract-cabs/split-3.cab", "Split-3.CAB"},
          {"cabextract-cabs/split-4.cab", "Split-4.CAB"}, {"cabextract-cabs/split-5.cab", "Split-5.CAB"}},
         "   name of next cabinet where file continued = Split-5.CAB\n"},
        {"libmspack-cabd/multi_basic_pt1.cab",
         {{"libmspack-cabd/multi_basic_pt2.cab", "cabd_multi_basic_pt2.cab"},
          {"libmspack-cabd/multi_basic_pt3.cab", "cabd_multi_basic_pt3.cab"},
          {"libmspack-cabd/multi_basic_pt4.cab", "cabd_multi_basic_pt4.cab"},
          {"libmspack-cabd/multi_basic_pt5.cab", "cabd_multi_basic_pt5.cab"}},
         "fdintNEXT_CABINET\n"},
        {"libarchive/test_read_format_cab_multi.p1.cab",
         {{"libarchive/test_read_format_cab_multi.p2.cab", "test_read_format_cab_multi.p2.cab"}},
         "fdintNEXT_CABINET\n"},
    };
    // What the system's FDI (Wine's cabinet.dll under test) or Windows itself does
    // otherwise.
    const std::map<std::string, const char*> not_on_windows = {
        {"cabextract-bugs/cve-2010-2801-qtm-flush.cab", "Wine's Quantum decoder calls it corrupt"},
        {"libmspack-cabd/normal_255c_filename.cab",
         "a 255-character name in the scratch folder is longer than MAX_PATH"},
        {"cabextract-cabs/split-1.cab",
         "one FDICopy of cabinet.dll extracts only the files that begin in the first cabinet"},
    };
    // What libarchive cannot read (checked with bsdtar 3.6): Quantum folders, data
    // blocks with a reserve area ("Invalid CFDATA"), LZX with a 32 KB window (its
    // decoder fails, -25).
    const std::set<std::string> not_for_bsdtar = {
        "libmspack-cabd/mszip_lzx_qtm.cab", "cabextract-bugs/cve-2010-2801-qtm-flush.cab",
        "libmspack-cabd/reserve_HFD.cab", "libarchive/test_read_format_cab_lzx_16bit.cab"};
    for (const Case& c : cases) {
        if (e2e::windows_stubs() && not_on_windows.count(c.cabinet)) {
            printf("not for the Windows stub: %s: %s\n", c.cabinet, not_on_windows.at(c.cabinet));
            continue;
        }
        e2e::ScratchDir work;
        std::string cabs = work / "cabs";
        mkdir(cabs.c_str(), 0755);
        std::string main_cabinet = cabs + "/main.cab";
        e2e::write_file(main_cabinet, e2e::read_file(fixture(c.cabinet)));
        StubRun run;
        prepare(&run, main_cabinet);
        for (const auto& companion : c.companions) {
            std::string bytes = e2e::read_file(fixture(companion.first));
            e2e::write_file(cabs + "/" + companion.second, bytes);
            e2e::write_file(run.bin() + "/" + companion.second, bytes);
        }
        start(&run);
        EXPECT_EQ(run.result.status, 0) << c.cabinet << "\n" << run.result.out;
        EXPECT_NE(run.result.out.find(c.printed), std::string::npos) << c.cabinet << "\n" << run.result.out;
        expect_same_tree(run.tree(), cabextract_tree(main_cabinet, work / "theirs"), c.cabinet);
        if (c.companions.empty() && !not_for_bsdtar.count(c.cabinet))
            expect_same_tree(run.tree(), bsdtar_tree(main_cabinet, work / "bsdtar"),
                             std::string(c.cabinet) + " (bsdtar)", WITHOUT_READ_ONLY);
    }
}

TEST(CabE2e, DamagedFixturesFailWithFdiErrors) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* cabinet;
        std::string message;  // before "Extract  failed\n"; "@" stands for the temporary cabinet
        size_t files_kept;
    };
    const Case cases[] = {
        {"libmspack-cabd/bad_signature.cab", "FDIIsCabinet() failed: '@' is not a cabinet\n", 0},
        {"libarchive/test_read_format_cab_lzx_oob.cab", "FDIIsCabinet() failed: '@' is not a cabinet\n", 0},
        {"libmspack-cabd/partial_shortheader.cab", "FDIIsCabinet() failed: '@' is not a cabinet\n", 0},
        {"libmspack-cabd/cve-2014-9732-folders-segfault.cab", "FDICopy() failed: code 6 [Unknown compression type]\n", 1},
        {"libmspack-cabd/bad_folderindex.cab", "FDICopy() failed: code 4 [Corrupt cabinet]\n", 0},
        {"libmspack-cabd/partial_nodata.cab", "FDICopy() failed: code 4 [Corrupt cabinet]\n", 1},
        {"libmspack-cabd/partial_shortfile2.cab", "FDICopy() failed: code 4 [Corrupt cabinet]\n", 0},
        {"libmspack-cabd/cve-2014-9556-qtm-infinite-loop.cab", "FDICopy() failed: code 4 [Corrupt cabinet]\n", 1},
        {"libmspack-cabd/cve-2010-2800-mszip-infinite-loop.cab", "FDICopy() failed: code 4 [Corrupt cabinet]\n", 1},
        {"libmspack-cabd/lzx-premature-matches.cab", "FDICopy() failed: code 7 [Failure decompressing data]\n", 1},
        {"libarchive/test_read_format_cab_lzx_invalid_history.cab",
         "FDICopy() failed: code 7 [Failure decompressing data]\n", 1},
    };
    // Damage Wine's cabinet.dll does not see, writing every byte the entry announces.
    const std::map<std::string, const char*> wine_extracts = {
        {"libarchive/test_read_format_cab_lzx_invalid_history.cab",
         "its LZX decoder does not check matches against the history it has"},
    };
    // Refused by our own reading of the file table before cabinet.dll copies anything
    // (Wine's would take the folder index past the last folder as the last folder).
    const std::set<std::string> refused_before_the_dll = {"libmspack-cabd/bad_folderindex.cab"};
    for (const Case& c : cases) {
        StubRun run;
        prepare(&run, fixture(c.cabinet));
        start(&run);
        std::string temporary = run.bin() + "/setup.cab";
        std::string message = c.message;
        size_t at = message.find('@');
        if (at != std::string::npos) message.replace(at, 1, temporary);
        EXPECT_EQ(test_status(run), 2) << c.cabinet;
        if (e2e::windows_stubs()) {
            // The system's cabinet.dll (Wine's under test) has its own error numbers for
            // damaged data and stops at its own places; our count of the bytes written
            // fails the run where it cuts a file short. Where it writes every announced
            // byte, the run succeeds: pinned with the reason.
            auto wine = wine_extracts.find(c.cabinet);
            int status = wine == wine_extracts.end() ? 2 : 0;
            EXPECT_EQ(run.result.status, status)
                << c.cabinet << (status == 0 ? std::string(": ") + wine->second : "") << "\n"
                << run.result.out << run.result.err;
            // cabinet.dll hands some damaged entries over without a name, which the
            // placement policy refuses with its line instead of an FDI failure.
            if (status == 2) {
                EXPECT_TRUE(ends_with(run.result.out, "Extract  failed\n") ||
                            run.result.out.find("Skipped a member: its name is empty\n") != std::string::npos)
                    << c.cabinet << "\n" << run.result.out;
            }
            if (refused_before_the_dll.count(c.cabinet)) {
                EXPECT_TRUE(ends_with(run.result.out, failure(message))) << c.cabinet << "\n" << run.result.out;
                EXPECT_EQ(run.tree().size(), c.files_kept) << c.cabinet;
            }
            EXPECT_FALSE(e2e::exists(temporary)) << c.cabinet;
            continue;
        }
        EXPECT_EQ(run.result.status, 2) << c.cabinet;
        EXPECT_TRUE(ends_with(run.result.out, failure(message))) << c.cabinet << "\n" << run.result.out;
        EXPECT_EQ(run.tree().size(), c.files_kept) << c.cabinet;
        EXPECT_FALSE(e2e::exists(temporary)) << c.cabinet;
    }
}

TEST(CabE2e, NotACabinetOrAnotherVersion) {
    REQUIRE_TOOLS();
    e2e::ScratchDir work;
    std::string text = work / "text.cab";
    e2e::write_file(text, "This is plain text and nothing like a cabinet at all.\n");
    std::string v12 = make_gcab(work.path(), small_tree(), true);
    std::string bytes = e2e::read_file(v12);
    bytes[24] = 2;  // versionMinor
    e2e::write_file(v12, bytes);
    for (const std::string& cabinet : {text, v12}) {
        if (cabinet == v12 && e2e::windows_stubs()) {
            printf("not for the Windows stub: Wine's cabinet.dll accepts format version 1.2\n");
            continue;
        }
        StubRun run;
        prepare(&run, cabinet);
        start(&run);
        EXPECT_EQ(run.result.status, 2);
        EXPECT_TRUE(ends_with(run.result.out,
                              failure("FDIIsCabinet() failed: '" + run.bin() + "/setup.cab' is not a cabinet\n")))
            << run.result.out;
        EXPECT_TRUE(run.tree().empty());
    }
}

// Names leading outside are each skipped with their line, the rest extracted; the
// run fails (status 2) without "Extract  failed": the cabinet was read to its end.
TEST(CabE2e, NamesLeadingOutsideAreSkippedWithTheirLine) {
    using namespace cabtest;
    e2e::ScratchDir work;
    Cabinet c;
    add_folder(&c, COMP_MSZIP,
               {{"..\\evil1.txt", "bad"}, {"sub\\..\\..\\evil2.txt", "bad"}, {"..", "bad"},
                {"../evil3.txt", "bad"}, {"good.txt", "good"}, {"sub\\ok.txt", "ok"}});
    std::string cabinet = work / "dots.cab";
    e2e::write_file(cabinet, build(c));
    StubRun run;
    prepare(&run, cabinet);
    start(&run);
    EXPECT_EQ(run.result.status, 2) << run.result.out;
    std::string lines;
    for (const char* name : {"..\\evil1.txt", "sub\\..\\..\\evil2.txt", "..", "../evil3.txt"})
        lines += std::string("Skipped ") + name + ": its name leads outside the current directory\n";
    EXPECT_TRUE(ends_with(run.result.out, lines)) << run.result.out;
    auto tree = run.tree();
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree["good.txt"].bytes, "good");
    EXPECT_EQ(tree["sub/ok.txt"].bytes, "ok");
    auto all = e2e::read_tree(run.scratch.path());
    for (const auto& e : all)
        EXPECT_TRUE(e.first == "bin" || e.first == "bin/setup" || e.first == "out" || e.first.rfind("out/", 0) == 0)
            << "written outside: " << e.first;
}

// Links standing in the output folder are never followed: a file whose path meets one
// where a folder should be is skipped with its line and the run fails (exit status 2,
// no "Extract  failed": the cabinet itself was read to its end); a link at a file's
// own name is replaced by the file. Nothing outside changes.
TEST(CabE2e, LinksInTheOutputFolderAreNeverFollowed) {
    using namespace cabtest;
    if (e2e::windows_stubs())
        GTEST_SKIP() << "the links are Unix symbolic links, not reparse points Wine is known to show";
    Cabinet c;
    add_folder(&c, COMP_MSZIP,
               {{"first.txt", "first"}, {"d\\x.txt", "via a folder link"},
                {"chain\\sub\\y.txt", "via a chain"}, {"f.txt", "replaces a file link"},
                {"g.txt", "replaces a dangling link"}, {"real\\z.txt", "real"}});
    StubRun run;
    prepare_built(&run, c);
    std::string outside = run.scratch / "outside";
    mkdir(outside.c_str(), 0755);
    e2e::write_file(outside + "/f.txt", "not to be touched");
    ASSERT_EQ(symlink(outside.c_str(), (run.out() + "/d").c_str()), 0);
    ASSERT_EQ(symlink("d", (run.out() + "/chain").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/f.txt").c_str(), (run.out() + "/f.txt").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/g.txt").c_str(), (run.out() + "/g.txt").c_str()), 0);
    start(&run);
    EXPECT_EQ(run.result.status, 2);
    EXPECT_TRUE(ends_with(run.result.out, "Skipped d\\x.txt: a link stands in its path\n"
                                          "Skipped chain\\sub\\y.txt: a link stands in its path\n"))
        << run.result.out;
    auto theirs = e2e::read_tree(outside);
    EXPECT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs["f.txt"].bytes, "not to be touched");
    auto tree = run.tree();
    EXPECT_EQ(tree["first.txt"].bytes, "first");
    EXPECT_EQ(tree["f.txt"].bytes, "replaces a file link");
    EXPECT_EQ(tree["g.txt"].bytes, "replaces a dangling link");
    EXPECT_EQ(tree["real/z.txt"].bytes, "real");
    struct stat st;
    ASSERT_EQ(lstat((run.out() + "/f.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Names of files with attribute 0x80 are UTF-8: written as stored on Linux, through
// UTF-16 on Windows (where Wine names the files in UTF-8 again). On Windows a flagged
// name that is not UTF-8 is skipped and fails the run; an unflagged one still goes
// through the ANSI code page (1252 in Wine's default locale).
TEST(CabE2e, Utf8FlaggedNames) {
    using namespace cabtest;
    const std::string uebersicht = "\xC3\x9C" "bersicht\\na\xC3\xAF" "ve caf\xC3\xA9.txt";
    const std::string bad = "bad-\xFF\xFE.txt", ansi = "ansi-\xE9.txt";
    Cabinet c;
    add_folder(&c, COMP_MSZIP, {{uebersicht, "flagged"}, {bad, "not UTF-8"}, {ansi, "code page"},
                                {"plain.txt", "plain"}});
    c.files[0].attribs |= 0x80;
    c.files[1].attribs |= 0x80;
    StubRun run;
    prepare_built(&run, c);
    start(&run);
    auto tree = run.tree();
    EXPECT_EQ(tree["\xC3\x9C" "bersicht/na\xC3\xAF" "ve caf\xC3\xA9.txt"].bytes, "flagged");
    EXPECT_EQ(tree["plain.txt"].bytes, "plain");
    if (e2e::windows_stubs()) {
        EXPECT_EQ(run.result.status, 2);
        EXPECT_TRUE(ends_with(run.result.out, "Skipped " + bad + ": its name is not valid UTF-8\n"))
            << run.result.out;
        EXPECT_FALSE(tree.count(bad));
        EXPECT_EQ(tree["ansi-\xC3\xA9.txt"].bytes, "code page");
    } else {
        EXPECT_EQ(run.result.status, 0) << run.result.out;
        EXPECT_EQ(tree[bad].bytes, "not UTF-8");
        EXPECT_EQ(tree[ansi].bytes, "code page");
    }
}

using Files = std::vector<std::pair<std::string, std::string>>;

// Members the Windows stub refuses for their names: each is skipped with a line giving
// reason, the run ends with status 2, the kept members are extracted and nothing is
// made for a refused one, not even its folder. On Linux all are ordinary names.
void expect_refused_on_windows(const Files& kept, const Files& refused, const std::string& reason) {
    cabtest::Cabinet c;
    Files files = kept;
    files.insert(files.end(), refused.begin(), refused.end());
    cabtest::add_folder(&c, cabtest::COMP_MSZIP, files);
    StubRun run;
    prepare_built(&run, c);
    start(&run);
    auto tree = run.tree();
    for (const auto& file : kept) EXPECT_EQ(tree[file.first].bytes, file.second) << file.first;
    if (e2e::windows_stubs()) {
        EXPECT_EQ(run.result.status, 2);
        std::string lines;
        for (const auto& file : refused) lines += "Skipped " + file.first + ": " + reason + "\n";
        EXPECT_TRUE(ends_with(run.result.out, lines)) << run.result.out;
        EXPECT_EQ(tree.size(), kept.size());
    } else {
        EXPECT_EQ(run.result.status, 0) << run.result.out;
        for (auto file : refused) {
            for (char& ch : file.first)
                if (ch == '\\') ch = '/';
            EXPECT_EQ(tree[file.first].bytes, file.second) << file.first;
        }
    }
}

// Device names are refused on Windows at any level, in any case, with any extension.
TEST(CabE2e, DeviceNames) {
    expect_refused_on_windows({{"ok.txt", "ordinary"}},
                              {{"CON", "1"}, {"docs\\nul.txt", "2"}, {"aux.TXT", "3"}, {"Lpt3", "4"}},
                              "Windows reserves its name for a device");
}

// So are characters Windows refuses: a ":" after a file's name would otherwise write
// an alternate data stream of that file (Wine makes a file of the whole name).
TEST(CabE2e, CharactersWindowsRefuses) {
    expect_refused_on_windows({{"a.txt", "plain"}, {"ok.txt", "ordinary"}},
                              {{"a.txt:hidden", "stream"}, {"docs\\b?.txt", "2"}, {"c|d", "3"}},
                              "Windows refuses a character of its name");
}

// A named pipe standing at a member's name would hold the run until someone read it:
// it is replaced by the extracted file, as a link there is, and the run goes on.
TEST(CabE2e, NamedPipeAtAMembersNameIsReplaced) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "named pipes in a folder are a Linux matter";
    using namespace cabtest;
    Cabinet c;
    add_folder(&c, COMP_MSZIP, {{"a.txt", "first"}, {"sub\\pipe", "piped"}, {"z.txt", "last"}});
    StubRun run;
    prepare_built(&run, c);
    ASSERT_EQ(mkdir((run.out() + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((run.out() + "/sub/pipe").c_str(), 0644), 0);
    e2e::RunOptions options;
    options.cwd = run.out();
    options.input = std::string(PASSWORD) + "\n";
    options.timeout_seconds = 60;
    run.result = e2e::run(run.bin() + "/setup", {}, options);
    ASSERT_NE(run.result.status, 137) << "the stub hung on the pipe and was killed";
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    struct stat st;
    ASSERT_EQ(lstat((run.out() + "/sub/pipe").c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)) << "still a pipe";  // reading the tree would block
    auto tree = run.tree();
    EXPECT_EQ(tree["sub/pipe"].bytes, "piped");
    EXPECT_EQ(tree["z.txt"].bytes, "last");
}

// What stands at a file's name is removed as a name and a new file made, as the zip
// stubs do: a read-only file (a second run as an ordinary user), a hard link (the
// linked file outside keeps its bytes).
TEST(CabE2e, ReadOnlyFileAndHardLinkInTheWayAreReplaced) {
    REQUIRE_TOOLS();
    e2e::ScratchDir work;
    std::string cabinet = make_gcab(work.path(), {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}}, true);
    StubRun run;
    prepare(&run, cabinet);
    e2e::write_file(run.out() + "/b.txt", "locked");
    chmod((run.out() + "/b.txt").c_str(), 0444);
    std::string outside = run.scratch / "outside.txt";
    e2e::write_file(outside, "outside");
    ASSERT_EQ(link(outside.c_str(), (run.out() + "/c.txt").c_str()), 0);
    start(&run);
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    auto tree = run.tree();
    EXPECT_EQ(tree["a.txt"].bytes, "first");
    EXPECT_EQ(tree["b.txt"].bytes, "second");
    EXPECT_EQ(tree["c.txt"].bytes, "third");
    EXPECT_EQ(e2e::read_file(outside), "outside");
}

// A current directory that cannot be read (removed under the stub) or that is too long
// for the destination prefix: the extractor fails before FDI, saying why in one line.
TEST(CabE2e, UnusableCurrentDirectoryFailsWithItsLine) {
    REQUIRE_TOOLS();
    if (e2e::windows_stubs())
        GTEST_SKIP() << "no Windows program starts in a removed folder or one beyond MAX_PATH "
                        "(Wine starts it in C:\\windows instead)";
    e2e::ScratchDir work;
    std::string cabinet = make_gcab(work.path(), {{"a.txt", "a"}}, false);
    std::string deep = "deep";
    while (deep.size() < 300) deep += "/level-of-a-long-path";
    struct Case {
        const char* what;
        std::string script;  // run by sh in the scratch folder; $1 is the stub
    };
    const Case cases[] = {
        {"removed", "mkdir gone && cd gone && rmdir ../gone && exec \"$1\""},
        {"too long", "mkdir -p " + deep + " && cd " + deep + " && exec \"$1\""},
    };
    for (const Case& c : cases) {
        StubRun run;
        prepare(&run, cabinet);
        e2e::RunOptions options;
        options.cwd = run.scratch.path();
        options.input = std::string(PASSWORD) + "\n";
        run.result = e2e::run("/bin/sh", {"-c", c.script, "sh", run.bin() + "/setup"}, options);
        EXPECT_EQ(run.result.status, 2) << c.what << "\n" << run.result.out;
        EXPECT_TRUE(ends_with(run.result.out, failure("Unable to use the current directory for output\n")))
            << c.what << "\n" << run.result.out;
        EXPECT_FALSE(e2e::exists(run.bin() + "/setup.cab")) << c.what;
        EXPECT_FALSE(e2e::exists(run.scratch.path() + "/" + deep + "/a.txt")) << c.what;
    }
}

// A cabinet from the middle of a set, alone: each file begun in the cabinet before is
// skipped with a line naming that cabinet; the next cabinet is missing, so the run ends
// after asking twice.
TEST(CabE2e, PartialFileAndMissingNextCabinet) {
    REQUIRE_FIXTURES();
    StubRun run;
    prepare(&run, fixture("cabextract-cabs/split-2.cab"));
    start(&run);
    auto partial = [](const std::string& name) {
        return "Skipped " + name + ": it begins in a cabinet that is not here: Split-1.CAB\n";
    };
    std::string next =
        "fdintNEXT_CABINET\n"
        "   name of next cabinet where file continued = Split-3.CAB\n"
        "   name of next disk where file continued    = Split cabinet file 3/5\n"
        "   cabinet path name                         = " + run.bin() + "/\n\n";
    EXPECT_EQ(run.result.status, 2);
    EXPECT_TRUE(ends_with(run.result.out, partial("small2.bin") + partial("medium1.bin") + next + next +
                                              "Incomplete file medium2.bin: 0 of 50000 bytes written\n" +
                                              failure("FDICopy() failed: code 11 [User aborted]\n")))
        << run.result.out;
    EXPECT_FALSE(run.tree().count("small2.bin"));
}

// The shared cabinet fixtures no other test here looks at (damaged headers, hostile
// names, CVE reproducers, odd reserves and encodings): each gets its exit status, a
// clean end, no temporary cabinet left, and nothing written outside the folder it runs
// in (which sits two levels down, so a climb out of it would land in sight).
TEST(CabE2e, RemainingFixturesArePinned) {
    REQUIRE_FIXTURES();
    // On Linux (our FDI over libmspack). Under Wine the status is only checked for a
    // clean end: cabinet.dll's checks differ and are not pinned per fixture here.
    struct Pin {
        const char* cabinet;
        int status;
        size_t files;       // files extracted
        const char* holds;  // in the output
    };
    const Pin pins[] = {
        {"cabextract-cabs/case-ascii.cab", 0, 2, ""},
        {"cabextract-cabs/case-utf8.cab", 0, 6, ""},
        {"cabextract-cabs/dirwalk-vulns.cab", 2, 10, "Skipped ../relative/path: its name leads outside the current directory\n"},
        {"cabextract-cabs/encoding-koi8.cab", 0, 3, ""},
        {"cabextract-cabs/encoding-latin1.cab", 0, 3, ""},
        {"cabextract-cabs/encoding-sjis.cab", 0, 6, ""},
        {"cabextract-cabs/large-files-cab.cab", 0, 1, ""},
        {"cabextract-cabs/search.cab", 2, 0, "is not a cabinet"},
        {"cabextract-cabs/utf8-stresstest.cab", 0, 78, ""},
        {"libarchive/test_fuzz.cab", 0, 4, ""},
        {"libarchive/test_read_format_cab_filename_cp932.cab", 0, 2, ""},
        {"libarchive/test_read_format_cab_lzx_literal_control.cab", 0, 1, ""},
        {"libarchive/test_read_format_cab_skip_malformed.cab", 2, 0, "is not a cabinet"},
        {"libmspack-cabd/bad_nofiles.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/bad_nofolders.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/cve-2015-4470-mszip-over-read.cab", 2, 0, "is not a cabinet"},
        {"libmspack-cabd/cve-2015-4471-lzx-under-read.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/cve-2017-11423-fname-overread.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/cve-2018-18584-qtm-max-size-block.cab", 2, 1, "code 7 [Failure decompressing data]"},
        {"libmspack-cabd/filename-read-violation-1.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/filename-read-violation-2.cab", 2, 1, "code 7 [Failure decompressing data]"},
        {"libmspack-cabd/filename-read-violation-3.cab", 2, 1, "code 7 [Failure decompressing data]"},
        {"libmspack-cabd/filename-read-violation-4.cab", 2, 1, "code 7 [Failure decompressing data]"},
        {"libmspack-cabd/hidden-file-bad-folderid.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/hidden-file-beyond-eof.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/hidden-files.cab", 0, 2, ""},
        {"libmspack-cabd/lzx-main-tree-no-lengths.cab", 2, 1, "code 7 [Failure decompressing data]"},
        {"libmspack-cabd/normal_2files_1folder.cab", 0, 2, ""},
        {"libmspack-cabd/partial_nofiles.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_nofolder.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_shortextheader.cab", 2, 0, "is not a cabinet"},
        {"libmspack-cabd/partial_shortfile1.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_shortfolder.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_nofname.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_noninfo.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_nonname.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_nopinfo.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_nopname.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_shortfname.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_shortninfo.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_shortnname.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_shortpinfo.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/partial_str_shortpname.cab", 2, 0, "code 4 [Corrupt cabinet]"},
        {"libmspack-cabd/reserve_---.cab", 0, 2, ""},
        {"libmspack-cabd/reserve_--D.cab", 0, 2, ""},
        {"libmspack-cabd/reserve_-F-.cab", 0, 2, ""},
        {"libmspack-cabd/reserve_-FD.cab", 0, 2, ""},
        {"libmspack-cabd/reserve_H--.cab", 0, 2, ""},
        {"libmspack-cabd/reserve_H-D.cab", 0, 2, ""},
        {"libmspack-cabd/reserve_HF-.cab", 0, 2, ""},
        {"libmspack-cabd/search_basic.cab", 2, 0, "is not a cabinet"},
        {"libmspack-cabd/search_tricky1.cab", 2, 0, "is not a cabinet"},
    };
    for (const Pin& p : pins) {
        SCOPED_TRACE(p.cabinet);
        e2e::ScratchDir scratch;
        std::string bin = scratch / "bin", out = scratch / "x/y/out";
        mkdir(bin.c_str(), 0755);
        mkdir((scratch / "x").c_str(), 0755);
        mkdir((scratch / "x/y").c_str(), 0755);
        mkdir(out.c_str(), 0755);
        e2e::pack("cabsfx-crypt", fixture(p.cabinet), bin + "/setup", PASSWORD);
        e2e::RunOptions options;
        options.cwd = out;
        options.input = std::string(PASSWORD) + "\n";
        e2e::RunResult r = e2e::run(bin + "/setup", {}, options);
        e2e::RunResult test = e2e::run(e2e::sfxpack(), {"--test", "--password-stdin", bin + "/setup"}, options);
        // For a Windows self-extractor --test also judges the names as Windows would
        // (a trailing dot or space, a character it refuses); the pins are Linux's.
        bool windows_names = e2e::windows_stubs() && test.out.find("Windows") != std::string::npos;
        EXPECT_EQ(test.status, windows_names ? 2 : p.status) << test.out << test.err;
        if (e2e::windows_stubs()) {
            EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << "\n" << r.out;
        } else {
            EXPECT_EQ(r.status, p.status) << r.out;
            EXPECT_NE(r.out.find(p.holds), std::string::npos) << r.out;
            size_t files = 0;
            for (const auto& entry : e2e::read_tree(out)) files += entry.second.is_directory ? 0 : 1;
            EXPECT_EQ(files, p.files) << r.out;
        }
        EXPECT_FALSE(e2e::exists(bin + "/setup.cab"));
        EXPECT_TRUE(r.err.empty()) << r.err;
        for (const auto& entry : e2e::read_tree(scratch.path()))
            EXPECT_TRUE(entry.first == "bin" || entry.first == "bin/setup" || entry.first == "x" ||
                        entry.first == "x/y" || entry.first.rfind("x/y/out", 0) == 0)
                << "written outside: " << entry.first;
    }
}

}  // namespace
