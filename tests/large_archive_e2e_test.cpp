// Archives and members past 2 and 4 GiB, made cheaply: the big members are zeros, kept
// as holes in sparse files, and what comes out is checked by size and CRC-32 rather
// than against a copy. The stubs run as everywhere else (also under Wine).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

constexpr char PASSWORD[] = "large secret";
constexpr uint64_t GiB = (uint64_t)1 << 30;
constexpr uint32_t MARK_32 = 0xFFFFFFFF;

// CRC-32 of count zero bytes, by doubling: no pass over gigabytes.
uint32_t zeros_crc(uint64_t count) {
    static const std::vector<char> zeros(1 << 20);
    uLong crc = 0, power = crc32(0, (const Bytef*)zeros.data(), (uInt)zeros.size());
    uint64_t power_length = zeros.size();
    uint64_t rest = count % zeros.size();
    for (uint64_t blocks = count / zeros.size(); blocks; blocks >>= 1) {
        if (blocks & 1) crc = crc32_combine(crc, power, (z_off_t)power_length);
        power = crc32_combine(power, power, (z_off_t)power_length);
        power_length *= 2;
    }
    return (uint32_t)crc32(crc, (const Bytef*)zeros.data(), (uInt)rest);
}

struct FileCheck {
    uint64_t size = 0;
    uint32_t crc = 0;
    bool exists = false;
};

FileCheck check_file(const std::string& path) {
    FileCheck c;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return c;
    c.exists = true;
    std::vector<unsigned char> buffer(1 << 22);
    uLong crc = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        crc = crc32(crc, buffer.data(), (uInt)n);
        c.size += (uint64_t)n;
    }
    close(fd);
    c.crc = (uint32_t)crc;
    return c;
}

void put(std::string& s, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) s += (char)(value >> (8 * i) & 0xFF);
}

// A stored member of the hand-made archives: either bytes, or that many zeros left as a
// hole in the file.
struct Member {
    std::string name;
    std::string bytes;
    uint64_t zeros = 0;
    uint64_t size() const { return zeros ? zeros : bytes.size(); }
    uint32_t crc() const {
        return zeros ? zeros_crc(zeros) : (uint32_t)crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
    }
};

// The zip64 extra field for the values that do not fit 32 bits, in the order the
// format gives them; empty when all fit.
std::string zip64_extra(uint64_t size, uint64_t offset, bool with_offset) {
    std::string values;
    if (size >= MARK_32) put(values, size, 8), put(values, size, 8);
    if (with_offset && offset >= MARK_32) put(values, offset, 8);
    if (values.empty()) return values;
    std::string extra;
    put(extra, 1, 2);
    put(extra, values.size(), 2);
    return extra + values;
}

uint32_t fit(uint64_t value) { return value >= MARK_32 ? MARK_32 : (uint32_t)value; }

// Writes a stored archive of the members, with zip64 records where values need them,
// as a sparse file; returns its size.
uint64_t write_archive(const std::string& path, const std::vector<Member>& members) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0) << path;
    uint64_t at = 0;
    std::string central;
    auto write_at = [&](const std::string& bytes) {
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), (off_t)at), (ssize_t)bytes.size());
        at += bytes.size();
    };
    for (const Member& m : members) {
        const uint64_t offset = at, size = m.size();
        const uint32_t crc = m.crc();
        auto fixed = [&](std::string& h, const std::string& extra) {
            put(h, 45, 2);  // version needed
            put(h, 0, 2);   // flags
            put(h, 0, 2);   // stored
            put(h, 0x6DBD, 2), put(h, 0x52EE, 2);
            put(h, crc, 4);
            put(h, fit(size), 4), put(h, fit(size), 4);
            put(h, m.name.size(), 2), put(h, extra.size(), 2);
        };
        std::string local = "PK\3\4", extra = zip64_extra(size, offset, false);
        fixed(local, extra);
        write_at(local + m.name + extra + m.bytes);
        at += m.zeros;
        std::string entry = "PK\1\2", central_extra = zip64_extra(size, offset, true);
        put(entry, 0x0300 | 45, 2);  // made on Unix
        fixed(entry, central_extra);
        put(entry, 0, 2), put(entry, 0, 2), put(entry, 0, 2);
        put(entry, (uint64_t)0100644 << 16, 4);
        put(entry, fit(offset), 4);
        central += entry + m.name + central_extra;
    }
    const uint64_t directory = at, count = members.size();
    write_at(central);
    std::string tail;
    if (directory + central.size() >= MARK_32) {
        const uint64_t end64 = at;
        tail += "PK\6\6";
        put(tail, 44, 8), put(tail, 45, 2), put(tail, 45, 2), put(tail, 0, 4), put(tail, 0, 4);
        put(tail, count, 8), put(tail, count, 8), put(tail, central.size(), 8), put(tail, directory, 8);
        tail += "PK\6\7";
        put(tail, 0, 4), put(tail, end64, 8), put(tail, 1, 4);
    }
    tail += "PK\5\6";
    put(tail, 0, 4), put(tail, count, 2), put(tail, count, 2);
    put(tail, fit(central.size()), 4), put(tail, fit(directory), 4), put(tail, 0, 2);
    write_at(tail);
    close(fd);
    return at;
}

struct Extraction {
    e2e::RunResult run;
    std::string out;
};

// Packs archive onto the stub and runs it in dir/out with the password on standard
// input.
Extraction extract(const e2e::ScratchDir& dir, const std::string& stub, const std::string& archive,
                   const std::vector<std::string>& pack_options = e2e::CHEAP_DERIVATION) {
    Extraction x;
    x.out = dir / "out";
    mkdir(x.out.c_str(), 0755);
    const std::string program = dir / "setup";
    e2e::pack(stub, archive, program, PASSWORD, pack_options);
    e2e::RunOptions options;
    options.cwd = x.out;
    options.env = {"TZ=UTC"};
    if (stub != "zipsfx") options.input = std::string(PASSWORD) + "\n";
    x.run = e2e::run(program, {}, options);
    unlink(program.c_str());
    return x;
}

void expect_zeros(const std::string& path, uint64_t size) {
    FileCheck c = check_file(path);
    ASSERT_TRUE(c.exists) << path;
    EXPECT_EQ(c.size, size) << path;
    EXPECT_EQ(c.crc, zeros_crc(size)) << path;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A real archive of one 3.6 GB member, without zip64 records: its sizes fill the 32-bit
// fields past 2 GiB. Its local header defers the sizes to a data descriptor, so the
// size printed is the local header's 0.
TEST(LargeArchives, MemberBetween2And4GiBWithoutZip64) {
    const std::string fixtures = e2e::fixtures_dir();
    if (fixtures.empty()) GTEST_SKIP() << "the shared fixtures folder ../shared/fixtures is missing";
    e2e::ScratchDir dir;
    Extraction x = extract(dir, "zipsfx", fixtures + "/zip/dotnet/StrangeZipFiles-fileLengthGreaterIntLessUInt.zip");
    EXPECT_EQ(x.run.status, 0) << x.run.out;
    EXPECT_TRUE(ends_with(x.run.out, "\nUnzipped file large.bin of size 0")) << x.run.out;
    FileCheck c = check_file(x.out + "/large.bin");
    EXPECT_EQ(c.size, 3600000000u);
    EXPECT_EQ(c.crc, 0xB95791E9u);  // as Python's zipfile reads it
}

// A member past 4 GiB, so that its local header, central entry and the central
// directory's place all need zip64 records; a small member behind it begins past 4 GiB.
TEST(LargeArchives, CentralDirectoryPast4GiB) {
    e2e::ScratchDir dir;
    const uint64_t big = 4 * GiB + 12345;
    const std::string archive = dir / "big.zip";
    write_archive(archive, {{"zeros.bin", "", big}, {"tail.txt", "the end\n"}});
    Extraction x = extract(dir, "zipsfx", archive);
    unlink(archive.c_str());
    EXPECT_EQ(x.run.status, 0) << x.run.out;
    EXPECT_TRUE(ends_with(x.run.out, "\nUnzipped file zeros.bin of size " + std::to_string(big) +
                                         "\nUnzipped file tail.txt of size 8"))
        << x.run.out;
    expect_zeros(x.out + "/zeros.bin", big);
    EXPECT_EQ(e2e::read_file(x.out + "/tail.txt"), "the end\n");
}

// sfxpack --zip of a 5 GiB file writes zip64 records for it alone, and the stub takes
// them.
TEST(LargeArchives, PackedMemberOf5GiB) {
    e2e::ScratchDir dir;
    const std::string tree = dir / "tree";
    mkdir(tree.c_str(), 0755);
    const uint64_t big = 5 * GiB;
    int fd = open((tree + "/zeros.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)big), 0);
    close(fd);
    e2e::write_file(tree + "/small.txt", "small\n");
    const std::string program = dir / "setup";
    std::vector<std::string> args = {"--zip", "-q", "--stub", e2e::stub("zipsfx")};
    if (e2e::windows_stubs()) args.push_back("--windows");
    args.insert(args.end(), {"-o", program, tree + "/."});
    e2e::RunResult packed = e2e::run(e2e::sfxpack(), args);
    ASSERT_EQ(packed.status, 0) << packed.err;
    unlink((tree + "/zeros.bin").c_str());
    const std::string out = dir / "out";
    mkdir(out.c_str(), 0755);
    e2e::RunOptions options;
    options.cwd = out;
    e2e::RunResult r = e2e::run(program, {}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nUnzipped file zeros.bin of size " + std::to_string(big)), std::string::npos)
        << r.out;
    expect_zeros(out + "/zeros.bin", big);
    EXPECT_EQ(e2e::read_file(out + "/small.txt"), "small\n");
}

// The first payload format states the archive's size in 32 bits: an archive of 4 GiB - 1
// bytes, the most it can state, comes out whole. The sealed one states 64 bits: an
// archive past 4 GiB (its zip64 records written by the test) does too.
TEST(LargeArchives, EncryptedArchiveOfTheLargestSize) {
    const std::string name = "zeros.bin";
    const uint64_t overhead = 30 + 46 + 2 * name.size() + 22;
    struct Case {
        std::vector<std::string> options;
        uint64_t member;
    } cases[] = {{{"--legacy-payload"}, 4 * GiB - 1 - overhead}, {e2e::CHEAP_DERIVATION, 4 * GiB + 4096}};
    for (const Case& c : cases) {
        e2e::ScratchDir dir;
        const std::string archive = dir / "largest.zip";
        const uint64_t size = write_archive(archive, {{name, "", c.member}});
        if (c.member < 4 * GiB) {
            ASSERT_EQ(size, 4 * GiB - 1);
        } else {
            ASSERT_GT(size, 4 * GiB);
        }
        Extraction x = extract(dir, "zipsfx-crypt", archive, c.options);
        unlink(archive.c_str());
        EXPECT_EQ(x.run.status, 0) << x.run.out;
        EXPECT_TRUE(ends_with(x.run.out, "\nUnzipped file zeros.bin of size " + std::to_string(c.member))) << x.run.out;
        expect_zeros(x.out + "/" + name, c.member);
    }
}

}  // namespace
