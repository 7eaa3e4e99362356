// Every way a run of a stub ends, as one table: (stub, case) -> exit status, what the
// output must hold, and how many keys the stub waits for after the password (a key
// wait follows each failure message of the payload step, never the extractor's).
// The same table runs against the Windows stubs under Wine, with Wine's own result
// pinned where it differs. Afterwards nothing new stands beside the stub, and a run that
// ends with status 1 has extracted nothing.
//
// Faults come from outside, as a user meets them: a truncated file, a flipped byte, a
// small tmpfs for a full disk, a read-only mount (root writes through mode bits).
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/cab_builder.h"
#include "support/e2e.h"

namespace {

const char PASSWORD[] = "exit-path-pw";
const char SPARE_KEYS[] = "qwerty";  // more than any run may read after the password

// One run in the making: scratch/bin/setup.exe started in scratch/out.
struct Scene {
    e2e::ScratchDir scratch;
    std::string bin = scratch / "bin";
    std::string out = scratch / "out";
    std::string payload = scratch / "payload";  // the archive to pack
    std::string password_line = std::string(PASSWORD) + "\n";
    std::vector<std::string> env;
    std::vector<std::string> mounts;
    long file_size_limit = -1;  // RLIMIT_FSIZE of the run, -1 for none
    std::string skip;  // why this row cannot run here (checked)

    Scene() {
        mkdir(bin.c_str(), 0755);
        mkdir(out.c_str(), 0755);
    }
    ~Scene() {
        chmod(out.c_str(), 0755);
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }
    std::string setup() const { return bin + "/setup.exe"; }

    // A tmpfs of the given size (and flags) over dir; false, with skip set, when the
    // system refuses (mounting needs root).
    bool mount_tmpfs(const std::string& dir, const char* size, unsigned long flags = 0) {
        std::string options = std::string("size=") + size;
        if (mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) != 0) {
            skip = std::string("cannot mount a tmpfs here: ") + strerror(errno);
            return false;
        }
        mounts.push_back(dir);
        return true;
    }
};

bool is_zip_stub(const std::string& stub) { return stub != "cabsfx-crypt"; }

// The name the stubs' messages give the archive inside them.
std::string archive_name(const std::string& stub) { return is_zip_stub(stub) ? "setup.zip" : "setup.cab"; }

// ---------------------------------------------------------------- payloads

// A zip written by Python's zipfile: members name=size pairs of bytes i % 251 (stored)
// or random (stored, "random:" before the name), "deflated:" for a deflated text.
void make_zip(const std::string& path, const std::vector<std::pair<std::string, size_t>>& members) {
    std::vector<std::string> args = {"-c",
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for spec in sys.argv[2:]:\n"
        "        kind, name, size = spec.split('=')\n"
        "        size = int(size)\n"
        "        if kind == 'random': z.writestr(name, os.urandom(size))\n"
        "        elif kind == 'deflated':\n"
        "            z.writestr(name, b''.join(b'line %d of the text\\n' % i for i in range(size)),\n"
        "                       zipfile.ZIP_DEFLATED)\n"
        "        else: z.writestr(name, bytes(i % 251 for i in range(size)))\n",
        path};
    for (const auto& m : members) {
        std::string name = m.first, kind = "plain";
        size_t colon = name.find(':');
        if (colon != std::string::npos && (name.rfind("random:", 0) == 0 || name.rfind("deflated:", 0) == 0)) {
            kind = name.substr(0, colon);
            name = name.substr(colon + 1);
        }
        args.push_back(kind + "=" + name + "=" + std::to_string(m.second));
    }
    e2e::RunResult r = e2e::run("/usr/bin/python3", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Offset of the first member's data in a zip (its local header is at 0).
size_t first_member_data(const std::string& zip) {
    auto le16 = [&](size_t at) { return (size_t)(uint8_t)zip[at] | (size_t)(uint8_t)zip[at + 1] << 8; };
    return 30 + le16(26) + le16(28);
}

void write_cab(const std::string& path, const cabtest::Cabinet& c) { e2e::write_file(path, cabtest::build(c)); }

// The payloads, each for a zip stub and for the cabinet stub.
void payload_good(Scene* s, const std::string& stub) {
    if (is_zip_stub(stub)) return make_zip(s->payload, {{"a.txt", 6}});
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_MSZIP, {{"a.txt", "hello\n"}});
    write_cab(s->payload, c);
}

// Incompressible: the archive is as large as the payload.
void payload_random(Scene* s, const std::string& stub, size_t size) {
    if (is_zip_stub(stub)) return make_zip(s->payload, {{"random:r.bin", size}});
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_NONE, {{"r.bin", cabtest::random_bytes(size, 7)}});
    write_cab(s->payload, c);
}

// One member far larger than the archive: 3 MB of one repeated byte.
void payload_bomb(Scene* s, const std::string& stub) {
    if (is_zip_stub(stub)) {
        make_zip(s->payload, {{"deflated:big.txt", 150000}});  // about 3.3 MB of text
        return;
    }
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_MSZIP, {{"big.txt", std::string(3 << 20, 'z')}});
    write_cab(s->payload, c);
}

// The member's compressed data begins with block type 3, which does not exist.
void payload_damaged(Scene* s, const std::string& stub) {
    if (is_zip_stub(stub)) {
        make_zip(s->payload, {{"deflated:a.txt", 300}});
        std::string zip = e2e::read_file(s->payload);
        zip[first_member_data(zip)] = (char)0xFF;
        e2e::write_file(s->payload, zip);
        return;
    }
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_MSZIP, {{"a.txt", cabtest::text_bytes(5000, 1)}});
    c.folders[0].blocks[0].data[2] = (char)0xFF;  // after "CK"
    write_cab(s->payload, c);
}

// Stored data with one byte changed: the zip's CRC-32, the cabinet's block checksum.
void payload_bad_check(Scene* s, const std::string& stub) {
    if (is_zip_stub(stub)) {
        make_zip(s->payload, {{"a.txt", 100}});
        std::string zip = e2e::read_file(s->payload);
        zip[first_member_data(zip) + 50] ^= 1;
        e2e::write_file(s->payload, zip);
        return;
    }
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_NONE, {{"a.txt", cabtest::text_bytes(100, 2)}});
    c.folders[0].blocks[0].checksum = 0x12345678;
    write_cab(s->payload, c);
}

// Names Windows refuses, after one it takes.
const char* const REFUSED_NAMES[] = {"a<b.txt", "c>d.txt", "e:f.txt", "g\"h.txt", "i|j.txt", "k?l.txt", "m*n.txt"};

void payload_windows_names(Scene* s, const std::string& stub) {
    if (is_zip_stub(stub)) {
        std::vector<std::pair<std::string, size_t>> members = {{"plain.txt", 5}};
        for (const char* name : REFUSED_NAMES) members.push_back({name, 3});
        return make_zip(s->payload, members);
    }
    std::vector<std::pair<std::string, std::string>> files = {{"plain.txt", "plain"}};
    for (const char* name : REFUSED_NAMES) files.push_back({name, "bad"});
    cabtest::Cabinet c;
    cabtest::add_folder(&c, cabtest::COMP_MSZIP, files);
    write_cab(s->payload, c);
}

// What the Windows stubs print for the refused names: one line each, in the zip
// engine's way (a line break before) or the cabinet extractor's (one after).
const char* windows_refusals(bool zip) {
    static std::string lines[2];
    std::string& text = lines[zip];
    if (!text.empty()) return text.c_str();
    for (const char* name : REFUSED_NAMES) {
        bool drive = name[1] == ':';  // "e:f.txt" reads as drive e: to both extractors
        std::string line = std::string("Skipped ") + name + ": " +
                           (drive ? "its name leads outside the current directory"
                                  : "Windows refuses a character of its name");
        text += zip ? "\n" + line : line + "\n";
    }
    return text.c_str();
}

// The first payload format's exit paths (the sealed one's: sealed_e2e_test.cpp).
void pack(Scene* s, const std::string& stub) {
    e2e::pack(stub, s->payload, s->setup(), PASSWORD, {"--legacy-payload"});
}

void truncate_setup(Scene* s, long remove) {
    std::string bytes = e2e::read_file(s->setup());
    ASSERT_GT((long)bytes.size(), remove);
    e2e::write_file(s->setup(), bytes.substr(0, bytes.size() - (size_t)remove));
}

// A file size limit one byte below the archive's size: a copy of it could not be made.
void last_byte_without_room(Scene* s, const std::string& stub) {
    payload_random(s, stub, 95000);
    pack(s, stub);
    s->file_size_limit = (long)e2e::read_file(s->payload).size() - 1;
}

long payload_offset(const std::string& stub) {
    return stub == "cabsfx-crypt" ? 81920 : stub == "zipsfx-crypt" ? 73728 : 65536;
}

// ---------------------------------------------------------------- the table

// The case's own set-up of the scene for the stub.
using Prepare = std::function<void(Scene*, const std::string& stub)>;

struct Expect {
    int status;
    const char* holds;  // the output contains this; "%" stands for the stub's path, "@" for
                        // the name messages give the archive
    int keys;           // keys read after the password line
};

struct ExitCase {
    const char* what;
    std::vector<const char*> stubs;
    Prepare prepare;
    Expect linux_result;
    Expect wine_result;  // under Wine; status -2: as on Linux; -1: not for Windows
    const char* wine_why = "";
};

const Expect SAME = {-2, "", 0};

const char* const ALL_STUBS[] = {"zipsfx", "zipsfx-crypt", "cabsfx-crypt"};
const std::vector<const char*> ALL = {ALL_STUBS[0], ALL_STUBS[1], ALL_STUBS[2]};
const std::vector<const char*> ENCRYPTED = {"zipsfx-crypt", "cabsfx-crypt"};
const std::vector<const char*> ZIP = {"zipsfx", "zipsfx-crypt"};
const std::vector<const char*> CAB = {"cabsfx-crypt"};

#define EXTRACT_FAILED "Extract  failed\n"

std::vector<ExitCase> cases() {
    return {
        {"extracted", ZIP, [](Scene* s, const std::string& stub) { payload_good(s, stub); pack(s, stub); },
         {0, "\nUnzipped file a.txt of size 6", 0}, SAME},
        {"extracted", CAB, [](Scene* s, const std::string& stub) { payload_good(s, stub); pack(s, stub); },
         {0, "", 0}, SAME},
        {"wrong password", ENCRYPTED,
         [](Scene* s, const std::string& stub) {
             payload_good(s, stub);
             pack(s, stub);
             s->password_line = "not-the-password\n";
         },
         {1, "\nPassword is incorrect\nCan't find @ to extract", 1}, SAME},
        {"damaged header (file ends inside it)", ENCRYPTED,
         [](Scene* s, const std::string& stub) {
             payload_good(s, stub);
             pack(s, stub);
             std::string bytes = e2e::read_file(s->setup());
             e2e::write_file(s->setup(), bytes.substr(0, (size_t)payload_offset(stub) + 100));
         },
         {1, "\nCan't read header in file %\nCan't find @ to extract", 1}, SAME},
        {"partly decrypted payload (body ends inside a block)", ENCRYPTED,
         [](Scene* s, const std::string& stub) {
             payload_random(s, stub, 5000);
             pack(s, stub);
             truncate_setup(s, 8);
         },
         {1, "\nCan't decrypt block", 1}, SAME},
        // The archive is read where it lies: no room for a second copy beside the stub
        // (nor a file size limit below the archive's size) is no hindrance.
        {"stub's folder without room for a second copy", ALL,
         [](Scene* s, const std::string& stub) {
             if (!s->mount_tmpfs(s->bin, "1m")) return;
             payload_random(s, stub, 600 << 10);
             pack(s, stub);
         },
         {0, "", 0}, SAME},
        {"file size limit below the archive's size", ALL, last_byte_without_room, {0, "", 0}, SAME},
        {"damaged member", ZIP,
         [](Scene* s, const std::string& stub) { payload_damaged(s, stub); pack(s, stub); },
         {2, "Error unzipping files", 0}, SAME},
        {"damaged member", CAB,
         [](Scene* s, const std::string& stub) { payload_damaged(s, stub); pack(s, stub); },
         {2, "Incomplete file a.txt: 0 of 5000 bytes written\nFDICopy() failed: code 7 [Failure decompressing data]\n"
                 EXTRACT_FAILED, 0},
         {2, EXTRACT_FAILED, 0}, "cabinet.dll has its own error numbers for damaged data"},
        {"CRC mismatch", ZIP,
         [](Scene* s, const std::string& stub) { payload_bad_check(s, stub); pack(s, stub); },
         {2, "\nAfter extraction, file a.txt had a CRC error", 0}, SAME},
        {"block checksum mismatch", CAB,
         [](Scene* s, const std::string& stub) { payload_bad_check(s, stub); pack(s, stub); },
         {2, "Incomplete file a.txt: 0 of 100 bytes written\nFDICopy() failed: code 4 [Corrupt cabinet]\n"
                 EXTRACT_FAILED, 0},
         {2, EXTRACT_FAILED, 0}, "cabinet.dll has its own error numbers for damaged data"},
        // The refusal comes while the cabinet stub still decrypts the 2 MB after it; its
        // line must follow the last dot all the same.
        {"member refused early in a large cabinet", CAB,
         [](Scene* s, const std::string& stub) {
             cabtest::Cabinet c;
             cabtest::add_folder(&c, cabtest::COMP_MSZIP,
                                 {{"../up.txt", "climbs"}, {"big.bin", cabtest::random_bytes(2 << 20, 9)}});
             write_cab(s->payload, c);
             pack(s, stub);
         },
         {2, ".Skipped ../up.txt: its name leads outside the current directory\n", 0},
         SAME},
        // Room for the size-mismatch rows of the zip stubs.
        {"read-only output folder", ZIP,
         [](Scene* s, const std::string& stub) {
             payload_good(s, stub);
             pack(s, stub);
             if (geteuid() != 0) chmod(s->out.c_str(), 0555);
             else s->mount_tmpfs(s->out, "64k", MS_RDONLY);
         },
         {2, "Error opening file a.txt for write", 0}, SAME},
        {"read-only output folder", CAB,
         [](Scene* s, const std::string& stub) {
             payload_good(s, stub);
             pack(s, stub);
             if (geteuid() != 0) chmod(s->out.c_str(), 0555);
             else s->mount_tmpfs(s->out, "64k", MS_RDONLY);
         },
         {2, "Skipped a.txt: it cannot be created\n", 0}, SAME},
        // The engine names the member whose write failed and stops the walk there.
        {"full disk during extraction", ZIP,
         [](Scene* s, const std::string& stub) {
             payload_bomb(s, stub);
             pack(s, stub);
             s->mount_tmpfs(s->out, "512k");
         },
         {2, "\nError writing file big.txt: No space left on device", 0}, SAME},
        {"full disk during extraction", CAB,
         [](Scene* s, const std::string& stub) {
             payload_bomb(s, stub);
             pack(s, stub);
             s->mount_tmpfs(s->out, "512k");
         },
         {2, "Failure writing big.txt: ", 0},
         {2, "Failure writing big.txt: ", 0}, "cabinet.dll's own report of the failed write may or may not follow"},
        // ":" would name a drive or a stream: "e:f.txt" is skipped on every system.
        // The Windows stubs skip every such name with a line (Wine would take ":").
        {"names Windows refuses", ZIP,
         [](Scene* s, const std::string& stub) { payload_windows_names(s, stub); pack(s, stub); },
         {2, "\nSkipped e:f.txt: its name leads outside the current directory", 0},
         {2, windows_refusals(true), 0}, "Windows refuses these names"},
        {"names Windows refuses", CAB,
         [](Scene* s, const std::string& stub) { payload_windows_names(s, stub); pack(s, stub); },
         {2, "Skipped e:f.txt: its name leads outside the current directory\n", 0},
         {2, windows_refusals(false), 0}, "Windows refuses these names"},
        {"cabinet.dll cannot be loaded (FDICreate fails)", CAB,
         [](Scene* s, const std::string& stub) {
             payload_good(s, stub);
             pack(s, stub);
             s->env.push_back("WINEDLLOVERRIDES=cabinet=");  // Wine: the DLL is disabled
         },
         {0, "", 0},  // Linux: the variable means nothing; FDICreate fails only without memory
         {2, "FDICreate() failed: code 5 [Memory allocation failed]\n" EXTRACT_FAILED, 0},
         "Windows loads cabinet.dll; Wine can be told not to"},
    };
}

std::string expand(std::string text, const Scene& s, const std::string& stub) {
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%'))
        text.replace(at, 1, s.setup());
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
        text.replace(at, 1, s.bin + "/" + archive_name(stub));
    return text;
}

// What lies in bin besides the stub itself.
std::vector<std::string> leftovers(const Scene& s) {
    std::vector<std::string> left;
    for (const auto& entry : e2e::read_tree(s.bin))
        if (entry.first != "setup.exe") left.push_back(entry.first);
    return left;
}

// One run of the scene's stub; keys from scratch/keys.
e2e::RunResult run_stub(const Scene& s, bool one_processor) {
    e2e::RunOptions options;
    options.cwd = s.out;
    options.input_file = s.scratch / "keys";
    options.env = s.env;
    options.file_size_limit = s.file_size_limit;
    options.processors = one_processor ? 1 : 0;
    return e2e::run(s.setup(), {}, options);
}

// Held to one processor, no worker shares the decryption or the decoding. Whatever the
// case, the second run must tell the same story: output
// byte for byte (the extractor's lines after the last dot), status, keys and tree.
void expect_same_on_one_processor(const Scene& s, const e2e::RunResult& two) {
    std::map<std::string, e2e::Entry> tree = e2e::read_tree(s.out);
    e2e::RunResult emptied = e2e::run("/usr/bin/find", {s.out, "-mindepth", "1", "-delete"});
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    e2e::RunResult one = run_stub(s, true);
    EXPECT_EQ(one.status, two.status) << one.err;
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(one.input_read, two.input_read) << "keys waited for";
    std::map<std::string, e2e::Entry> tree_one = e2e::read_tree(s.out);
    EXPECT_EQ(tree_one.size(), tree.size());
    for (const auto& entry : tree) {
        auto it = tree_one.find(entry.first);
        EXPECT_TRUE(it != tree_one.end() && it->second.bytes == entry.second.bytes &&
                    it->second.read_only == entry.second.read_only)
            << entry.first;
    }
}

void run_case(const ExitCase& c, const std::string& stub) {
    SCOPED_TRACE(stub + ": " + c.what);
    const bool wine = e2e::windows_stubs();
    Expect want = c.linux_result;
    if (wine && c.wine_result.status == -1) {
        printf("not for the Windows stubs: %s (%s)\n", c.what, c.wine_why);
        return;
    }
    if (wine && c.wine_result.status != -2) want = c.wine_result;

    Scene s;
    c.prepare(&s, stub);
    if (!s.skip.empty()) {
        printf("skipped: %s, %s: %s\n", stub.c_str(), c.what, s.skip.c_str());
        return;
    }
    ASSERT_TRUE(e2e::exists(s.setup()));
    chmod(s.setup().c_str(), 0755);
    const bool asks_password = stub != "zipsfx";
    std::string keys = (asks_password ? s.password_line : "") + SPARE_KEYS;
    e2e::write_file(s.scratch / "keys", keys);
    e2e::RunResult r = run_stub(s, false);

    EXPECT_EQ(r.status, want.status) << r.out << r.err;
    const std::string holds = expand(want.holds, s, stub);
    EXPECT_NE(r.out.find(holds), std::string::npos) << "wanted: " << holds << "\ngot: " << r.out;
    long password_length = asks_password ? (long)s.password_line.size() : 0;
    EXPECT_EQ(r.input_read - password_length, want.keys) << "keys waited for";
    EXPECT_TRUE(leftovers(s).empty()) << "left beside the stub: " << leftovers(s)[0];
    // A run whose payload did not become a whole archive extracts nothing.
    if (want.status == 1) {
        EXPECT_TRUE(e2e::read_tree(s.out).empty()) << "extracted: " << r.out;
    }
    if (stub == "cabsfx-crypt") expect_same_on_one_processor(s, r);
}

TEST(ExitPaths, EveryStubEveryCase) {
    for (const ExitCase& c : cases())
        for (const char* stub : c.stubs)
            if (e2e::stub_built(stub)) run_case(c, stub);  // not built for every processor
}

}  // namespace
