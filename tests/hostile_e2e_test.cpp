// Hostile and damaged archives against both engines, one table: each is packed, run by
// the stub in a scratch folder and tested by `sfxpack --test`. The stub must print
// its lines, exit with its status, change nothing outside the folder it runs in and
// write no file under a name `sfxpack --list` does not show; `--test` must exit as
// the stub does. Zips come from tests/zip_oracle.py, cabinets from the byte builder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/cab_builder.h"
#include "tests/support/e2e.h"

namespace {

const char PASSWORD[] = "hostile-pw";
const char ZIP_BANNER[] = "cryptsfx: encrypted self extracting zip archive";

// Writes a named zip_oracle.py case into dir.
std::string oracle_zip(const std::string& dir, const std::string& name) {
    std::string path = dir + "/" + name + ".zip";
    std::string python = e2e::exists("/usr/bin/python3") ? "/usr/bin/python3" : "/usr/bin/env";
    std::vector<std::string> args = {std::string(SFX_SOURCE_DIR) + "/tests/zip_oracle.py", "make", name, path};
    if (python == "/usr/bin/env") args.insert(args.begin(), "python3");
    e2e::RunResult r = e2e::run(python, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

std::string built_cab(const std::string& dir, const cabtest::Cabinet& c) {
    std::string path = dir + "/built.cab";
    e2e::write_file(path, cabtest::build(c));
    return path;
}

std::string cab_of(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_MSZIP, files);
    return built_cab(dir, c);
}

// A file continued from "prev.cab", which is not there, then an ordinary one.
std::string continued_cab(const std::string& dir) {
    cabtest::Cabinet c;
    c.index = 1;
    c.prev_name = "prev.cab";
    c.prev_disk = "Disk 1";
    cabtest::Folder tail, own;
    tail.blocks = cabtest::stored_blocks("tail-of-cont");
    own.blocks = cabtest::stored_blocks("good\n");
    c.folders = {tail, own};
    c.files.push_back({"cont.bin", 12, 0, cabtest::CONTINUED_FROM_PREV});
    c.files.push_back({"good.txt", 5, 0, 1});
    return built_cab(dir, c);
}

// What stands in the output folder before the run.
void read_only_b(const std::string& out, const std::string&) {
    e2e::write_file(out + "/b.txt", "old and read-only");
    chmod((out + "/b.txt").c_str(), 0444);
}

void hard_link_b(const std::string& out, const std::string& outside) {
    ASSERT_EQ(link(outside.c_str(), (out + "/b.txt").c_str()), 0);
}

struct Hostile {
    const char* what;
    const char* stub;  // zipsfx or cabsfx-crypt
    std::string (*make)(const std::string& dir);
    void (*obstacle)(const std::string& out, const std::string& outside);  // or null
    int status;
    std::string lines;                // the engine's whole output
    std::vector<std::string> files;  // the output folder's files afterwards
};

std::ostream& operator<<(std::ostream& os, const Hostile& h) { return os << h.what; }

const std::string LONG_259 = std::string(100, 'a') + "/" + std::string(158, 'b');
const std::string LONG_SLASH = std::string(100, 'x') + "/" + std::string(157, 'y') + "/";

std::string overlap_lines() {
    std::string lines;
    for (int i = 0; i < 10; i++)
        lines += "\nSkipped bomb" + std::to_string(i) + ": its data overlap another member or the central directory";
    return lines;
}

const std::string GOOD = "\nUnzipped file good.txt of size 5";

const Hostile hostile_cases[] = {
    // The listing says README.txt, the local header .bashrc: neither is written.
    {"zip name mismatch", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_mismatch"); }, nullptr, 2,
     GOOD + "\nSkipped README.txt: its local header names another file", {"good.txt"}},
    // An empty local name used to take the name before it, good.txt.
    {"zip empty local name", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_empty_local"); },
     nullptr, 2, GOOD + "\nSkipped other.txt: its local header names another file", {"good.txt"}},
    {"zip empty name", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_empty_name"); }, nullptr, 2,
     GOOD + "\nSkipped a member: its name is empty", {"good.txt"}},
    // "good\0/../../x" used to be written as good.
    {"zip NUL in name", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_nul"); }, nullptr, 2,
     "\nSkipped good: its name holds a NUL byte\nUnzipped file last.txt of size 5", {"last.txt"}},
    // Cut to 259 bytes, the second name is the first: it used to overwrite it.
    {"zip cut name overwriting a member", "zipsfx",
     [](const std::string& d) { return oracle_zip(d, "hostile_cut_overwrite"); }, nullptr, 2,
     "\nUnzipped file " + LONG_259 + " of size 6\nSkipped " + LONG_259 + ": its name is too long", {LONG_259}},
    // Cut, the name ends in "/": its data used to be dropped, status 0.
    {"zip cut name ending in a slash", "zipsfx",
     [](const std::string& d) { return oracle_zip(d, "hostile_cut_slash"); }, nullptr, 2,
     "\nSkipped " + LONG_SLASH + ": its name is too long" + GOOD, {"good.txt"}},
    // Ten central entries share one deflate stream of 1 MiB.
    {"zip overlapping members", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_overlap"); },
     nullptr, 2, overlap_lines(), {}},
    // The end record counts 1 of 3 entries.
    {"zip entry count", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_count"); }, nullptr, 2,
     GOOD + "Bad Ending Signature for Central dir", {"good.txt"}},
    {"zip damaged entry", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_damaged_entry"); },
     nullptr, 2,
     GOOD + "\nSkipped b.txt: no local header where its central entry points\nUnzipped file c.txt of size 2",
     {"c.txt", "good.txt"}},
    // What stands at a member's name is removed as a name and a new file made, by both
    // engines alike: a read-only file (a second run), a hard link (its file outside
    // keeps its bytes).
    {"zip read-only file in the way", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_two"); },
     read_only_b, 0, "\nUnzipped file a.txt of size 2\nUnzipped file b.txt of size 2", {"a.txt", "b.txt"}},
    {"zip hard link in the way", "zipsfx", [](const std::string& d) { return oracle_zip(d, "hostile_two"); },
     hard_link_b, 0, "\nUnzipped file a.txt of size 2\nUnzipped file b.txt of size 2", {"a.txt", "b.txt"}},
    {"cabinet parent names", "cabsfx-crypt",
     [](const std::string& d) {
         return cab_of(d, {{"..\\evil1.txt", "bad"}, {"../evil2.txt", "bad"}, {"good.txt", "good\n"}});
     },
     nullptr, 2,
     "Skipped ..\\evil1.txt: its name leads outside the current directory\n"
     "Skipped ../evil2.txt: its name leads outside the current directory\n",
     {"good.txt"}},
    {"cabinet continued file", "cabsfx-crypt", continued_cab, nullptr, 2,
     "Skipped cont.bin: it begins in a cabinet that is not here: prev.cab\n", {"good.txt"}},
    {"cabinet read-only file in the way", "cabsfx-crypt",
     [](const std::string& d) { return cab_of(d, {{"a.txt", "a\n"}, {"b.txt", "b\n"}}); }, read_only_b, 0, "",
     {"a.txt", "b.txt"}},
    {"cabinet hard link in the way", "cabsfx-crypt",
     [](const std::string& d) { return cab_of(d, {{"a.txt", "a\n"}, {"b.txt", "b\n"}}); }, hard_link_b, 0, "",
     {"a.txt", "b.txt"}},
};

bool is_zip(const Hostile& h) { return std::string(h.stub) == "zipsfx"; }

e2e::RunResult run_with_password(const Hostile& h, const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd = "") {
    e2e::RunOptions options;
    options.cwd = cwd;
    if (!is_zip(h)) options.input = std::string(PASSWORD) + "\n";
    return e2e::run(program, args, options);
}

const char MARK[] = "  [the stub fails it: ";

// The names `sfxpack --list` shows, "/" between components, each with whether it is
// marked as one the stub fails.
std::map<std::string, bool> listed_names(const Hostile& h, const std::string& setup) {
    std::vector<std::string> args = {"--list", setup};
    if (!is_zip(h)) args.insert(args.begin(), "--password-stdin");
    e2e::RunResult r = run_with_password(h, e2e::sfxpack(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, bool> names;
    size_t start = r.out.find('\n') + 1;  // past the kind line
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = r.out.substr(start, end - start);
        // Size, date and time before it; a mode column in front when members have modes,
        // found by where the date's first "-" stands.
        size_t name_at = 12 + 2 + 19 + 2;
        if (line.size() > 18 && line[18] != '-') name_at += 10 + 2;
        if (line.size() <= name_at) continue;
        std::string name = line.substr(name_at);
        size_t mark = name.find(MARK);
        if (mark != std::string::npos) name.resize(mark);
        for (char& c : name)
            if (c == '\\') c = '/';
        names[name] = mark != std::string::npos;
    }
    return names;
}

// The engine's part of the stub's output: what follows the banner (zipsfx) or the
// password prompt's dots (cabsfx-crypt).
std::string engine_part(const Hostile& h, const std::string& out) {
    if (is_zip(h)) return out.rfind(ZIP_BANNER, 0) == 0 ? out.substr(sizeof ZIP_BANNER - 1) : out;
    size_t after = out.find("password: ");
    if (after == std::string::npos) return out;
    after = out.find_first_not_of("\n.", after + 10);
    return after == std::string::npos ? "" : out.substr(after);
}

class HostileArchive : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileArchive, StubAndTestAgree) {
    const Hostile& h = GetParam();
    e2e::ScratchDir dir;
    std::string bin = dir / "bin", out = dir / "out", outside = dir / "outside.txt";
    mkdir(bin.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    e2e::write_file(outside, "outside");
    std::string setup = bin + "/setup";
    e2e::pack(h.stub, h.make(dir.path()), setup, PASSWORD);
    if (h.obstacle) h.obstacle(out, outside);

    e2e::RunResult r = run_with_password(h, setup, {}, out);
    EXPECT_EQ(r.status, h.status) << r.out;
    EXPECT_EQ(engine_part(h, r.out), h.lines);

    std::vector<std::string> files;
    std::map<std::string, bool> listed = listed_names(h, setup);
    for (const auto& [name, entry] : e2e::read_tree(out)) {
        if (entry.is_directory) continue;
        files.push_back(name);
        EXPECT_TRUE(listed.count(name)) << "written under a name the listing does not show: " << name;
        EXPECT_FALSE(listed[name]) << "marked, yet written: " << name;
    }
    EXPECT_EQ(files, h.files);
    // Every file member the stub does not write is marked in the listing.
    for (const auto& [name, marked] : listed) {
        if (name.empty() || name.back() != '/') {
            EXPECT_TRUE(marked || std::count(files.begin(), files.end(), name)) << "not marked: " << name;
        }
    }
    EXPECT_EQ(e2e::read_file(outside), "outside");
    for (const auto& entry : e2e::read_tree(dir.path()))
        EXPECT_TRUE(entry.first == "bin" || entry.first.rfind("bin/setup", 0) == 0 || entry.first == "out" ||
                    entry.first.rfind("out/", 0) == 0 || entry.first == "outside.txt" ||
                    entry.first.rfind(".cab") != std::string::npos || entry.first.rfind(".zip") != std::string::npos)
            << "written outside: " << entry.first;

    std::vector<std::string> args = {"--test", setup};
    if (!is_zip(h)) args.insert(args.begin(), "--password-stdin");
    e2e::RunResult test = run_with_password(h, e2e::sfxpack(), args);
    EXPECT_EQ(test.status, h.status) << test.out << test.err;
}

INSTANTIATE_TEST_SUITE_P(Both, HostileArchive, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<Hostile>& param) {
                             std::string name = param.param.what;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return name;
                         });

}  // namespace
