// The stubs' flow in this process (as stub_flow_test runs it) with the real payload
// step and the real extractors, and a fault put in at the seam between them: a stub of
// the test's own whose payload step makes the real view and then changes one byte of
// the own file inside a member's data (as a file changed while the run reads it), or
// wraps the view so that its reads fail within a member's data (a read error on the own
// file). The run tells of it, ends with its status, removes the member it was writing,
// keeps those before intact and extracts nothing after. Each case runs in a child
// process of its own, so that exit() and the flow's globals stay there.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cabinet/cabinet.h"
#include "platform/worker.h"
#include "programs/stub_definitions.h"
#include "sfxfront/payload.h"
#include "sfxfront/sealed_format.h"
#include "support/cab_builder.h"
#include "support/e2e.h"
#include "support/flow_child.h"
#include "view/archive_view.h"

// The stub-shaped file stands for the running program, which here is this test, so the
// flow must take argv[0] as given.
bool find_own_path(const char*, char*, size_t) { return false; }

namespace {

const char PASSWORD[] = "fault-password";
const char DAMAGED[] = "\nThe payload is damaged or was modified";
const char ZIP_READ_ERROR[] = "Error reading from ZIP file";
// Members large enough that a changed chunk (64 KiB) or the zip engine's read-ahead
// (64 KiB) around a place deep in one lies wholly inside it.
constexpr size_t MEMBER_SIZE = 400000;
constexpr int MEMBERS = 8;
constexpr int TARGET = 4;                 // the member the fault lies in
constexpr size_t FAULT_IN_MEMBER = 300000;  // where in its bytes

// ---------------------------------------------------------------- the seam

// What the test's own payload steps do once the real step has made the view; set
// before the child is made.
struct Seam {
    const StubDefinition* real = nullptr;
    long long change_at = -1;  // the own file's byte to change, or -1
    long long bad_at = -1;     // the archive's byte no read may reach, or -1
    ArchiveView inner;         // the real view, under the failing one
} seam;

void change_own_byte(const char* own_path, long long at) {
    int fd = open(own_path, O_RDWR);
    unsigned char byte = 0;
    if (fd < 0 || pread(fd, &byte, 1, at) != 1) abort();
    byte ^= 0x01;
    if (pwrite(fd, &byte, 1, at) != 1) abort();
    close(fd);
}

int changing_step(int own, const char* own_path, const char* name, const char* password, long offset,
                  int helpers, ArchiveView* view) {
    int result = seam.real->payload_step(own, own_path, name, password, offset, helpers, view);
    if (result == 0) change_own_byte(own_path, seam.change_at);
    return result;
}

// A reader of the failing view: one of the real view's underneath.
struct FailingReader {
    ViewReader base;
    ViewReader* inner;
};

ViewReader* open_failing(const ArchiveView* view) {
    FailingReader* r = static_cast<FailingReader*>(malloc(sizeof(FailingReader)));
    if (!r) return nullptr;
    r->base.view = view;
    r->inner = view_open(&seam.inner);
    if (!r->inner) {
        free(r);
        return nullptr;
    }
    return &r->base;
}

int read_failing(ViewReader* r, void* buffer, unsigned count, long long position) {
    if (position <= seam.bad_at && position + count > seam.bad_at) return -1;
    return view_read(reinterpret_cast<FailingReader*>(r)->inner, buffer, count, position);
}

void close_failing(ViewReader* r) {
    view_close(reinterpret_cast<FailingReader*>(r)->inner);
    free(r);
}

const ViewKind FAILING_VIEW = {open_failing, read_failing, close_failing};

int failing_step(int own, const char* own_path, const char* name, const char* password, long offset,
                 int helpers, ArchiveView* view) {
    int result = seam.real->payload_step(own, own_path, name, password, offset, helpers, &seam.inner);
    if (result == 0) {
        *view = seam.inner;
        view->kind = &FAILING_VIEW;
    }
    return result;
}

void end_failing(ArchiveView*) {
    if (seam.real->payload_end) seam.real->payload_end(&seam.inner);
}

// ---------------------------------------------------------------- the archive and its stub

struct Kind {
    const char* what;
    const StubDefinition* real;
    const char* marker_name;  // the stub's name in its marker
    bool cabinet;
};
const Kind ZIPSFX = {"zipsfx", &zipsfx_stub, "zipsfx", false};
const Kind ZIPSFX_CRYPT = {"zipsfx-crypt", &zipsfx_crypt_stub, "zipsfx-crypt", false};
const Kind CABSFX_CRYPT = {"cabsfx-crypt", &cabsfx_crypt_stub, "cabsfx-crypt", true};

std::string member_name(int i) { return "m" + std::to_string(i) + ".bin"; }

struct Scene {
    e2e::ScratchDir scratch;
    std::string own = scratch / "setup.exe";
    std::string out = scratch / "out";
    std::string archive;  // the plain archive's bytes
    std::vector<std::string> members;
    Scene() { mkdir(out.c_str(), 0755); }
};

// A zip (Python's zipfile, stored) or a stored cabinet of MEMBERS random members, packed
// sealed onto filler as long as the stub's payload offset and ended by its marker.
void make_own_file(Scene* s, const Kind& kind) {
    for (int i = 0; i < MEMBERS; i++) s->members.push_back(cabtest::random_bytes(MEMBER_SIZE, 10 + i));
    const std::string archive = s->scratch / "archive";
    if (kind.cabinet) {
        cabtest::Cabinet c;
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < MEMBERS; i++) files.push_back({member_name(i), s->members[i]});
        cabtest::add_folder(&c, cabtest::COMP_NONE, files);
        e2e::write_file(archive, cabtest::build(c));
    } else {
        for (int i = 0; i < MEMBERS; i++) e2e::write_file(s->scratch / member_name(i), s->members[i]);
        e2e::RunResult r = e2e::run("/usr/bin/python3",
                                    {"-c",
                                     "import os, sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    for name in sys.argv[3:]: z.write(os.path.join(sys.argv[2], name), name)\n",
                                     archive, s->scratch.path(), member_name(0), member_name(1), member_name(2),
                                     member_name(3), member_name(4), member_name(5), member_name(6),
                                     member_name(7)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    s->archive = e2e::read_file(archive);
    const std::string filler = s->scratch / "filler";
    const std::string marker = std::string("[cryptsfx stub ") + kind.marker_name + "]";
    e2e::write_file(filler, std::string((size_t)kind.real->payload_offset - marker.size(), 'S') + marker);
    std::vector<std::string> args = {"--force"};
    e2e::RunOptions options;
    if (kind.real->asks_password) {
        args.push_back("--password-stdin");
        args.insert(args.end(), e2e::CHEAP_DERIVATION.begin(), e2e::CHEAP_DERIVATION.end());
        options.input = std::string(PASSWORD) + "\n";
    }
    args.insert(args.end(), {filler, archive, s->own});
    e2e::RunResult r = e2e::run(e2e::sfxpack(), args, options);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Where byte `offset` of member i lies in the plain archive: found by its neighbours,
// which random bytes make unique (a stored cabinet puts block headers among them).
long long archive_position(const Scene& s, int i, size_t offset) {
    for (size_t at = offset; at + 32 <= s.members[i].size(); at += 64) {
        size_t found = s.archive.find(s.members[i].substr(at, 32));
        if (found != std::string::npos) return (long long)found - (long long)(at - offset);
    }
    return -1;
}

// Where byte `position` of the sealed archive is stored in the own file.
long long stored_position(const Scene& s, const Kind& kind, long long position) {
    const std::string own = e2e::read_file(s.own);
    const uint8_t* header = reinterpret_cast<const uint8_t*>(own.data()) + kind.real->payload_offset;
    const uint32_t chunk = (uint32_t)header[SEALED_CHUNK_SIZE_AT] | (uint32_t)header[SEALED_CHUNK_SIZE_AT + 1] << 8 |
                           (uint32_t)header[SEALED_CHUNK_SIZE_AT + 2] << 16 |
                           (uint32_t)header[SEALED_CHUNK_SIZE_AT + 3] << 24;
    EXPECT_GE(FAULT_IN_MEMBER, chunk) << "the changed chunk would begin before the member";
    return kind.real->payload_offset + SEALED_HEADER_SIZE + position / chunk * (chunk + SEALED_TAG_SIZE) +
           position % chunk;
}

// ---------------------------------------------------------------- running the flow

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome run_flow(const StubDefinition& stub, const Scene& s, int processors) {
    const std::string keys = std::string(stub.asks_password ? std::string(PASSWORD) + "\n" : "") + "qwerty";
    FlowChild child = run_flow_in_child(stub, s.own, s.out, keys, [processors] { set_processors_available(processors); });
    Outcome outcome;
    outcome.status = child.status;
    outcome.out = child.out;
    return outcome;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The members before TARGET are there and intact; TARGET and those after it are not;
// nothing else is.
void expect_extracted_up_to_target(const Scene& s) {
    std::map<std::string, e2e::Entry> tree = e2e::read_tree(s.out);
    for (int i = 0; i < MEMBERS; i++) {
        auto it = tree.find(member_name(i));
        if (i < TARGET) {
            EXPECT_TRUE(it != tree.end() && it->second.bytes == s.members[i]) << member_name(i) << " not intact";
        } else {
            EXPECT_TRUE(it == tree.end()) << member_name(i) << " was left";
        }
    }
    EXPECT_EQ(tree.size(), (size_t)TARGET);
}

struct FaultCase {
    const char* what;
    Kind kind;
    int processors;
    bool change_byte;  // else a read error
    int status;
    const char* ends;  // the output's last lines: the zip engine's error line follows the
                       // last member's line on the same line, as it always has
};

const FaultCase CASES[] = {
    {"changed byte", ZIPSFX_CRYPT, 1, true, 1, "m3.bin of size 400000Error reading from ZIP file\nThe payload is damaged or was modified"},
    {"changed byte", ZIPSFX_CRYPT, 4, true, 1, "m3.bin of size 400000Error reading from ZIP file\nThe payload is damaged or was modified"},
    {"changed byte", CABSFX_CRYPT, 1, true, 1, "\nThe payload is damaged or was modified"},
    {"changed byte", CABSFX_CRYPT, 4, true, 1, "\nThe payload is damaged or was modified"},
    {"read error", ZIPSFX, 1, false, 3, "m3.bin of size 400000Error reading from ZIP file"},
    {"read error", ZIPSFX, 4, false, 3, "m3.bin of size 400000Error reading from ZIP file"},
    {"read error", ZIPSFX_CRYPT, 1, false, 3, "m3.bin of size 400000Error reading from ZIP file"},
    {"read error", ZIPSFX_CRYPT, 4, false, 3, "m3.bin of size 400000Error reading from ZIP file"},
    {"read error", CABSFX_CRYPT, 1, false, 2, "FDICopy() failed: code 4 [Corrupt cabinet]\nExtract  failed\n"},
    {"read error", CABSFX_CRYPT, 4, false, 2, "FDICopy() failed: code 4 [Corrupt cabinet]\nExtract  failed\n"},
};

TEST(ReadFaultFlow, FaultInAMemberEndsTheRunThereAndRemovesIt) {
    for (const FaultCase& c : CASES) {
        const std::string what =
            std::string(c.kind.what) + ", " + c.what + ", " + std::to_string(c.processors) + " processors";
        SCOPED_TRACE(what);
        Scene s;
        make_own_file(&s, c.kind);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const long long fault = archive_position(s, TARGET, FAULT_IN_MEMBER);
        ASSERT_GE(fault, 0);
        // The members before lie wholly before whatever the fault spoils.
        ASSERT_LT(archive_position(s, TARGET - 1, MEMBER_SIZE - 32) + 32, fault - 65536 * 2);
        StubDefinition stub = *c.kind.real;
        seam = Seam{};
        seam.real = c.kind.real;
        if (c.change_byte) {
            seam.change_at = stored_position(s, c.kind, fault);
            stub.payload_step = changing_step;
        } else {
            seam.bad_at = fault;
            stub.payload_step = failing_step;
            stub.payload_end = end_failing;
        }
        const std::string before = e2e::read_file(s.own);
        Outcome r = run_flow(stub, s, c.processors);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(ends_with(r.out, c.ends)) << "wanted at the end: " << c.ends << "\ngot: " << r.out;
        EXPECT_EQ(r.out.rfind(stub.banner, 0), 0u) << r.out;
        expect_extracted_up_to_target(s);
        const std::string after = e2e::read_file(s.own);
        if (c.change_byte) {
            ASSERT_EQ(after.size(), before.size());
            EXPECT_NE(after, before) << "the seam changed nothing";
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

}  // namespace
