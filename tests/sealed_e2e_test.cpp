// The sealed payload through the real stubs (Linux, and the Windows ones under Wine):
// sfxpack-made self-extractors, passwords on standard input. A wrong password and every
// kind of damage end with one line, status 1, and nothing but the self-extractor in
// its folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sfxfront/sealed_format.h"
#include "support/e2e.h"

namespace {

const std::string PROMPT = "\npassword: ";
const std::string DAMAGED = "\nThe payload is damaged or was modified";
const std::string WRONG = "\nPassword is incorrect";

struct Kind {
    const char* stub;
    const char* banner;
    const char* extension;
    long offset;
};

const Kind KINDS[] = {
    {"zipsfx-crypt", "cryptsfx: encrypted self extracting zip archive", ".zip", 73728},
    {"cabsfx-crypt", "cryptsfx: encrypted self-extracting cabinet", ".cab", 81920},
};

// Python's zipfile and gcab make the archives; members of `size` bytes that do not
// compress, so a payload of several chunks is easy to have.
void make_archive(const Kind& kind, const std::string& dir, size_t size, int members = 2) {
    e2e::RunResult r = e2e::run(
        "/usr/bin/python3",
        {"-c",
         "import os, random, subprocess, sys, zipfile\n"
         "d, kind, size, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])\n"
         "random.seed(size)\n"
         "names = []\n"
         "for i in range(n):\n"
         "    name = 'm%d.bin' % i\n"
         "    open(os.path.join(d, name), 'wb').write(random.randbytes(size))\n"
         "    names.append(name)\n"
         "if kind == '.zip':\n"
         "    with zipfile.ZipFile(os.path.join(d, 'archive'), 'w', zipfile.ZIP_STORED) as z:\n"
         "        for name in names: z.write(os.path.join(d, name), name)\n"
         "else:\n"
         "    subprocess.run(['gcab', '-c', os.path.join(d, 'archive')] + names, cwd=d, check=True)\n"
         "for name in names: os.remove(os.path.join(d, name))\n",
         dir, kind.extension, std::to_string(size), std::to_string(members)});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    if (d) closedir(d);
    return names;
}

class Sealed : public ::testing::Test {
protected:
    // setup.exe in its own folder (work/), packed from an archive made beside it.
    void make_setup(const Kind& kind, const std::string& password, size_t size = 1000,
                    const std::vector<std::string>& options = e2e::CHEAP_DERIVATION, int members = 2) {
        mkdir((dir / "work").c_str(), 0755);
        make_archive(kind, dir.path(), size, members);
        e2e::pack(kind.stub, dir / "archive", dir / "work/setup.exe", password, options);
        setup = e2e::read_file(dir / "work/setup.exe");
    }

    e2e::RunResult run_setup(const std::string& input, const std::string& bytes) {
        // A new file each time: the last run's may still be held for a moment as the
        // system lets go of a program that has just ended (writing it: "text file busy").
        unlink((dir / "work/setup.exe").c_str());
        e2e::write_file(dir / "work/setup.exe", bytes);
        chmod((dir / "work/setup.exe").c_str(), 0755);
        e2e::RunOptions options;
        options.cwd = dir / "work";
        options.input = input;
        options.argv0 = "./setup.exe";
        options.address_space_limit = address_space_limit;
        return e2e::run(dir / "work/setup.exe", {}, options);
    }

    // A failure: its line after the prompt (and the dots before it, if any), "Can't
    // find", status 1, and nothing new in the folder.
    void expect_refused(const Kind& kind, const e2e::RunResult& r, const std::string& line,
                        const std::string& what) {
        const std::string head = std::string(kind.banner) + PROMPT;
        const std::string tail = line + "\nCan't find ./setup" + kind.extension + " to extract";
        EXPECT_EQ(r.status, 1) << what << ": " << r.out;
        EXPECT_EQ(r.out.rfind(head, 0), 0u) << what << ": " << r.out;
        ASSERT_GE(r.out.size(), head.size() + tail.size()) << what << ": " << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << what << ": " << r.out;
        std::string between = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
        EXPECT_TRUE(between.empty() || between.find_first_not_of('.', 1) == std::string::npos)
            << what << ": " << r.out;
        EXPECT_EQ(names_in(dir / "work"), std::set<std::string>{"setup.exe"}) << what;
    }

    e2e::ScratchDir dir;
    std::string setup;
    long address_space_limit = -1;
};

TEST_F(Sealed, RightPasswordExtractsEveryKind) {
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        make_setup(kind, "correct horse battery staple");
        e2e::RunResult r = run_setup("correct horse battery staple\n", setup);
        EXPECT_EQ(r.status, 0) << kind.stub << r.out;
        EXPECT_EQ(r.out.rfind(std::string(kind.banner) + PROMPT + "\n", 0), 0u) << r.out;
        EXPECT_EQ(e2e::read_file(dir / "work/m0.bin").size(), 1000u) << kind.stub;
        EXPECT_EQ(e2e::read_file(dir / "work/m1.bin").size(), 1000u) << kind.stub;
        EXPECT_EQ(names_in(dir / "work"), (std::set<std::string>{"setup.exe", "m0.bin", "m1.bin"}));
        unlink((dir / "work/m0.bin").c_str());
        unlink((dir / "work/m1.bin").c_str());
    }
}

// sfxpack's own cost (64 MiB, 3 passes, 4 lanes), with a password of 300 bytes of UTF-8.
TEST_F(Sealed, DefaultCostAndALongNonAsciiPassword) {
    std::string password;
    while (password.size() < 300) password += "pässwörd ✓ ";
    make_setup(KINDS[0], password, 1000, {});
    EXPECT_EQ(run_setup(password + "\n", setup).status, 0);
    EXPECT_EQ(e2e::read_file(dir / "work/m0.bin").size(), 1000u);
}

// Backspace takes back the character before it (here a two-byte one), unlike the first
// format's prompt, where it is part of the password.
TEST_F(Sealed, BackspaceEditsThePassword) {
    make_setup(KINDS[0], "secret");
    EXPECT_EQ(run_setup("sec\xc3\xa4\bret\n", setup).status, 0);
    EXPECT_TRUE(e2e::exists(dir / "work/m0.bin"));
    unlink((dir / "work/m0.bin").c_str());
    unlink((dir / "work/m1.bin").c_str());
    EXPECT_EQ(run_setup("secx\x7fret\n", setup).status, 0);
}

TEST_F(Sealed, WrongPasswordLeavesNothing) {
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        make_setup(kind, "secret");
        for (const char* wrong : {"Secret\n", "secre\n", "\n", ""}) {
            e2e::RunResult r = run_setup(wrong, setup);
            expect_refused(kind, r, WRONG, std::string(kind.stub) + " with " + wrong);
            EXPECT_EQ(r.out, std::string(kind.banner) + PROMPT + WRONG + "\nCan't find ./setup" +
                                 kind.extension + " to extract");
        }
    }
}

// Every byte of a small payload changed in turn (under Wine, every 61st, for time).
TEST_F(Sealed, AnyChangedByteLeavesNothing) {
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        make_setup(kind, "secret", 200, e2e::CHEAP_DERIVATION, 1);
        const size_t step = e2e::windows_stubs() ? 61 : 1;
        for (size_t at = (size_t)kind.offset + SEALED_MAGIC_SIZE; at < setup.size(); at += step) {
            std::string bad = setup;
            bad[at] = (char)(bad[at] ^ (1 << (at % 8)));
            e2e::RunResult r = run_setup("secret\n", bad);
            size_t in_header = at - (size_t)kind.offset;
            std::string line = in_header < (size_t)SEALED_VERSION_AT + 8 ? "\nThis self-extractor cannot read the payload's version"
                               : in_header < (size_t)SEALED_TAG_AT        ? DAMAGED
                               : in_header < (size_t)SEALED_HEADER_SIZE   ? WRONG
                                                                          : DAMAGED;
            expect_refused(kind, r, line, std::string(kind.stub) + ", byte " + std::to_string(at));
            if (HasFailure()) return;
        }
    }
}

// A payload of four 64 KiB chunks: cut, chunks swapped, one spliced from another
// self-extractor made with the same password.
TEST_F(Sealed, CutSwappedOrSplicedChunksLeaveNothing) {
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        make_setup(kind, "secret", 100000);
        std::string other_setup = setup;
        make_setup(kind, "secret", 100001);
        const size_t body = (size_t)kind.offset + SEALED_HEADER_SIZE, whole = SEALED_DEFAULT_CHUNK_SIZE + SEALED_TAG_SIZE;
        ASSERT_GT(setup.size(), body + 3 * whole);
        std::string swapped = setup;
        swapped.replace(body, whole, setup.substr(body + whole, whole));
        swapped.replace(body + whole, whole, setup.substr(body, whole));
        std::string spliced = setup;
        spliced.replace(body + whole, whole, other_setup.substr(body + whole, whole));
        struct Case {
            std::string name, bytes;
        } cases[] = {
            {"cut inside the header", setup.substr(0, body - 100)},
            {"cut after the header", setup.substr(0, body)},
            {"cut at a chunk's end", setup.substr(0, body + 2 * whole)},
            {"cut inside a tag", setup.substr(0, body + 2 * whole - 5)},
            {"last byte gone", setup.substr(0, setup.size() - 1)},
            {"chunks swapped", swapped},
            {"chunk spliced", spliced},
        };
        for (const Case& c : cases) {
            e2e::RunResult r = run_setup("secret\n", c.bytes);
            std::string line = c.name == "cut inside the header" ? "\nCan't read header in file ./setup.exe" : DAMAGED;
            expect_refused(kind, r, line, std::string(kind.stub) + ", " + c.name);
        }
    }
}

// The header's fields and checksum made over as a hostile file would: a derivation of
// 4 GiB is refused before any memory is taken.
TEST_F(Sealed, HeaderAskingForTooMuchIsRefused) {
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        make_setup(kind, "secret");
        e2e::write_file(dir / "setup", setup);
        e2e::RunResult fix = e2e::run(
            "/usr/bin/python3",
            {"-c",
             "import hashlib, struct, sys\n"
             "path, at = sys.argv[1], int(sys.argv[2])\n"
             "b = bytearray(open(path, 'rb').read())\n"
             "b[at + 24:at + 28] = struct.pack('<I', 4 * 1024 * 1024)\n"
             "b[at + 448:at + 480] = hashlib.blake2b(bytes(b[at:at + 448]), digest_size=32).digest()\n"
             "open(path, 'wb').write(b)\n",
             dir / "setup", std::to_string(kind.offset)});
        ASSERT_EQ(fix.status, 0) << fix.err;
        e2e::RunResult r = run_setup("secret\n", e2e::read_file(dir / "setup"));
        expect_refused(kind, r, "\nThe payload asks for more than this self-extractor allows", kind.stub);
    }
}

TEST_F(Sealed, MemoryThatCannotBeHadIsSaidSo) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "an address space limit of Linux (ulimit -v)";
    if (e2e::emulated_stubs()) GTEST_SKIP() << "an address space limit would hold the emulator, not the stub";
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        make_setup(kind, "secret", 1000, {"--kdf-memory", "256", "--kdf-passes", "1"});
        address_space_limit = 128L << 20;
        e2e::RunResult r = run_setup("secret\n", setup);
        address_space_limit = -1;
        expect_refused(kind, r, "\nCan't get 256 MiB of memory for the key derivation", kind.stub);
    }
}

}  // namespace
