// sfxpack from end to end: a folder packed by each kind, run by the real stub (the
// Windows ones under Wine when SFX_STUB_DIR names them), the tree compared with the
// source; refusals; --list and --test on good, damaged and wrong-password files.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

const char PASSWORD[] = "tree-secret";
// An odd second: the formats keep even ones, so the extracted time is one less.
constexpr time_t SOURCE_TIME = 1700000001;

std::string random_bytes(size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(rng() & 0xFF);
    return s;
}

struct Kind {
    const char* option;
    const char* stub;
    bool keeps_empty_folders;
};

const Kind KINDS[] = {
    {"--zip", "zipsfx", true},
    {"--zip-crypt", "zipsfx-crypt", true},
    {"--cab-crypt", "cabsfx-crypt", false},
};

class SfxpackE2e : public ::testing::Test {
protected:
    // tree/ with nested and empty folders, a read-only file, a non-ASCII name, a
    // zero-byte, an incompressible and a highly compressible file.
    void make_tree() {
        std::string t = dir / "tree";
        for (const char* d : {"", "/empty", "/nested", "/nested/deeper"}) mkdir((t + d).c_str(), 0755);
        e2e::write_file(t + "/zero", "");
        e2e::write_file(t + "/random.bin", random_bytes(100000));
        e2e::write_file(t + "/nested/deeper/repeat.txt", std::string(1 << 20, 'a'));
        e2e::write_file(t + "/nested/read-only.txt", "do not change me\n");
        e2e::write_file(t + "/nested/gr\xc3\xbc\xc3\x9f" "e.txt", "non-ASCII name\n");
        for (const auto& entry : e2e::read_tree(t)) {
            struct timespec times[2] = {{SOURCE_TIME, 0}, {SOURCE_TIME, 0}};
            utimensat(AT_FDCWD, (t + "/" + entry.first).c_str(), times, 0);
        }
        chmod((t + "/nested/read-only.txt").c_str(), 0444);
    }

    e2e::RunResult sfxpack(std::vector<std::string> args, const std::string& input = "") {
        e2e::RunOptions options;
        options.input = input;
        return e2e::run(e2e::sfxpack(), args, options);
    }

    // The options that pick the stub under test (Linux, or Windows under Wine).
    std::vector<std::string> stub_args(const Kind& kind) {
        std::vector<std::string> args = {"-q", "--stub", e2e::stub(kind.stub)};
        if (e2e::windows_stubs()) args.push_back("--windows");
        return args;
    }

    e2e::RunResult pack_tree(const Kind& kind, const std::string& output) {
        std::vector<std::string> args = stub_args(kind);
        args.insert(args.end(), {"--password-stdin", "-o", output, dir / "tree"});
        if (std::string(kind.stub) == "zipsfx") args.erase(args.end() - 4);
        return sfxpack(args, std::string(PASSWORD) + "\n");
    }

    e2e::ScratchDir dir;
};

TEST_F(SfxpackE2e, EachKindExtractsTheTreeAsItWas) {
    make_tree();
    std::map<std::string, e2e::Entry> source = e2e::read_tree(dir / "tree");
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        SCOPED_TRACE(kind.stub);
        std::string run_dir = dir / kind.stub;
        mkdir(run_dir.c_str(), 0755);
        e2e::RunResult packed = pack_tree(kind, run_dir + "/setup.exe");
        ASSERT_EQ(packed.status, 0) << packed.err;
        if (kind.keeps_empty_folders) {
            EXPECT_EQ(packed.err, "");
        }
        e2e::RunOptions options;
        options.cwd = run_dir;
        options.argv0 = "./setup.exe";
        options.input = std::string(PASSWORD) + "\n";
        e2e::RunResult r = e2e::run(run_dir + "/setup.exe", {}, options);
        EXPECT_EQ(r.status, 0) << r.out;
        unlink((run_dir + "/setup.exe").c_str());
        std::map<std::string, e2e::Entry> got = e2e::read_tree(run_dir + "/tree");
        for (const auto& [name, want] : source) {
            if (want.is_directory && !kind.keeps_empty_folders && name == "empty") continue;
            // sfxpack marks non-ASCII names as UTF-8, which every stub honours.
            const std::string& found = name;
            ASSERT_TRUE(got.count(found)) << name;
            const e2e::Entry& have = got[found];
            EXPECT_EQ(have.is_directory, want.is_directory) << name;
            if (want.is_directory) continue;
            EXPECT_EQ(have.bytes, want.bytes) << name;
            // A zip carries the exact time too; a cabinet only the DOS one, to two seconds.
            bool exact = std::string(kind.stub) != "cabsfx-crypt";
            EXPECT_EQ(have.mtime, exact ? want.mtime : want.mtime / 2 * 2) << name;
            EXPECT_EQ(have.read_only, want.read_only) << name;
        }
        EXPECT_EQ(got.size(), source.size() - (kind.keeps_empty_folders ? 0 : 1));
    }
}

// Packed in one time zone and extracted in others, a zip's files and folders keep their
// exact times (a folder's set after its contents); on Linux files also keep their Unix
// permission bits (as the umask lets through), never setuid. The Windows stubs keep the
// read-only rule alone.
TEST_F(SfxpackE2e, ModesAndExactTimesSurviveTimeZones) {
    const std::string t = dir / "tree";
    mkdir(t.c_str(), 0755);
    e2e::write_file(t + "/run.sh", "#!/bin/sh\necho hi\n");
    e2e::write_file(t + "/shared.txt", "group may write\n");
    e2e::write_file(t + "/suid.bin", "set-user-id\n");
    chmod((t + "/run.sh").c_str(), 0755);
    chmod((t + "/shared.txt").c_str(), 0664);
    chmod((t + "/suid.bin").c_str(), 04755);
    mkdir((t + "/sub").c_str(), 0755);
    e2e::write_file(t + "/sub/inner.txt", "inside\n");
    for (const char* name : {"/run.sh", "/shared.txt", "/suid.bin", "/sub/inner.txt"}) {
        struct timespec times[2] = {{SOURCE_TIME, 0}, {SOURCE_TIME, 0}};
        utimensat(AT_FDCWD, (t + name).c_str(), times, 0);
    }
    // Before 1970 too (before 1980, where DOS times begin): the exact time is signed.
    const time_t OLD_TIME = -301233600;  // 1960-06-15 12:00:00 UTC
    e2e::write_file(t + "/old.txt", "from 1960\n");
    struct timespec old_times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
    utimensat(AT_FDCWD, (t + "/old.txt").c_str(), old_times, 0);
    const time_t FOLDER_TIME = SOURCE_TIME - 86401;  // a day and an odd second before
    for (const char* name : {"/sub", ""}) {
        struct timespec times[2] = {{FOLDER_TIME, 0}, {FOLDER_TIME, 0}};
        utimensat(AT_FDCWD, (t + name).c_str(), times, 0);
    }
    const mode_t saved_umask = umask(002);  // the stubs inherit it
    for (const Kind& kind : {KINDS[0], KINDS[1]}) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        std::vector<std::string> args = stub_args(kind);
        if (std::string(kind.stub) != "zipsfx") args.push_back("--password-stdin");
        args.insert(args.end(), {"-o", dir / "setup.exe", t});
        e2e::RunOptions pack_options;
        pack_options.input = std::string(PASSWORD) + "\n";
        pack_options.env = {"TZ=UTC"};
        e2e::RunResult packed = e2e::run(e2e::sfxpack(), args, pack_options);
        ASSERT_EQ(packed.status, 0) << packed.err;
        for (const char* zone : {"America/New_York", "Asia/Kolkata"}) {
            SCOPED_TRACE(std::string(kind.stub) + " in " + zone);
            e2e::ScratchDir out;
            e2e::RunOptions options;
            options.cwd = out.path();
            options.input = std::string(PASSWORD) + "\n";
            options.env = {std::string("TZ=") + zone};
            e2e::RunResult r = e2e::run(dir / "setup.exe", {}, options);
            EXPECT_EQ(r.status, 0) << r.out;
            const struct {
                const char* name;
                mode_t mode;
            } files[] = {{"run.sh", 0755}, {"shared.txt", 0664}, {"suid.bin", 0755}, {"sub/inner.txt", 0644}};
            for (const auto& f : files) {
                struct stat st;
                ASSERT_EQ(stat((out / "tree/" + f.name).c_str(), &st), 0) << f.name;
                EXPECT_EQ(st.st_mtime, SOURCE_TIME) << f.name;
                if (!e2e::windows_stubs()) {
                    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.name;
                }
            }
            for (const char* folder : {"tree", "tree/sub"}) {
                struct stat st;
                ASSERT_EQ(stat((out / folder).c_str(), &st), 0) << folder;
                EXPECT_EQ(st.st_mtime, FOLDER_TIME) << folder;
            }
            struct stat old;
            ASSERT_EQ(stat((out / "tree/old.txt").c_str(), &old), 0);
            EXPECT_EQ(old.st_mtime, OLD_TIME);
        }
        unlink((dir / "setup.exe").c_str());
    }
    umask(saved_umask);
}

// Every byte sfxpack writes follows from its inputs: packed twice, the second time from
// a copy (other inodes) in another folder, each kind gives the same bytes. With
// SOURCE_DATE_EPOCH, no stored time is later than it, and the stub restores the
// clamped times.
TEST_F(SfxpackE2e, ReproducibleAndClampedBySourceDateEpoch) {
    make_tree();
    const time_t LATEST = SOURCE_TIME - 1001;  // before the tree's time; odd
    const time_t OLDER = SOURCE_TIME - 5001;   // one file older than that keeps its time
    struct timespec older[2] = {{OLDER, 0}, {OLDER, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "tree/zero").c_str(), older, 0), 0);
    mkdir((dir / "elsewhere").c_str(), 0755);
    ASSERT_EQ(e2e::run("/bin/cp", {"-a", dir / "tree", dir / "elsewhere/tree"}).status, 0);
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        SCOPED_TRACE(kind.stub);
        std::string outputs[2];
        for (int i = 0; i < 2; i++) {
            std::vector<std::string> args = stub_args(kind);
            if (std::string(kind.stub) != "zipsfx") args.push_back("--password-stdin");
            outputs[i] = dir / ("same" + std::to_string(i) + ".exe");
            args.insert(args.end(), {"-o", outputs[i], i == 0 ? dir / "tree" : dir / "elsewhere/tree"});
            e2e::RunOptions options;
            options.input = std::string(PASSWORD) + "\n";
            options.env = {"TZ=UTC", "SOURCE_DATE_EPOCH=" + std::to_string((long long)LATEST)};
            e2e::RunResult r = e2e::run(e2e::sfxpack(), args, options);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        EXPECT_TRUE(e2e::read_file(outputs[0]) == e2e::read_file(outputs[1])) << "two packings differ";

        e2e::ScratchDir out;
        e2e::RunOptions options;
        options.cwd = out.path();
        options.input = std::string(PASSWORD) + "\n";
        options.env = {"TZ=UTC"};
        e2e::RunResult r = e2e::run(outputs[0], {}, options);
        EXPECT_EQ(r.status, 0) << r.out;
        bool exact = std::string(kind.stub) != "cabsfx-crypt";  // a cabinet keeps two seconds
        for (const auto& [name, entry] : e2e::read_tree(out / "tree")) {
            if (entry.is_directory && !exact) continue;
            time_t want = name == "zero" ? OLDER : LATEST;
            EXPECT_EQ(entry.mtime, exact ? want : want / 2 * 2) << name;
        }
        unlink(outputs[0].c_str());
        unlink(outputs[1].c_str());
    }
}

// SOURCE_DATE_EPOCH at its ends: 0 is a time like any other (all clamped to 1970), an
// empty value is as if unset (how a shell clears it), and what is no count of seconds, a
// negative one too, is refused rather than packed unclamped.
TEST_F(SfxpackE2e, SourceDateEpochAtItsEnds) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "the clamp is sfxpack's; one target suffices";
    const std::string tree = dir / "epoch";
    mkdir(tree.c_str(), 0755);
    e2e::write_file(tree + "/file.txt", "x\n");
    for (const std::string& path : {tree + "/file.txt", tree}) {
        struct timespec times[2] = {{SOURCE_TIME, 0}, {SOURCE_TIME, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    const struct {
        const char* value;
        long long stored;  // the extracted times; -1: the value is refused
    } cases[] = {
        {"0", 0},
        {"", SOURCE_TIME},
        {"1700000000", 1700000000},
        {"-1", -1},
        {"-1700000000", -1},
        {"12x", -1},
    };
    const std::string out = dir / "epoch.exe";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH=\"") + c.value + "\"");
        unlink(out.c_str());
        e2e::RunOptions options;
        options.env = {"TZ=UTC", std::string("SOURCE_DATE_EPOCH=") + c.value};
        e2e::RunResult r = e2e::run(e2e::sfxpack(), {"-q", "--zip", "-o", out, tree}, options);
        if (c.stored < 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("sfxpack: SOURCE_DATE_EPOCH is \"") + c.value +
                                 "\", not a count of seconds since 1970\n");
            EXPECT_FALSE(e2e::exists(out));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        e2e::ScratchDir extracted;
        e2e::RunOptions run_options;
        run_options.cwd = extracted.path();
        run_options.env = {"TZ=UTC"};
        r = e2e::run(out, {}, run_options);
        EXPECT_EQ(r.status, 0) << r.out;
        const auto entries = e2e::read_tree(extracted.path());  // the folder and its file
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& [name, entry] : entries) EXPECT_EQ(entry.mtime, c.stored) << name;
    }
}

TEST_F(SfxpackE2e, ListAndTest) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "sfxpack runs on Linux; one target suffices";
    make_tree();
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        SCOPED_TRACE(kind.stub);
        std::string setup = dir / (std::string(kind.stub) + ".exe");
        ASSERT_EQ(pack_tree(kind, setup).status, 0);
        bool encrypted = std::string(kind.stub) != "zipsfx";
        std::vector<std::string> password = {"--password-stdin"};
        if (!encrypted) password.clear();

        std::vector<std::string> list = {"--list"};
        list.insert(list.end(), password.begin(), password.end());
        list.push_back(setup);
        e2e::RunResult r = sfxpack(list, std::string(PASSWORD) + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(kind.stub) + " self-extractor for " + e2e::linux_target_name()), std::string::npos)
                << r.out;
        if (encrypted) {
            EXPECT_NE(r.out.find("; payload: sealed (Argon2id, 64 MiB, 3 passes, 4 lanes)\n"), std::string::npos) << r.out;
        }
        EXPECT_NE(r.out.find("1048576  2023-11-14"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("repeat.txt"), std::string::npos) << r.out;

        std::vector<std::string> test = {"--test"};
        test.insert(test.end(), password.begin(), password.end());
        test.push_back(setup);
        r = sfxpack(test, std::string(PASSWORD) + "\n");
        EXPECT_EQ(r.status, 0) << r.out << r.err;

        if (encrypted) {
            r = sfxpack(test, "wrong-pass\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("password is incorrect"), std::string::npos) << r.err;
        }
        // Damage the middle of the random file's data: a member fails in a plain zip; a
        // sealed payload's chunk tag refuses the whole, before any member is looked at.
        std::string bytes = e2e::read_file(setup);
        size_t at = bytes.size() / 2;
        bytes[at] = (char)(bytes[at] ^ 0x55);
        e2e::write_file(setup, bytes);
        r = sfxpack(test, std::string(PASSWORD) + "\n");
        if (encrypted) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.err, "sfxpack: the payload is damaged or was modified\n");
        } else {
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_NE(r.out.find("members that fail"), std::string::npos) << r.out;
        }
    }
}

// Files longer than the writer's 8 MiB pieces: one deflated in pieces, one that does
// not shrink and is stored. Python's zipfile reads them and so does the stub.
TEST_F(SfxpackE2e, LongFilesDeflateInPieces) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "the archive, not the target, is under test";
    mkdir((dir / "long").c_str(), 0755);
    std::string text;
    for (long i = 0; text.size() < (9u << 20); i++) text += "line " + std::to_string(i * 7919 % 100003) + " of the log\n";
    e2e::write_file(dir / "long/text.log", text);
    e2e::write_file(dir / "long/random.bin", random_bytes(9u << 20));
    e2e::RunResult r = sfxpack({"-q", "--zip", "-o", dir / "long.exe", dir / "long"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(e2e::read_file(dir / "long.exe").size(), text.size() / 4 + (9u << 20) + 100000);
    std::string code = "import sys, zipfile\n"
                       "z = zipfile.ZipFile(open(sys.argv[1], 'rb'))\n"
                       "assert z.testzip() is None\n"
                       "assert z.read('long/text.log') == open(sys.argv[2], 'rb').read()\n"
                       "assert z.getinfo('long/random.bin').compress_type == zipfile.ZIP_STORED\n";
    r = e2e::run("/usr/bin/python3", {"-c", code, dir / "long.exe", dir / "long/text.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = sfxpack({"--test", dir / "long.exe"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Python's zipfile makes the archives the stubs cannot extract.
void python_zip(const std::string& path, const std::vector<std::string>& names, bool lzma) {
    std::string code = "import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA if sys.argv[2] == '1' else zipfile.ZIP_DEFLATED) as z:\n"
                       "    for name in sys.argv[3:]: z.writestr(name, 'data ' * 100)\n";
    std::vector<std::string> args = {"-c", code, path, lzma ? "1" : "0"};
    args.insert(args.end(), names.begin(), names.end());
    e2e::RunResult r = e2e::run("/usr/bin/python3", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// gcab makes a cabinet of the files in folder.
void gcab_cabinet(const std::string& path, const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> args = {"-c", "-z", path};
    args.insert(args.end(), names.begin(), names.end());
    e2e::RunOptions options;
    options.cwd = folder;
    e2e::RunResult r = e2e::run("/usr/bin/gcab", args, options);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(SfxpackE2e, Refusals) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "sfxpack runs on Linux; one target suffices";
    make_tree();
    symlink("zero", (dir / "tree/link").c_str());
    python_zip(dir / "lzma.zip", {"packed.txt"}, true);
    python_zip(dir / "escape.zip", {"../escaped.txt"}, false);
    python_zip(dir / "device.zip", {"docs/aux.txt"}, false);
    python_zip(dir / "case.zip", {"docs/Readme.txt", "DOCS/README.txt", "docs/other.txt"}, false);
    // Ten central entries sharing one member's bytes.
    e2e::RunResult made = e2e::run("/usr/bin/env", {"python3", std::string(SFX_SOURCE_DIR) + "/tests/zip_oracle.py",
                                                    "make", "hostile_overlap", dir / "overlap.zip"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Names Windows cannot hold; Windows stubs of the right size stand in (nothing is
    // packed onto them). Names equal but for case, ASCII or not, overwrite each other there.
    mkdir((dir / "win").c_str(), 0755);
    for (const char* name : {"a<b", "trailing.", "space ", "nul.txt", "fine.txt", "Readme.txt", "README.txt",
                             "caf\xc3\xa9", "CAF\xc3\x89"})
        e2e::write_file(dir / "win" + "/" + name, "x");
    gcab_cabinet(dir / "case.cab", dir / "win", {"Readme.txt", "README.txt"});
    const std::string marker = "[cryptsfx stub zipsfx-crypt]";
    e2e::write_file(dir / "windows-stub.exe", "MZ" + std::string(73728 - 2 - marker.size(), '\0') + marker);
    const std::string cab_marker = "[cryptsfx stub cabsfx-crypt]";
    e2e::write_file(dir / "windows-cab-stub.exe", "MZ" + std::string(81920 - 2 - cab_marker.size(), '\0') + cab_marker);
    const std::string windows_stub = dir / "windows-stub.exe";
    const std::string out = dir / "out.exe";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> says;
    } cases[] = {
        {"a link", {"--zip", "-o", out, dir / "tree"}, "", {"symbolic links", "tree/link"}},
        {"a legacy password of 4 bytes", {"--legacy-payload", "--password-stdin", "-o", out, dir / "tree"}, "abcd\n", {"5 to 16"}},
        {"an empty password", {"--password-stdin", "-o", out, dir / "tree"}, "\n", {"the password is empty"}},
        {"an LZMA member", {e2e::stub("zipsfx"), dir / "lzma.zip", out}, "", {"packed.txt", "method 14", "--force"}},
        {"an escaping name", {e2e::stub("zipsfx"), dir / "escape.zip", out}, "", {"../escaped.txt", "outside"}},
        // Judged through the handle it is packed from; the messages still name it.
        {"a file that is no zip", {e2e::stub("zipsfx"), dir / "tree/zero", out}, "",
         {dir / "tree/zero is not a zip archive", "[ " + dir / "tree/zero ]"}},
        {"overlapping members", {e2e::stub("zipsfx"), dir / "overlap.zip", out}, "",
         {"bomb0: ", "bomb9: ", "overlap another member", "--force"}},
        {"names Windows cannot hold",
         {"--windows", "--stub", windows_stub, "--password-stdin", "-o", out, dir / "win"},
         "secret-pw\n",
         {"names Windows cannot hold", "win/a<b: holds a character", "win/trailing.: \"trailing.\" ends in a dot",
          "win/space : \"space \" ends in a dot or space", "win/nul.txt: \"nul.txt\" names a device",
          "win/Readme.txt: the same name to Windows as win/README.txt (Windows ignores case)",
          "win/caf\xc3\xa9: the same name to Windows as win/CAF\xc3\x89"}},
        {"a device name in a ready archive for Windows", {windows_stub, dir / "device.zip", out}, "", {"docs/aux.txt", "device"}},
        {"names equal but for case in a ready zip for Windows",
         {"--password-stdin", windows_stub, dir / "case.zip", out},
         "secret-pw\n",
         {"DOCS/README.txt: the same name to Windows as docs/Readme.txt"}},
        {"names equal but for case in a ready cabinet for Windows",
         {"--password-stdin", dir / "windows-cab-stub.exe", dir / "case.cab", out},
         "secret-pw\n",
         {"README.txt: the same name to Windows as Readme.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::RunResult r = sfxpack(c.args, c.input);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& word : c.says) EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
        EXPECT_FALSE(e2e::exists(out));
    }
    for (const auto& entry : e2e::read_tree(dir.path()))
        EXPECT_EQ(entry.first.find("sfxpack-"), std::string::npos) << entry.first;

    // --follow-links packs what the link points to; --force packs and names what fails.
    e2e::RunResult r = sfxpack({"-q", "--zip", "--follow-links", "-o", out, dir / "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = sfxpack({e2e::stub("zipsfx"), "--force", dir / "lzma.zip", dir / "forced.exe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("will fail on"), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::exists(dir / "forced.exe"));
    r = sfxpack({e2e::stub("zipsfx"), "--force", dir / "overlap.zip", dir / "forced-overlap.exe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("will fail on:\n  bomb0: "), std::string::npos) << r.err;
}

// A zip records each file's Unix mode (made on host 3) beside its DOS attributes, and
// its exact modification time in UTC (the extended-timestamp field, in local and
// central headers), which Python's zipfile reads as written.
TEST_F(SfxpackE2e, ZipRecordsUnixModesAndExactTimes) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "sfxpack runs on Linux; one target suffices";
    const std::string t = dir / "modes";
    mkdir(t.c_str(), 0755);
    e2e::write_file(t + "/run.sh", "#!/bin/sh\necho hi\n");
    e2e::write_file(t + "/shared.txt", "group may write\n");
    chmod((t + "/run.sh").c_str(), 0755);
    chmod((t + "/shared.txt").c_str(), 0664);
    const time_t odd = 1700000001;  // an odd second, which the DOS time cannot hold
    for (const char* name : {"", "/run.sh", "/shared.txt"}) {
        struct timespec times[2] = {{odd, 0}, {odd, 0}};
        utimensat(AT_FDCWD, (t + name).c_str(), times, 0);
    }
    e2e::RunResult r = sfxpack({"-q", "--zip", "-o", dir / "modes.exe", t});
    ASSERT_EQ(r.status, 0) << r.err;
    const char* check =
        "import struct, sys, zipfile\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "z = zipfile.ZipFile(open(sys.argv[1], 'rb'))\n"
        "want = {'modes/': 0o40755, 'modes/run.sh': 0o100755, 'modes/shared.txt': 0o100664}\n"
        "assert sorted(want) == sorted(i.filename for i in z.infolist())\n"
        "for info in z.infolist():\n"
        "    assert info.create_system == 3, info.filename\n"
        "    assert info.external_attr >> 16 == want[info.filename], (info.filename, oct(info.external_attr >> 16))\n"
        "    expected = struct.pack('<HHBI', 0x5455, 5, 1, int(sys.argv[2]))\n"
        "    assert info.extra == expected, ('central', info.filename, info.extra)\n"
        "    at = info.header_offset  # zipfile counts from the file's start, stub included\n"
        "    name_length, extra_length = struct.unpack('<HH', data[at + 26:at + 30])\n"
        "    local_extra = data[at + 30 + name_length:at + 30 + name_length + extra_length]\n"
        "    assert local_extra == expected, ('local', info.filename, local_extra)\n";
    r = e2e::run("/usr/bin/python3", {"-c", check, dir / "modes.exe", std::to_string((long long)odd)});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Names of exactly the stubs' limit pack; one byte more is refused before anything is
// written.
TEST_F(SfxpackE2e, NameLimitsToTheByte) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "sfxpack runs on Linux; one target suffices";
    struct Case {
        const char* kind;
        size_t limit;
    } cases[] = {{"--zip", 259}, {"--cab-crypt", 255}};
    for (const Case& c : cases) {
        for (size_t length : {c.limit, c.limit + 1}) {
            SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(length));
            // Stored as "n/" + a folder of 100 bytes + "/" + the rest: no component over
            // 255 bytes.
            const std::string parent = dir / (std::string(c.kind + 2) + std::to_string(length));
            const std::string folder = parent + "/n/" + std::string(100, 'a');
            ASSERT_EQ(e2e::run("/bin/mkdir", {"-p", folder}).status, 0);
            e2e::write_file(folder + "/" + std::string(length - 103, 'b'), "x");
            const std::string out = dir / "limit.exe";
            bool crypt = std::string(c.kind) != "--zip";
            std::vector<std::string> args = {"-q", c.kind, "-o", out, parent + "/n"};
            if (crypt) args.insert(args.begin() + 2, "--password-stdin");
            e2e::RunResult r = sfxpack(args, crypt ? "secret-pw\n" : "");
            bool fits = length == c.limit;
            EXPECT_EQ(r.status, fits ? 0 : 1) << r.err;
            EXPECT_EQ(e2e::exists(out), fits);
            if (!fits) {
                EXPECT_NE(r.err.find("longer than the stub's " + std::to_string(c.limit)), std::string::npos) << r.err;
            }
            unlink(out.c_str());
        }
    }
}

// A cabinet keeps of a file's mode only the read-only attribute and holds no folders:
// one warning for each kind of loss, counting the files or folders and naming the
// first, with -q too. For Windows, where no stub keeps modes, only the folders are
// the cabinet's loss; a zip loses neither. The stub, run under the same umask, gives
// back what the warning says.
TEST_F(SfxpackE2e, CabinetWarnsOncePerKindOfLoss) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "sfxpack runs on Linux; one target suffices";
    const mode_t saved_umask = umask(022);  // sfxpack and the stub inherit it
    auto tree = [&](const std::string& name, std::vector<std::pair<std::string, mode_t>> files,
                    std::vector<std::string> folders) {
        const std::string root = dir / name;
        mkdir(root.c_str(), 0755);
        for (const std::string& folder : folders) mkdir((root + "/" + folder).c_str(), 0755);
        for (const auto& [file, mode] : files) {
            e2e::write_file(root + "/" + file, "x\n");
            chmod((root + "/" + file).c_str(), mode);
        }
        return root;
    };
    const std::string one = tree("one", {{"plain.txt", 0644}, {"run.sh", 0755}}, {});
    const std::string many = tree("many",
                                  {{"a.txt", 0644}, {"private", 0600}, {"ro.txt", 0444}, {"run.sh", 0755},
                                   {"sub/f.txt", 0644}, {"tool", 0700}},
                                  {"e1", "sub", "sub/e3"});
    const std::string hollow = tree("hollow", {{"plain.txt", 0644}}, {"empty"});
    const std::string kept = tree("kept", {{"plain.txt", 0644}, {"ro.txt", 0444}, {"sub/f.txt", 0644}}, {"sub"});
    const std::string cab_marker = "[cryptsfx stub cabsfx-crypt]";
    e2e::write_file(dir / "windows-cab-stub.exe", "MZ" + std::string(81920 - 2 - cab_marker.size(), '\0') + cab_marker);

    const std::string modes_line =
        "sfxpack: warning: a cabinet keeps no Unix modes, only the read-only attribute: ";
    const std::string many_modes = modes_line + "3 files lose theirs, many/private (-rw-------) among them; "
                                                "--zip-crypt keeps modes\n";
    const std::string many_folders = "sfxpack: warning: a cabinet holds files only: 2 empty folders are left out, "
                                     "many/e1 among them; --zip-crypt keeps empty folders\n";
    const std::string out = dir / "out.exe";
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        std::string err;
    } cases[] = {
        {"one mode", {"-q", "--cab-crypt"}, one,
         modes_line + "1 file loses its mode, one/run.sh (-rwxr-xr-x); --zip-crypt keeps modes\n"},
        {"modes and folders", {"-q", "--cab-crypt"}, many, many_modes + many_folders},
        {"with the summary", {"--cab-crypt"}, many,
         many_modes + many_folders + out + ": cabsfx-crypt for Linux x86-64, 6 entries, checked\n"},
        {"one empty folder", {"-q", "--cab-crypt"}, hollow,
         "sfxpack: warning: a cabinet holds files only: 1 empty folder is left out, hollow/empty; "
         "--zip-crypt keeps empty folders\n"},
        {"nothing lost", {"-q", "--cab-crypt"}, kept, ""},
        {"for Windows", {"-q", "--windows", "--stub", dir / "windows-cab-stub.exe"}, many, many_folders},
        {"a zip", {"-q", "--zip-crypt"}, many, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(out.c_str());
        std::vector<std::string> args = c.options;
        args.insert(args.end(), e2e::CHEAP_DERIVATION.begin(), e2e::CHEAP_DERIVATION.end());
        args.insert(args.end(), {"--password-stdin", "-o", out, c.input});
        e2e::RunResult r = sfxpack(args, std::string(PASSWORD) + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
    }

    // What the warning counts is what the stub makes of it.
    ASSERT_EQ(sfxpack({"-q", "--cab-crypt", "--password-stdin", "-o", out, many}, std::string(PASSWORD) + "\n").status,
              0);
    e2e::ScratchDir extracted;
    e2e::RunOptions options;
    options.cwd = extracted.path();
    options.input = std::string(PASSWORD) + "\n";
    e2e::RunResult r = e2e::run(out, {}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    const struct {
        const char* name;
        mode_t mode;
    } given[] = {{"a.txt", 0644}, {"private", 0644}, {"ro.txt", 0444}, {"run.sh", 0644}, {"tool", 0644}};
    for (const auto& g : given) {
        struct stat st;
        ASSERT_EQ(stat((extracted / "many/" + g.name).c_str(), &st), 0) << g.name;
        EXPECT_EQ(st.st_mode & 07777, g.mode) << g.name;
    }
    EXPECT_FALSE(e2e::exists(extracted / "many/e1"));
    umask(saved_umask);
}

// The summary goes to standard error whatever that is (here a pipe, as in a log),
// unless -q; the progress line, for a terminal only, does not come with it.
TEST_F(SfxpackE2e, SummaryWithoutATerminal) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "sfxpack runs on Linux; one target suffices";
    const std::string t = dir / "small";
    mkdir(t.c_str(), 0755);
    e2e::write_file(t + "/a.txt", "a\n");
    e2e::write_file(t + "/b.txt", "b\n");
    chmod((t + "/a.txt").c_str(), 0644);
    chmod((t + "/b.txt").c_str(), 0644);
    const std::string out = dir / "setup";
    const struct {
        const char* kind;
        bool quiet;
        std::string err;
    } cases[] = {
        {"--zip", false, out + ": zipsfx for Linux x86-64, 3 entries, checked\n"},
        {"--zip-crypt", false, out + ": zipsfx-crypt for Linux x86-64, 3 entries, checked\n"},
        {"--cab-crypt", false, out + ": cabsfx-crypt for Linux x86-64, 2 entries, checked\n"},
        {"--zip", true, ""},
        {"--zip-crypt", true, ""},
        {"--cab-crypt", true, ""},
    };
    const mode_t saved_umask = umask(022);  // the files' modes are what a cabinet gives back
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.quiet ? " -q" : ""));
        unlink(out.c_str());
        std::vector<std::string> args = {c.kind, "-o", out, t};
        if (c.quiet) args.insert(args.begin(), "-q");
        if (std::string(c.kind) != "--zip") {
            args.insert(args.begin(), e2e::CHEAP_DERIVATION.begin(), e2e::CHEAP_DERIVATION.end());
            args.insert(args.begin(), "--password-stdin");
        }
        e2e::RunResult r = sfxpack(args, std::string(PASSWORD) + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(e2e::exists(out));
    }
    umask(saved_umask);
}

// STUB in the ready-archive form may be a kind's name for the installed stub, found as
// packing files finds it (here an installed layout of copies: the Linux stubs, a
// stand-in zipsfx.exe, no cabsfx-crypt.exe, and with --arch aarch64 a stand-in zipsfx
// for that processor); a path wins: anything by that name in the current folder, and
// every name with a slash. What is made from a name runs.
TEST_F(SfxpackE2e, ReadyArchiveOntoAStubKindsName) {
    if (e2e::windows_stubs() || e2e::emulated_stubs()) GTEST_SKIP() << "sfxpack runs on Linux; one target suffices";
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    const std::string root = real;
    const std::string bin = root + "/prefix/bin", linux_stubs = root + "/prefix/lib/cryptsfx/linux",
                      windows_stubs = root + "/prefix/lib/cryptsfx/windows",
                      aarch64_stubs = root + "/prefix/lib/cryptsfx/linux-aarch64";
    ASSERT_EQ(e2e::run("/bin/mkdir", {"-p", bin, linux_stubs, windows_stubs, aarch64_stubs, root + "/work",
                                      root + "/files"})
                  .status,
              0);
    ASSERT_EQ(e2e::run("/bin/cp", {e2e::sfxpack(), bin}).status, 0);
    for (const char* kind : {"zipsfx", "zipsfx-crypt", "cabsfx-crypt"})
        ASSERT_EQ(e2e::run("/bin/cp", {e2e::stub(kind), linux_stubs}).status, 0);
    const std::string marker = "[cryptsfx stub zipsfx]";
    const std::string windows_zipsfx = "MZ" + std::string(65536 - 2 - marker.size(), '\0') + marker;
    e2e::write_file(windows_stubs + "/zipsfx.exe", windows_zipsfx);
    // An ELF header as far as its machine field (183, aarch64), at offset 18.
    const std::string elf_aarch64 = std::string("\177ELF\2\1\1", 7) + std::string(11, '\0') + "\267";
    const std::string aarch64_zipsfx =
        elf_aarch64 + std::string(65536 - elf_aarch64.size() - marker.size(), '\0') + marker;
    e2e::write_file(aarch64_stubs + "/zipsfx", aarch64_zipsfx);
    python_zip(root + "/work/files.zip", {"hello.txt"}, false);
    e2e::write_file(root + "/files/hello.txt", "hello from a cabinet\n");
    gcab_cabinet(root + "/work/files.cab", root + "/files", {"hello.txt"});
    mkdir((root + "/shadow").c_str(), 0755);
    e2e::write_file(root + "/shadow/zipsfx", "a file named like a stub\n");
    const std::string shadow_zip = root + "/shadow/files.zip";
    ASSERT_EQ(e2e::run("/bin/cp", {root + "/work/files.zip", shadow_zip}).status, 0);

    const std::string password = std::string(PASSWORD) + "\n";
    std::vector<std::string> crypt = {"--password-stdin"};
    crypt.insert(crypt.end(), e2e::CHEAP_DERIVATION.begin(), e2e::CHEAP_DERIVATION.end());
    auto with = [](std::vector<std::string> options, std::vector<std::string> rest) {
        options.insert(options.end(), rest.begin(), rest.end());
        return options;
    };
    const struct {
        const char* name;
        std::string cwd;
        std::vector<std::string> args;
        int status;
        std::string err;
        const std::string* stand_in;  // what the output starts with; null: it runs, holding hello.txt
    } cases[] = {
        {"zipsfx", "work", {"zipsfx", "files.zip", "out"}, 0, "", nullptr},
        {"zipsfx-crypt", "work", with(crypt, {"zipsfx-crypt", "files.zip", "out"}), 0, "", nullptr},
        {"cabsfx-crypt", "work", with(crypt, {"cabsfx-crypt", "files.cab", "out"}), 0, "", nullptr},
        {"zipsfx.exe", "work", {"zipsfx.exe", "files.zip", "out.exe"}, 0, "", &windows_zipsfx},
        {"zipsfx for aarch64", "work", {"--arch", "aarch64", "zipsfx", "files.zip", "out"}, 0, "", &aarch64_zipsfx},
        {"an aarch64 stub not installed", "work", with(crypt, {"--arch", "aarch64", "cabsfx-crypt", "files.cab", "out"}),
         1,
         "sfxpack: cannot find the stub cabsfx-crypt; looked for it at:\n  " + bin +
             "/../lib/cryptsfx/linux-aarch64/cabsfx-crypt\n  " + bin +
             "/../../aarch64/bin/cabsfx-crypt\n(a path, such as ./cabsfx-crypt, names a stub file)\n",
         nullptr},
        {"a Windows stub not installed", "work", with(crypt, {"cabsfx-crypt.exe", "files.cab", "out.exe"}), 1,
         "sfxpack: cannot find the stub cabsfx-crypt.exe; looked for it at:\n  " + bin +
             "/../lib/cryptsfx/windows/cabsfx-crypt.exe\n  " + bin +
             "/../../windows/bin/cabsfx-crypt.exe\n(a path, such as ./cabsfx-crypt.exe, names a stub file)\n",
         nullptr},
        {"a file by that name wins", "shadow", {"zipsfx", "files.zip", "out"}, 1,
         "sfxpack: zipsfx is not a stub: it does not end in a cryptsfx stub's marker\n", nullptr},
        {"a name with a slash is a path", "work", {"./zipsfx", "files.zip", "out"}, 1,
         "sfxpack: cannot open ./zipsfx: No such file or directory\n", nullptr},
        {"no kind's name", "work", {"zipsfx-plain", "files.zip", "out"}, 1,
         "sfxpack: cannot open zipsfx-plain: No such file or directory\n", nullptr},
        {"the installed stub is not replaced", "work", {"zipsfx", "files.zip", linux_stubs + "/zipsfx"}, 1,
         "sfxpack: the output " + linux_stubs + "/zipsfx is " + bin + "/../lib/cryptsfx/linux/zipsfx, which it "
         "would replace\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cwd = root + "/" + c.cwd;
        const std::string& last = c.args.back();
        const std::string out = last[0] == '/' ? last : cwd + "/" + last;
        e2e::RunOptions options;
        options.cwd = cwd;
        options.input = password;
        e2e::RunResult r = e2e::run(bin + "/sfxpack", c.args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.status != 0) {
            if (last[0] != '/') {
                EXPECT_FALSE(e2e::exists(out));
            }
            continue;
        }
        if (c.stand_in) {
            EXPECT_EQ(e2e::read_file(out).substr(0, c.stand_in->size()), *c.stand_in);
        } else {
            e2e::ScratchDir extracted;
            e2e::RunOptions run_options;
            run_options.cwd = extracted.path();
            run_options.input = password;
            e2e::RunResult ran = e2e::run(out, {}, run_options);
            EXPECT_EQ(ran.status, 0) << ran.out;
            bool cabinet = c.args[c.args.size() - 2] == "files.cab";
            std::string data;
            for (int i = 0; i < 100; i++) data += "data ";  // what python_zip writes
            EXPECT_EQ(e2e::read_file(extracted / "hello.txt"), cabinet ? "hello from a cabinet\n" : data);
        }
        unlink(out.c_str());
    }
    // Nor when packing files.
    e2e::RunResult r = e2e::run(bin + "/sfxpack", {"-q", "--zip", "-o", linux_stubs + "/zipsfx", root + "/files"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sfxpack: the output " + linux_stubs + "/zipsfx is " + bin +
                         "/../lib/cryptsfx/linux/zipsfx, which it would replace\n");
    EXPECT_EQ(e2e::read_file(linux_stubs + "/zipsfx"), e2e::read_file(e2e::stub("zipsfx")));
}

// --list puts a zip member's Unix mode in front, as ls shows it (setuid, setgid and
// sticky in the execute places), and blanks for a member without one (made on MS-DOS,
// whatever its high bits hold, or an empty mode); a listing with no mode at all, a cabinet's among them, has no
// such column. Python's zipfile writes the hosts and modes.
TEST_F(SfxpackE2e, ListShowsZipMembersUnixModes) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "sfxpack runs on Linux; one target suffices";
    const char* code =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for spec in sys.argv[3:]:\n"
        "        name, host, mode = spec.split(':')\n"
        "        info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))\n"
        "        info.create_system = int(host)\n"
        "        info.external_attr = int(mode, 8) << 16 | 0x20  # zipfile fills in 0o600 for none\n"
        "        z.writestr(info, '' if name.endswith('/') else sys.argv[2])\n";
    const struct {
        const char* spec;  // name:host:mode (octal), the mode in the attributes' high 16 bits
        const char* line;  // its line in the listing, but for the mode column
        const char* mode;
    } members[] = {
        {"tools/:3:40755", "           0  2024-01-02 03:04:06  tools/", "drwxr-xr-x"},
        {"tools/run.sh:3:100755", "           5  2024-01-02 03:04:06  tools/run.sh", "-rwxr-xr-x"},
        {"tools/suid:3:104755", "           5  2024-01-02 03:04:06  tools/suid", "-rwsr-xr-x"},
        {"tools/setgid:3:102644", "           5  2024-01-02 03:04:06  tools/setgid", "-rw-r-Sr--"},
        {"tmp/:3:41777", "           0  2024-01-02 03:04:06  tmp/", "drwxrwxrwt"},
        {"bare.txt:3:644", "           5  2024-01-02 03:04:06  bare.txt", "-rw-r--r--"},
        {"dos.txt:0:100644", "           5  2024-01-02 03:04:06  dos.txt", "          "},
        {"empty-mode.txt:3:0", "           5  2024-01-02 03:04:06  empty-mode.txt", "          "},
    };
    auto listing_of = [&](const std::string& name, const std::vector<std::string>& specs) {
        std::vector<std::string> args = {"-c", code, dir / (name + ".zip"), "hello"};
        args.insert(args.end(), specs.begin(), specs.end());
        e2e::RunResult made = e2e::run("/usr/bin/python3", args);
        EXPECT_EQ(made.status, 0) << made.err;
        e2e::RunResult packed = sfxpack({e2e::stub("zipsfx"), dir / (name + ".zip"), dir / name});
        EXPECT_EQ(packed.status, 0) << packed.err;
        return sfxpack({"--list", dir / name});
    };

    std::vector<std::string> specs;
    std::string want = dir / "modes" + ": zipsfx self-extractor for " + e2e::linux_target_name() + "\n";
    for (const auto& m : members) {
        specs.push_back(m.spec);
        want += std::string(m.mode) + "  " + m.line + "\n";
    }
    want += std::string(12, ' ') + "          30  8 members\n";
    e2e::RunResult r = listing_of("modes", specs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);

    r = listing_of("no-modes", {"dos.txt:0:100644", "empty-mode.txt:3:0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir / "no-modes" + ": zipsfx self-extractor for " + e2e::linux_target_name() + "\n" +
                         "           5  2024-01-02 03:04:06  dos.txt\n"
                         "           5  2024-01-02 03:04:06  empty-mode.txt\n"
                         "          10  2 members\n");

    // sfxpack's own zip records every mode; its cabinet none.
    const std::string t = dir / "m";
    mkdir(t.c_str(), 0755);
    e2e::write_file(t + "/run.sh", "#!/bin/sh\necho hi\n");
    chmod((t + "/run.sh").c_str(), 0755);
    chmod(t.c_str(), 0750);
    for (const char* name : {"", "/run.sh"}) {
        struct timespec times[2] = {{SOURCE_TIME, 0}, {SOURCE_TIME, 0}};
        utimensat(AT_FDCWD, (t + name).c_str(), times, 0);
    }
    const struct {
        const char* kind;
        std::string listing;
    } kinds[] = {
        {"--zip-crypt", "drwxr-x---             0  2023-11-14 22:13:20  m/\n"
                        "-rwxr-xr-x            18  2023-11-14 22:13:20  m/run.sh\n"
                        "                      18  2 members\n"},
        {"--cab-crypt", "          18  2023-11-14 22:13:20  m\\run.sh\n"
                        "          18  1 members\n"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const std::string setup = dir / "m.exe";
        e2e::RunOptions options;
        options.input = std::string(PASSWORD) + "\n";
        options.env = {"TZ=UTC"};
        std::vector<std::string> args = {"-q", k.kind, "--password-stdin", "-o", setup, t};
        args.insert(args.begin(), e2e::CHEAP_DERIVATION.begin(), e2e::CHEAP_DERIVATION.end());
        r = e2e::run(e2e::sfxpack(), args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        r = sfxpack({"--list", "--password-stdin", setup}, std::string(PASSWORD) + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        size_t members_at = r.out.find('\n') + 1;  // past the kind and payload
        EXPECT_EQ(r.out.substr(members_at), k.listing);
        unlink(setup.c_str());
    }
}

}  // namespace
