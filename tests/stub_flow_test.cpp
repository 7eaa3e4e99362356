// run_stub, the stubs' start-up flow, in this process with each stub's own definition,
// so that the flow, read_password, the payload steps and the views they make run
// under the build's sanitizers (the padded stubs cannot be instrumented). Each case runs
// in a child process of its own, so that exit() and the flow's globals stay there; keys
// come through a pipe on standard input, the output goes through another. The own file
// is stub-shaped: filler ended by the stub's marker up to the payload offset, then a
// payload made by sfxpack.
// After every case nothing new is left beside the stub or in the temporary folder.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/own_path.h"
#include "programs/stub_definitions.h"
#include "support/cab_builder.h"
#include "support/e2e.h"
#include "support/flow_child.h"

// The stub-shaped file stands for the running program, which here is this test, so the
// flow must take argv[0] as given. Defined here, this takes the place of the platform's
// lookup when the test is linked.
bool find_own_path(const char*, char*, size_t) { return false; }

namespace {

const char PASSWORD[] = "flow-password";
const char SPARE_KEYS[] = "qwerty";  // more than any run waits for after the password

struct StubUnderTest {
    const char* name;
    const StubDefinition* definition;
};

const StubUnderTest ZIPSFX = {"zipsfx", &zipsfx_stub};
const StubUnderTest ZIPSFX_CRYPT = {"zipsfx-crypt", &zipsfx_crypt_stub};
const StubUnderTest CABSFX_CRYPT = {"cabsfx-crypt", &cabsfx_crypt_stub};

const std::vector<StubUnderTest> ALL = {ZIPSFX, ZIPSFX_CRYPT, CABSFX_CRYPT};
const std::vector<StubUnderTest> ENCRYPTED = {ZIPSFX_CRYPT, CABSFX_CRYPT};
const std::vector<StubUnderTest> PLAIN = {ZIPSFX};

bool holds_cabinet(const StubUnderTest& stub) { return stub.definition == &cabsfx_crypt_stub; }

// One run in the making: scratch/bin/setup.exe started in scratch/out, with
// scratch/tmp as the temporary folder.
struct Scene {
    e2e::ScratchDir scratch;
    std::string bin = scratch / "bin";
    std::string out = scratch / "out";
    std::string tmp = scratch / "tmp";
    std::string own = bin + "/setup.exe";
    std::string archive = scratch / "archive";  // the archive to pack
    std::string member;                         // the bytes of its one member, a.txt
    std::string argv0 = own;
    std::string tmpdir = tmp;
    std::string password_line = std::string(PASSWORD) + "\n";
    long file_size_limit = -1;  // RLIMIT_FSIZE of the run, -1 for none
    std::string planted;        // a name in bin the case put there itself
    bool one_processor = false; // the run is held to the first processor it may use

    Scene() {
        mkdir(bin.c_str(), 0755);
        mkdir(out.c_str(), 0755);
        mkdir(tmp.c_str(), 0700);
    }
};

// The archive for the stub: a zip (Python's zipfile, stored) or a cabinet (stored),
// holding a.txt with member.
void make_archive(Scene* s, const StubUnderTest& stub, std::string member) {
    s->member = std::move(member);
    if (holds_cabinet(stub)) {
        cabtest::Cabinet c;
        cabtest::add_folder(&c, cabtest::COMP_NONE, {{"a.txt", s->member}});
        e2e::write_file(s->archive, cabtest::build(c));
        return;
    }
    std::string source = s->scratch / "a.txt";
    e2e::write_file(source, s->member);
    e2e::RunResult r = e2e::run("/usr/bin/python3",
                                {"-c",
                                 "import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    z.write(sys.argv[2], 'a.txt')\n",
                                 s->archive, source});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Appends the archive to filler as long as the stub's payload offset and ended by its
// marker, as sfxpack does for the stub itself.
void pack(Scene* s, const StubUnderTest& stub) {
    std::string filler = s->scratch / "filler";
    const std::string marker = std::string("[cryptsfx stub ") + stub.name + "]";
    e2e::write_file(filler, std::string((size_t)stub.definition->payload_offset - marker.size(), 'S') + marker);
    std::vector<std::string> args = {"--force"};
    e2e::RunOptions options;
    if (stub.definition->asks_password) {
        args.push_back("--password-stdin");
        args.push_back("--legacy-payload");  // the first format's paths; the sealed one's: sealed_*_test
        options.input = std::string(PASSWORD) + "\n";
    }
    args.insert(args.end(), {filler, s->archive, s->own});
    e2e::RunResult r = e2e::run(e2e::sfxpack(), args, options);
    ASSERT_EQ(r.status, 0) << r.err;
}

void packed(Scene* s, const StubUnderTest& stub, size_t member_size) {
    make_archive(s, stub, cabtest::random_bytes(member_size, 3));
    pack(s, stub);
}

void cut_own_file(Scene* s, size_t keep) {
    e2e::write_file(s->own, e2e::read_file(s->own).substr(0, keep));
}

long archive_size(const Scene& s) { return (long)e2e::read_file(s.archive).size(); }

// ---------------------------------------------------------------- running the flow

struct Outcome {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    long keys = -1;   // keys read after the password line
};

// Limits, environment and processors of the case, in the child.
void set_up_child(const Scene& s) {
    setenv("TMPDIR", s.tmpdir.c_str(), 1);
    if (s.file_size_limit >= 0) {
        struct rlimit limit = {(rlim_t)s.file_size_limit, (rlim_t)s.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    }
    cpu_set_t allowed, first;
    if (s.one_processor && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        CPU_ZERO(&first);
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &first);
                break;
            }
        if (sched_setaffinity(0, sizeof first, &first) != 0) _exit(122);
    }
}

Outcome run_flow(const StubUnderTest& stub, const Scene& s) {
    const std::string password = stub.definition->asks_password ? s.password_line : "";
    const std::string keys = password + SPARE_KEYS;
    FlowChild child = run_flow_in_child(*stub.definition, s.argv0, s.out, keys, [&s] { set_up_child(s); });
    Outcome outcome;
    outcome.status = child.status;
    outcome.out = child.out;
    if (child.status != -1) outcome.keys = (long)keys.size() - child.keys_left - (long)password.size();
    return outcome;
}

// ---------------------------------------------------------------- the table

using Prepare = std::function<void(Scene*, const StubUnderTest&)>;

struct FlowCase {
    const char* what;
    std::vector<StubUnderTest> stubs;
    Prepare prepare;
    int status;
    const char* holds;  // the output contains this; "%" stands for argv[0], "@" for the
                        // name messages give the archive
    int keys;           // keys waited for after the password
    bool extracts = false;  // a.txt is extracted whole
};

// Packs the archive of a.txt, member_size random bytes, onto the stub.
Prepare packed_with(size_t member_size) {
    return [member_size](Scene* s, const StubUnderTest& stub) { packed(s, stub, member_size); };
}

void wrong_password(Scene* s, const StubUnderTest& stub) {
    packed(s, stub, 100);
    s->password_line = "not-the-password\n";
}

void header_cut_short(Scene* s, const StubUnderTest& stub) {
    packed(s, stub, 100);
    cut_own_file(s, (size_t)stub.definition->payload_offset + 100);
}

// A changed byte in the encrypted header spoils the signature, as a wrong password does.
void header_byte_changed(Scene* s, const StubUnderTest& stub) {
    packed(s, stub, 100);
    std::string bytes = e2e::read_file(s->own);
    bytes[(size_t)stub.definition->payload_offset + 20] ^= 0x40;
    e2e::write_file(s->own, bytes);
}

// The last 8 bytes are cut: for an encrypted payload, the body ends inside its last
// block; for a plain one, inside the zip's end record.
void payload_truncated(Scene* s, const StubUnderTest& stub) {
    packed(s, stub, 3000);
    cut_own_file(s, e2e::read_file(s->own).size() - 8);
}

void own_file_absent(Scene* s, const StubUnderTest&) { s->argv0 = s->bin + "/absent.exe"; }

// A folder stands at the name messages give the archive, and the temporary folder does
// not exist.
void archive_not_creatable(Scene* s, const StubUnderTest& stub) {
    packed(s, stub, 100);
    s->planted = std::string("setup") + stub.definition->archive_extension;
    mkdir((s->bin + "/" + s->planted).c_str(), 0755);
    s->tmpdir = s->scratch / "missing";
}

// A file size limit one byte below the archive's size: a copy of it could not be made.
void last_byte_without_room(Scene* s, const StubUnderTest& stub) {
    packed(s, stub, 95000);
    s->file_size_limit = archive_size(*s) - 1;
}

// A cabinet whose first file is refused while the 1 MB after it is still being
// decrypted (with two processors): its line must come after the last dot.
void refused_first(Scene* s, const StubUnderTest& stub) {
    s->member = cabtest::random_bytes(1 << 20, 4);
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_MSZIP, {{"../up.txt", "climbs"}, {"a.txt", s->member}});
    e2e::write_file(s->archive, cabtest::build(c));
    pack(s, stub);
}

// Deep in a large MSZIP folder, a block's stream does not decode.
void damaged_late(Scene* s, const StubUnderTest& stub) {
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_MSZIP, {{"a.txt", cabtest::text_bytes(3 << 20, 5)}});
    c.folders[0].blocks[60].data[2] = (char)0xFF;  // after "CK": a block type that does not exist
    e2e::write_file(s->archive, cabtest::build(c));
    pack(s, stub);
}

std::vector<FlowCase> cases() {
    return {
        {"extracted", {ZIPSFX, ZIPSFX_CRYPT}, packed_with(3000), 0,
         "\nUnzipped file a.txt of size 3000", 0, true},
        {"extracted", {CABSFX_CRYPT}, packed_with(3000), 0, "", 0, true},
        {"extracted, several chunks", {CABSFX_CRYPT}, packed_with(700000), 0, "", 0, true},
        {"member refused first", {CABSFX_CRYPT}, refused_first, 2,
         ".Skipped ../up.txt: its name leads outside the current directory\n", 0, true},
        {"damaged deep in the cabinet", {CABSFX_CRYPT}, damaged_late, 2,
         "FDICopy() failed: code 7 [Failure decompressing data]\nExtract  failed\n", 0},
        {"wrong password", ENCRYPTED, wrong_password, 1,
         "\nPassword is incorrect\nCan't find @ to extract", 1},
        {"header cut short", ENCRYPTED, header_cut_short, 1,
         "\nCan't read header in file %\nCan't find @ to extract", 1},
        {"header damaged", ENCRYPTED, header_byte_changed, 1,
         "\nPassword is incorrect\nCan't find @ to extract", 1},
        // The body is found short before anything is extracted.
        {"payload truncated", ENCRYPTED, payload_truncated, 1, "\nCan't decrypt block", 1},
        // The extractor finds no end record.
        {"payload truncated", PLAIN, payload_truncated, 2, "no end record found", 0},
        {"own file unreadable", ENCRYPTED, own_file_absent, 1,
         "\nCan't read file %\nCan't find @ to extract", 1},
        {"own file unreadable", PLAIN, own_file_absent, 1, "\nCan't open file % for reading", 1},
        // The archive is read where it lies: nothing stands in its way that would stand
        // in the way of a copy of it, and what stands at its name is left alone.
        {"a folder at the archive's name, no temporary folder", ALL, archive_not_creatable, 0, "", 0, true},
        {"file size limit below the archive's size", ALL, last_byte_without_room, 0, "", 0, true},
    };
}

std::string expand(std::string text, const Scene& s, const StubUnderTest& stub) {
    std::string archive = s.argv0.substr(0, s.argv0.size() - 4) + stub.definition->archive_extension;
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + s.argv0.size()))
        text.replace(at, 1, s.argv0);
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + archive.size()))
        text.replace(at, 1, archive);
    return text;
}

// What lies in bin besides the own file and what the case planted, and in the
// temporary folder.
std::vector<std::string> leftovers(const Scene& s) {
    std::vector<std::string> left;
    for (const auto& entry : e2e::read_tree(s.bin))
        if (entry.first != "setup.exe" && entry.first != s.planted) left.push_back("bin/" + entry.first);
    for (const auto& entry : e2e::read_tree(s.tmp)) left.push_back("tmp/" + entry.first);
    return left;
}

// The cabinet stub decrypts while it extracts where it can; held to one processor it
// decrypts first. The second run must tell the same story: output byte for byte, status,
// keys and extracted tree.
void expect_same_on_one_processor(Scene* s, const StubUnderTest& stub, const Outcome& two) {
    std::map<std::string, e2e::Entry> tree = e2e::read_tree(s->out);
    e2e::RunResult emptied = e2e::run("/usr/bin/find", {s->out, "-mindepth", "1", "-delete"});
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    s->one_processor = true;
    Outcome one = run_flow(stub, *s);
    EXPECT_EQ(one.status, two.status);
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(one.keys, two.keys) << "keys waited for";
    std::map<std::string, e2e::Entry> tree_one = e2e::read_tree(s->out);
    EXPECT_EQ(tree_one.size(), tree.size());
    for (const auto& entry : tree) {
        auto it = tree_one.find(entry.first);
        EXPECT_TRUE(it != tree_one.end() && it->second.bytes == entry.second.bytes) << entry.first;
    }
}

void run_case(const FlowCase& c, const StubUnderTest& stub) {
    SCOPED_TRACE(std::string(stub.name) + ": " + c.what);
    Scene s;
    c.prepare(&s, stub);
    if (::testing::Test::HasFatalFailure()) return;
    Outcome r = run_flow(stub, s);

    EXPECT_EQ(r.status, c.status) << r.out;
    const std::string holds = expand(c.holds, s, stub);
    EXPECT_NE(r.out.find(holds), std::string::npos) << "wanted: " << holds << "\ngot: " << r.out;
    EXPECT_EQ(r.out.rfind(stub.definition->banner, 0), 0u) << r.out;
    EXPECT_EQ(r.keys, c.keys) << "keys waited for";
    std::vector<std::string> left = leftovers(s);
    EXPECT_TRUE(left.empty()) << "left over: " << left[0];
    if (c.extracts) {
        EXPECT_TRUE(e2e::read_file(s.out + "/a.txt") == s.member);
    }
    if (!holds_cabinet(stub)) return;
    expect_same_on_one_processor(&s, stub, r);
}

TEST(StubFlow, EveryStubEveryCase) {
    for (const FlowCase& c : cases())
        for (const StubUnderTest& stub : c.stubs) run_case(c, stub);
}

}  // namespace
