// Signed for Windows: each kind of Windows self-extractor, signed with osslsigncode under
// a code-signing certificate made for this test alone, still verifies, runs under Wine
// and passes sfxpack --list and --test. Signing puts a certificate table after the
// payload, and the PE header's security directory points at it; neither the stubs nor
// sfxpack's reader may take it for part of the archive.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

// Packing, listing, testing and running must all use this same password; each sends it as one line
// on standard input.
const char PASSWORD[] = "signed-secret";

// `stub` does three jobs: it picks the stub to pack with, names the output files and run folder,
// and is the name `--list` must report.
struct Kind {
    const char* option;
    const char* stub;
    bool encrypted;
};

const Kind KINDS[] = {
    {"--zip", "zipsfx", false},
    {"--zip-crypt", "zipsfx-crypt", true},
    {"--cab-crypt", "cabsfx-crypt", true},
};

// Little-endian read: bytes 0b 02 00 00 give 0x20b. Bytes past the end count as zero, so a short
// file yields a small value and no out-of-range access. The cast through `uint8_t` keeps bytes
// from 0x80 up from sign-extending into the higher ones.
uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < b.size(); i++) v |= (uint32_t)(uint8_t)b[at + i] << (8 * i);
    return v;
}

// The PE security directory (data directory 4): file offset and size of the
// certificate table, {0, 0} when unsigned.
std::pair<uint32_t, uint32_t> certificate_table(const std::string& b) {
    // The field at 0x3c holds the offset of the PE signature; 4 signature bytes and the 20-byte
    // COFF header come before the optional header. A value of 0x80 gives 0x98.
    size_t optional = le32(b, 0x3c) + 24;
    bool pe32_plus = (le32(b, optional) & 0xFFFF) == 0x20b;
    // The data directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one, 8
    // bytes each. With the optional header at 152, entry 4 lies at 280 or 296.
    size_t security = optional + (pe32_plus ? 112 : 96) + 4 * 8;
    return {le32(b, security), le32(b, security + 4)};
}

class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::windows_stubs()) GTEST_SKIP() << "signs the Windows stubs, which run under Wine (SFX_STUB_DIR unset)";
        mkdir((dir / "payload").c_str(), 0755);
        mkdir((dir / "payload/sub").c_str(), 0755);
        e2e::write_file(dir / "payload/hello.txt", "signed and still whole\n");
        // In a cabinet, whose blocks hold at most 32768 uncompressed bytes, this file needs three.
        e2e::write_file(dir / "payload/sub/data.bin", std::string(70000, 'z'));
        // A throwaway self-signed code-signing certificate, which verify then trusts.
        e2e::RunResult r = e2e::run("/usr/bin/openssl",
                                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "key.pem",
                                     "-out", dir / "cert.pem", "-days", "2", "-subj", "/CN=cryptsfx test signer",
                                     "-addext", "extendedKeyUsage=codeSigning"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // `args` is a copy, so the added option stays out of the caller's list. The password is
    // supplied for plain kinds too, but without the option that asks for it.
    e2e::RunResult sfxpack(std::vector<std::string> args, const Kind& kind) {
        if (kind.encrypted) args.insert(args.begin(), "--password-stdin");
        e2e::RunOptions options;
        options.input = std::string(PASSWORD) + "\n";
        return e2e::run(e2e::sfxpack(), args, options);
    }

    e2e::ScratchDir dir;
};

TEST_F(Signing, SignedSelfExtractorsVerifyRunAndTest) {
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind.stub);
        const std::string unsigned_exe = dir / (std::string(kind.stub) + ".exe");
        const std::string signed_exe = dir / (std::string(kind.stub) + "-signed.exe");
        e2e::RunResult r = sfxpack({"-q", "--windows", "--stub", e2e::stub(kind.stub), kind.option, "-o", unsigned_exe,
                                    dir / "payload"},
                                   kind);
        // A failed ASSERT leaves the whole test, so the remaining kinds are not tried; a failed
        // EXPECT lets the loop go on.
        ASSERT_EQ(r.status, 0) << r.err;

        r = e2e::run("/usr/bin/osslsigncode", {"sign", "-certs", dir / "cert.pem", "-key", dir / "key.pem", "-n",
                                               "cryptsfx setup", "-in", unsigned_exe, "-out", signed_exe});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string before = e2e::read_file(unsigned_exe), after = e2e::read_file(signed_exe);
        auto [table, table_size] = certificate_table(after);
        EXPECT_EQ(certificate_table(before).second, 0u);
        // Not an equality, because the table starts on an 8-byte boundary: an unsigned file of
        // 100001 bytes would have it at 100008.
        EXPECT_GE(table, before.size()) << "the certificate table follows the payload";
        EXPECT_EQ(table + table_size, after.size());
        r = e2e::run("/usr/bin/osslsigncode", {"verify", "-CAfile", dir / "cert.pem", "-in", signed_exe});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Succeeded"), std::string::npos) << r.out;

        r = sfxpack({"--list", signed_exe}, kind);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(kind.stub) + " self-extractor for Windows"), std::string::npos) << r.out;
        for (const char* name : {"hello.txt", "data.bin"}) EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
        r = sfxpack({"--test", signed_exe}, kind);
        EXPECT_EQ(r.status, 0) << r.out << r.err;

        // A folder of its own for each kind, apart from the source `payload`, so the files
        // compared below can only come from this run's extraction.
        const std::string run_dir = dir / (std::string("run-") + kind.stub);
        mkdir(run_dir.c_str(), 0755);
        e2e::write_file(run_dir + "/setup.exe", after);
        chmod((run_dir + "/setup.exe").c_str(), 0755);
        e2e::RunOptions options;
        options.cwd = run_dir;
        options.argv0 = "./setup.exe";
        options.input = std::string(PASSWORD) + "\n";
        r = e2e::run(run_dir + "/setup.exe", {}, options);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(e2e::read_file(run_dir + "/payload/hello.txt"), "signed and still whole\n");
        EXPECT_EQ(e2e::read_file(run_dir + "/payload/sub/data.bin"), std::string(70000, 'z'));
    }
}

}  // namespace
