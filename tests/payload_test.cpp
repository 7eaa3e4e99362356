// decrypt_payload against payloads made by sfxpack and, once, by an independent
// Twofish (nettle). The temporary archive must hold exactly the plain bytes.
#include <nettle/twofish.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_format.h"
#include "support/e2e.h"

namespace {

constexpr long OFFSET = 73728;  // the encrypted zip stub's

class PayloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Key waits read standard input; make them end at once.
        ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
        // A stand-in of the encrypted zip stub's size, ended by its marker.
        const std::string marker = "[cryptsfx stub zipsfx-crypt]";
        e2e::write_file(dir / "stub", std::string(OFFSET - marker.size(), 'S') + marker);
    }

    std::string random_text(size_t n, unsigned seed = 1) {
        std::mt19937 rng(seed);
        std::string s(n, '\0');
        for (auto& c : s) c = (char)(rng() & 0xFF);
        return s;
    }

    // Packs plain with password into "own" and returns its path.
    std::string make_payload(const std::string& plain, const std::string& password) {
        e2e::write_file(dir / "plain", plain);
        std::string own = dir / "own";
        std::vector<std::string> args = {"--force", "--password-stdin", dir / "stub", dir / "plain", own};
        e2e::RunOptions options;
        options.input = password + "\n";
        e2e::RunResult r = e2e::run(e2e::sfxpack(), args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return own;
    }

    // Runs decrypt_payload, returning its result and what it printed.
    int decrypt(const std::string& own, const std::string& password, std::string* printed) {
        ::testing::internal::CaptureStdout();
        char name[NAME_BUFFER_SIZE];
        snprintf(name, sizeof name, "%s", archive().c_str());
        int result = decrypt_payload(own.c_str(), name, password.c_str(), OFFSET);
        fflush(stdout);
        *printed = ::testing::internal::GetCapturedStdout();
        return result;
    }

    // decrypt with "secret" while no file may grow beyond limit bytes (writes past it fail,
    // as on a full disk).
    int decrypt_with_size_limit(const std::string& own, long limit, std::string* printed) {
        struct rlimit saved;
        if (getrlimit(RLIMIT_FSIZE, &saved) != 0) abort();
        struct rlimit limited = {(rlim_t)limit, saved.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &limited) != 0) abort();
        sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
        int result = decrypt(own, "secret", printed);
        signal(SIGXFSZ, handler);
        if (setrlimit(RLIMIT_FSIZE, &saved) != 0) abort();
        return result;
    }

    std::string archive() const { return dir / "setup.zip"; }

    e2e::ScratchDir dir;
};

std::string dots(int n) { return "\n" + std::string((size_t)n, '.'); }

// The dots for the first `blocks` blocks of a payload: before each block (never the
// last), one whenever more than 2.5% of the plain size has been read since the last.
int dots_before(int plain_size, long blocks) {
    const unsigned threshold = (unsigned)(plain_size * 0.025);
    unsigned counter = 0;
    int dots = 0;
    for (long i = 0; i < blocks; i++) {
        counter += 16;
        if (counter > threshold) {
            dots++;
            counter = 0;
        }
    }
    return dots;
}

long blocks_of(long plain_size) { return (plain_size + 15) / 16; }

constexpr long CHUNK = 128 * 1024;  // the body moves in chunks of this size
constexpr long PIECE = 16 * 1024;   // which two threads share in pieces of this size

struct SizeCase {
    int plain_size;
    int dots;
};

TEST_F(PayloadTest, DecryptsEveryPlainSizeExactlyWithItsDots) {
    // Dots come before each block but the last, whenever more than 2.5% was read since
    // the previous one.
    const SizeCase cases[] = {{0, 0},  {1, 0},   {15, 0},  {16, 0},    {17, 1},
                              {32, 1}, {100, 6}, {4096, 36}, {100000, 39}};
    for (const SizeCase& c : cases) {
        std::string plain = random_text((size_t)c.plain_size, (unsigned)c.plain_size);
        std::string own = make_payload(plain, "secret");
        std::string printed;
        EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_OK) << c.plain_size;
        EXPECT_EQ(printed, dots(c.dots)) << c.plain_size;
        EXPECT_EQ(e2e::read_file(archive()), plain) << c.plain_size;
    }
}

TEST_F(PayloadTest, EveryUsablePasswordLengthWorks) {
    std::string plain = random_text(1000);
    for (const char* password : {"12345", "12345678", "123456789", "123456789012", "1234567890123",
                                 "1234567890123456", "a\bcdefg", "\xe4\xf6\xfc\xdf\xe9"}) {
        std::string own = make_payload(plain, password);
        std::string printed;
        EXPECT_EQ(decrypt(own, password, &printed), PAYLOAD_OK) << password;
        EXPECT_EQ(e2e::read_file(archive()), plain) << password;
    }
}

TEST_F(PayloadTest, WrongPasswordDeletesALeftoverArchive) {
    std::string own = make_payload("data", "right password");
    e2e::write_file(archive(), "left over from an earlier run");
    std::string printed;
    EXPECT_EQ(decrypt(own, "wrong password", &printed), PAYLOAD_WRONG_PASSWORD);
    EXPECT_EQ(printed, "\nPassword is incorrect");
    EXPECT_FALSE(e2e::exists(archive()));
}

TEST_F(PayloadTest, PasswordsThatMakeNoKey) {
    std::string own = make_payload("data", "right password");
    for (const char* password : {"", "1234", "12345678901234567"}) {
        e2e::write_file(archive(), "left over from an earlier run");
        std::string printed;
        EXPECT_EQ(decrypt(own, password, &printed), PAYLOAD_CIPHER_ERROR) << password;
        EXPECT_EQ(printed, "\nCan't generate decription key for this password");
        EXPECT_FALSE(e2e::exists(archive()));
    }
}

TEST_F(PayloadTest, MissingOwnFile) {
    std::string printed;
    EXPECT_EQ(decrypt(dir / "absent", "secret", &printed), PAYLOAD_FILE_ERROR);
    EXPECT_EQ(printed, "\nCan't read file " + (dir / "absent"));
}

struct CutCase {
    const char* name;
    long keep;  // bytes of the payload kept after the stub
    int result;
    const char* message;
    bool archive_left;
};

TEST_F(PayloadTest, DamagedFiles) {
    // 100 plain bytes: header, then 7 blocks (112 bytes).
    const CutCase cases[] = {
        {"inside the header", 300, PAYLOAD_FILE_ERROR, "\nCan't read header in file ", false},
        {"no payload at all", 0, PAYLOAD_FILE_ERROR, "\nCan't read header in file ", false},
        {"inside the last block", 512 + 100, PAYLOAD_CIPHER_ERROR, "\nCan't decrypt block", true},
        {"on a block boundary", 512 + 64, PAYLOAD_CIPHER_ERROR, "\nCan't decrypt block", true},
        {"before the body", 512, PAYLOAD_CIPHER_ERROR, "\nCan't decrypt block", true},
    };
    for (const CutCase& c : cases) {
        std::string own = make_payload(random_text(100), "secret");
        std::string bytes = e2e::read_file(own);
        e2e::write_file(own, bytes.substr(0, (size_t)(OFFSET + c.keep)));
        e2e::write_file(archive(), "left over");
        std::string printed;
        EXPECT_EQ(decrypt(own, "secret", &printed), c.result) << c.name;
        std::string expected = c.message;
        if (c.result == PAYLOAD_FILE_ERROR) expected += own;
        EXPECT_NE(printed.find(expected), std::string::npos) << c.name << ": " << printed;
        EXPECT_EQ(e2e::exists(archive()), c.archive_left) << c.name;
        if (c.archive_left) {
            // Only whole blocks that were read reach the archive, never unread bytes.
            std::string plain = random_text(100);
            std::string left = e2e::read_file(archive());
            EXPECT_EQ(left, plain.substr(0, left.size())) << c.name;
            EXPECT_EQ(left.size() % 16, 0u) << c.name;
        }
    }
}

TEST_F(PayloadTest, BytesAfterTheBodyAreIgnored) {
    std::string plain = random_text(40);
    std::string own = make_payload(plain, "secret");
    e2e::write_file(own, e2e::read_file(own) + "trailing bytes that are not part of it");
    std::string printed;
    EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_OK);
    EXPECT_EQ(e2e::read_file(archive()), plain);
}

TEST_F(PayloadTest, TemporaryArchiveThatCannotBeCreated) {
    // Neither beside the stub (a folder stands at the name) nor in a private folder of
    // a temporary folder that does not exist.
    std::string own = make_payload("data", "secret");
    ASSERT_EQ(mkdir(archive().c_str(), 0755), 0);
    const char* tmpdir = getenv("TMPDIR");
    std::string saved = tmpdir ? tmpdir : "";
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    std::string printed;
    EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_FILE_ERROR);
    EXPECT_EQ(printed, "\nCan't create " + archive() + " for writing");
    if (tmpdir)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    rmdir(archive().c_str());
}

TEST_F(PayloadTest, SizesAroundChunkAndPieceEdges) {
    for (long size : {PIECE - 1, PIECE, PIECE + 1, CHUNK - 16, CHUNK - 1, CHUNK, CHUNK + 1,
                      CHUNK + 16, CHUNK + 17, 2 * CHUNK, 3 * CHUNK - 5, 3 * CHUNK + PIECE + 3}) {
        std::string plain = random_text((size_t)size, (unsigned)size);
        std::string own = make_payload(plain, "secret");
        std::string printed;
        EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_OK) << size;
        EXPECT_EQ(printed, dots(dots_before((int)size, blocks_of(size) - 1))) << size;
        EXPECT_TRUE(e2e::read_file(archive()) == plain) << size;
    }
}

struct BodyCut {
    const char* name;
    long body;  // bytes of the body kept
};

TEST_F(PayloadTest, BodyEndingEarlyInAnyChunk) {
    // Whole blocks read before the end are decrypted, written and dotted; then the
    // block that cannot be read whole fails.
    const long plain_size = 3 * CHUNK + 100;
    const BodyCut cuts[] = {
        {"at the first chunk's end", CHUNK},
        {"inside the first chunk", CHUNK - 5},
        {"one block into a chunk", CHUNK + 16},
        {"inside a piece of the second chunk", CHUNK + PIECE + 7},
        {"inside the last block", 3 * CHUNK + 99},
        {"before the last block", 3 * CHUNK + 96},
    };
    std::string plain = random_text((size_t)plain_size, 3);
    std::string packed = e2e::read_file(make_payload(plain, "secret"));
    for (const BodyCut& c : cuts) {
        std::string own = dir / "cut";
        e2e::write_file(own, packed.substr(0, (size_t)(OFFSET + PAYLOAD_HEADER_SIZE + c.body)));
        std::string printed;
        EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_CIPHER_ERROR) << c.name;
        long whole = c.body / 16;
        EXPECT_EQ(printed, dots(dots_before((int)plain_size, whole)) + "\nCan't decrypt block")
            << c.name;
        EXPECT_TRUE(e2e::read_file(archive()) == plain.substr(0, (size_t)(16 * whole))) << c.name;
    }
}

// A write that fails part way (the file size limit stands in for a full disk) is reported
// at the first block not written whole, after that block's dot; the archive goes.
TEST_F(PayloadTest, ShortWriteInsideAChunk) {
    const long plain_size = 3 * CHUNK + 100;
    std::string plain = random_text((size_t)plain_size, 5);
    std::string own = make_payload(plain, "secret");
    for (long limit : {CHUNK, CHUNK + 1000, 2 * CHUNK + PIECE + 8, 3 * CHUNK + 96 - 16}) {
        e2e::write_file(archive(), "left over");
        std::string printed;
        EXPECT_EQ(decrypt_with_size_limit(own, limit, &printed), PAYLOAD_FILE_ERROR) << limit;
        EXPECT_EQ(printed, dots(dots_before((int)plain_size, limit / 16 + 1)) + "\nCan't write data to " +
                               archive())
            << limit;
        EXPECT_FALSE(e2e::exists(archive())) << limit;
    }
}

// Of the last block only the plain size's remainder is written, and that write counts
// like the others: a limit that cuts into the last block, or that leaves no room for it
// at all, is a failed write without a dot for the last block, and the archive goes.
TEST_F(PayloadTest, ShortLastWrite) {
    const long plain_size = CHUNK + 100;
    std::string plain = random_text((size_t)plain_size, 6);
    std::string own = make_payload(plain, "secret");
    for (long limit : {plain_size - 2, plain_size - 4}) {
        e2e::write_file(archive(), "left over");
        std::string printed;
        EXPECT_EQ(decrypt_with_size_limit(own, limit, &printed), PAYLOAD_FILE_ERROR) << limit;
        EXPECT_EQ(printed, dots(dots_before((int)plain_size, blocks_of(plain_size) - 1)) +
                               "\nCan't write data to " + archive())
            << limit;
        EXPECT_FALSE(e2e::exists(archive())) << limit;
    }
}

// A payload encrypted by nettle's Twofish must decrypt with ours, so the two directions
// of our cipher cannot share one mistake unnoticed.
TEST_F(PayloadTest, PayloadMadeByAnIndependentCipher) {
    for (const std::string password : {"abcdefgh", "abcdefghijk", "abcdefghijklmnop"}) {
        std::string plain = random_text(333, 7);
        uint8_t key[32] = {0};
        memcpy(key, password.data(), password.size());
        size_t key_size = password.size() <= 8 ? 16 : password.size() <= 12 ? 24 : 32;
        twofish_ctx ctx;
        twofish_set_key(&ctx, key_size, key);

        uint8_t header[512];
        memset(header, 0x5A, sizeof header);
        memcpy(header, payload_signature, sizeof payload_signature);
        uint32_t size = (uint32_t)plain.size();
        memcpy(header + 36, &size, 4);  // little-endian on this machine
        uint8_t chain[16] = {0};
        for (int b = 0; b < 4; b++) {
            for (int i = 0; i < 16; i++) header[16 * b + i] ^= chain[i];
            twofish_encrypt(&ctx, 16, header + 16 * b, header + 16 * b);
            memcpy(chain, header + 16 * b, 16);
        }
        std::string body = plain + std::string((16 - plain.size() % 16) % 16, 'p');
        std::vector<uint8_t> encrypted(body.size());
        twofish_encrypt(&ctx, body.size(), encrypted.data(), reinterpret_cast<const uint8_t*>(body.data()));

        std::string own = dir / "own";
        e2e::write_file(own, std::string(OFFSET, 'S') + std::string((char*)header, sizeof header) +
                                 std::string(encrypted.begin(), encrypted.end()));
        std::string printed;
        EXPECT_EQ(decrypt(own, password, &printed), PAYLOAD_OK) << password;
        EXPECT_EQ(e2e::read_file(archive()), plain) << password;
    }
}

}  // namespace
