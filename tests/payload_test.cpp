// decrypt_payload against payloads made by sfxpack and, once, by an independent
// Twofish (nettle). The temporary archive must hold exactly the plain bytes.
#include <nettle/twofish.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/filling_archive.h"
#include "platform/low_io.h"
#include "platform/private_files.h"
#include "platform/worker.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_body.h"
#include "sfxfront/payload_format.h"
#include "support/e2e.h"
#include "support/fclose_fault.h"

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
        // The first format (the sealed one: sealed_payload_test.cpp).
        std::vector<std::string> args = {"--force", "--password-stdin", "--legacy-payload", dir / "stub",
                                         dir / "plain", own};
        e2e::RunOptions options;
        options.input = password + "\n";
        e2e::RunResult r = e2e::run(e2e::sfxpack(), args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return own;
    }

    // Runs decrypt_payload, returning its result and what it printed. The archive it
    // made, if any, is read through the name it gave (made_) and then removed.
    int decrypt(const std::string& own, const std::string& password, std::string* printed) {
        ::testing::internal::CaptureStdout();
        char name[NAME_BUFFER_SIZE];
        snprintf(name, sizeof name, "%s", archive().c_str());
        fclose_fails_after = failing_fclose_;
        int result = decrypt_payload(own.c_str(), name, password.c_str(), OFFSET);
        fclose_fails_after = 0;
        fflush(stdout);
        *printed = ::testing::internal::GetCapturedStdout();
        made_name_ = name;
        made_ = is_private_file(name);
        nameless_ = made_ && !e2e::exists(name);
        content_ = made_ ? read_made(name) : "";
        remove_private_files();
        return result;
    }

    // As decrypt, with the cabinet stub's step: where it decrypts on a thread of its own
    // (ahead_), the archive is read meanwhile, as the extractor reads it, in reads that
    // wait for their bytes; then the step is ended. An archive it leaves is removed.
    int decrypt_ahead(const std::string& own, const std::string& password, std::string* printed) {
        ::testing::internal::CaptureStdout();
        char name[NAME_BUFFER_SIZE];
        snprintf(name, sizeof name, "%s", archive().c_str());
        fclose_fails_after = failing_fclose_;  // the thread's start publishes it
        int result = decrypt_payload_ahead(own.c_str(), name, password.c_str(), OFFSET);
        ahead_ = holds_a_worker();
        made_ = is_private_file(name);
        content_ = made_ && ahead_ ? read_while_written(name) : "";
        int late = end_payload_ahead();
        fclose_fails_after = 0;
        if (result == PAYLOAD_OK) result = late;
        if (made_ && !ahead_) content_ = read_made(name);
        fflush(stdout);
        *printed = ::testing::internal::GetCapturedStdout();
        remove_private_files();
        return result;
    }

    // Whether the step holds a worker, which it does from going ahead to its end
    // whether or not its thread is done: then one fewer than MAX_WORKERS is left.
    static bool holds_a_worker() {
        Worker* workers[MAX_WORKERS];
        int started = 0;
        for (Worker*& w : workers) started += (w = worker_start()) != nullptr;
        for (Worker* w : workers) worker_stop(w);
        return started == MAX_WORKERS - 1;
    }

    // Odd-sized reads, so they end inside chunks and blocks.
    static std::string read_while_written(const char* name) {
        std::string content;
        int fd = open_for_reading(name);
        if (fd < 0) return "(cannot be opened)";
        char buffer[7777];
        for (;;) {
            unsigned count = filling_readable(_lseek(fd, 0, SEEK_CUR), sizeof buffer);
            int n = _read(fd, buffer, count);
            if (n <= 0) break;
            content.append(buffer, (size_t)n);
        }
        _close(fd);
        return content;
    }

    static std::string read_made(const char* name) {
        std::string content;
        int fd = open_for_reading(name);
        if (fd < 0) return "(cannot be opened)";
        char buffer[65536];
        for (int n; (n = _read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, (size_t)n);
        _close(fd);
        return content;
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
    bool made_ = false;       // the last decrypt left an archive to extract
    std::string content_;     // its bytes
    std::string made_name_;   // the name it stands for
    bool nameless_ = false;   // made, and no file under that name
    int failing_fclose_ = 0;  // for decrypt: this fclose of the payload step fails
    bool ahead_ = false;      // the last decrypt_ahead went on on a thread of its own
};

bool has_two_processors() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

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

constexpr long CHUNK = 512 * 1024;  // the body moves in chunks of this size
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
        EXPECT_EQ(content_, plain) << c.plain_size;
        // Nobody can open, replace or be confused with an archive that has no name.
        EXPECT_TRUE(nameless_) << c.plain_size;
        EXPECT_EQ(made_name_, archive()) << c.plain_size;
    }
}

TEST_F(PayloadTest, EveryUsablePasswordLengthWorks) {
    std::string plain = random_text(1000);
    for (const char* password : {"12345", "12345678", "123456789", "123456789012", "1234567890123",
                                 "1234567890123456", "a\bcdefg", "\xe4\xf6\xfc\xdf\xe9"}) {
        std::string own = make_payload(plain, password);
        std::string printed;
        EXPECT_EQ(decrypt(own, password, &printed), PAYLOAD_OK) << password;
        EXPECT_EQ(content_, plain) << password;
    }
}

// A file already at the archive's name is somebody's: a wrong password neither
// deletes it nor takes it for the archive.
TEST_F(PayloadTest, WrongPasswordLeavesAFileAtTheNameAlone) {
    std::string own = make_payload("data", "right password");
    e2e::write_file(archive(), "somebody's file");
    std::string printed;
    EXPECT_EQ(decrypt(own, "wrong password", &printed), PAYLOAD_WRONG_PASSWORD);
    EXPECT_EQ(printed, "\nPassword is incorrect");
    EXPECT_FALSE(made_);
    EXPECT_EQ(e2e::read_file(archive()), "somebody's file");
}

TEST_F(PayloadTest, PasswordsThatMakeNoKey) {
    std::string own = make_payload("data", "right password");
    e2e::write_file(archive(), "somebody's file");
    for (const char* password : {"", "1234", "12345678901234567"}) {
        std::string printed;
        EXPECT_EQ(decrypt(own, password, &printed), PAYLOAD_CIPHER_ERROR) << password;
        EXPECT_EQ(printed, "\nCan't generate decription key for this password");
        EXPECT_FALSE(made_);
        EXPECT_EQ(e2e::read_file(archive()), "somebody's file");
    }
}

// Sets TMPDIR (null: unsets it) while the object lives, then puts back what was there.
class TmpdirAs {
public:
    explicit TmpdirAs(const char* value) {
        const char* was = getenv("TMPDIR");
        had_ = was != nullptr;
        if (had_) saved_ = was;
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~TmpdirAs() {
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_;
    std::string saved_;
};

// With the name taken, the archive is made in a private folder of the temporary
// folder ($TMPDIR, or /tmp when that is unset or empty) and named by that path; the
// file at the name stays as it was.
TEST_F(PayloadTest, TakenNameSendsTheArchiveToAPrivateFolder) {
    std::string plain = random_text(1000);
    std::string own = make_payload(plain, "secret");
    e2e::write_file(archive(), "somebody's file");
    const std::string chosen = dir / "tmp";
    ASSERT_EQ(mkdir(chosen.c_str(), 0700), 0);
    const struct {
        const char* what;
        const char* tmpdir;  // null: unset
        std::string folder;  // where the private folder goes
    } cases[] = {{"TMPDIR a folder", chosen.c_str(), chosen},
                 {"TMPDIR unset", nullptr, "/tmp"},
                 {"TMPDIR empty", "", "/tmp"}};
    for (const auto& c : cases) {
        std::string printed;
        {
            TmpdirAs tmpdir(c.tmpdir);
            EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_OK) << c.what << printed;
        }
        EXPECT_TRUE(made_) << c.what;
        EXPECT_EQ(content_, plain) << c.what;
        EXPECT_EQ(made_name_.rfind(c.folder + "/cryptsfx-", 0), 0u) << c.what << ": " << made_name_;
        EXPECT_EQ(made_name_.substr(made_name_.size() - 10), "/setup.zip") << c.what;
        EXPECT_EQ(e2e::read_file(archive()), "somebody's file") << c.what;
        EXPECT_FALSE(e2e::exists(made_name_.substr(0, made_name_.size() - 10)))
            << c.what << ": the private folder outlived the run";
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
};

TEST_F(PayloadTest, DamagedFiles) {
    // 100 plain bytes: header, then 7 blocks (112 bytes).
    const CutCase cases[] = {
        {"inside the header", 300, PAYLOAD_FILE_ERROR, "\nCan't read header in file "},
        {"no payload at all", 0, PAYLOAD_FILE_ERROR, "\nCan't read header in file "},
        {"inside the last block", 512 + 100, PAYLOAD_CIPHER_ERROR, "\nCan't decrypt block"},
        {"on a block boundary", 512 + 64, PAYLOAD_CIPHER_ERROR, "\nCan't decrypt block"},
        {"before the body", 512, PAYLOAD_CIPHER_ERROR, "\nCan't decrypt block"},
    };
    for (const CutCase& c : cases) {
        std::string own = make_payload(random_text(100), "secret");
        std::string bytes = e2e::read_file(own);
        e2e::write_file(own, bytes.substr(0, (size_t)(OFFSET + c.keep)));
        std::string printed;
        EXPECT_EQ(decrypt(own, "secret", &printed), c.result) << c.name;
        std::string expected = c.message;
        if (c.result == PAYLOAD_FILE_ERROR) expected += own;
        EXPECT_NE(printed.find(expected), std::string::npos) << c.name << ": " << printed;
        // A partial archive is never left to be extracted.
        EXPECT_FALSE(made_) << c.name;
    }
}

TEST_F(PayloadTest, BytesAfterTheBodyAreIgnored) {
    std::string plain = random_text(40);
    std::string own = make_payload(plain, "secret");
    e2e::write_file(own, e2e::read_file(own) + "trailing bytes that are not part of it");
    std::string printed;
    EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_OK);
    EXPECT_EQ(content_, plain);
}

TEST_F(PayloadTest, TemporaryArchiveThatCannotBeCreated) {
    // Neither beside the stub (a folder stands at the name) nor in a private folder of
    // a temporary folder that does not exist.
    std::string own = make_payload("data", "secret");
    ASSERT_EQ(mkdir(archive().c_str(), 0755), 0);
    TmpdirAs tmpdir((dir / "missing").c_str());
    std::string printed;
    EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_FILE_ERROR);
    EXPECT_EQ(printed, "\nCan't create " + archive() + " for writing");
    // The key was made before the archive failed: it is wiped all the same (0x5A would
    // say that open_payload stopped before making it).
    OpenPayload payload;
    memset(&payload.key, 0x5A, sizeof payload.key);
    char name[NAME_BUFFER_SIZE];
    snprintf(name, sizeof name, "%s", archive().c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(open_payload(own.c_str(), name, "secret", OFFSET, &payload), PAYLOAD_FILE_ERROR);
    ::testing::internal::GetCapturedStdout();
    const uint8_t* key = reinterpret_cast<const uint8_t*>(&payload.key);
    EXPECT_TRUE(std::all_of(key, key + sizeof payload.key, [](uint8_t b) { return b == 0; }))
        << "the key outlived the failure";
    rmdir(archive().c_str());
}

// A temporary folder whose private folder and archive path fill the name buffer exactly
// is used; one byte longer is refused cleanly. Under the sanitizer build an overflow of
// either check shows.
TEST_F(PayloadTest, PrivateFolderPathOfExactlyTheBufferLength) {
    std::string plain = random_text(100);
    std::string own = make_payload(plain, "secret");
    e2e::write_file(archive(), "somebody's file");  // sends the archive to the private folder
    const size_t private_part = strlen("/cryptsfx-XXXXXX/setup.zip");
    for (size_t extra : {0, 1}) {
        // A folder path of the length that makes the archive's path NAME_BUFFER_SIZE - 1
        // bytes long (with extra, one more), in components of up to 200 bytes.
        std::string base = dir / "t" + std::to_string(extra);
        size_t wanted = NAME_BUFFER_SIZE - 1 - private_part + extra;
        ASSERT_LT(base.size() + 2, wanted);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        while (base.size() < wanted) {
            size_t step = std::min<size_t>(200, wanted - base.size() - 1);
            if (wanted - base.size() - 1 - step == 1) step--;  // never leave room for "/" alone
            base += "/" + std::string(step, 'd');
            ASSERT_EQ(mkdir(base.c_str(), 0700), 0) << base.size();
        }
        ASSERT_EQ(base.size(), wanted);
        std::string printed;
        int result;
        {
            TmpdirAs tmpdir(base.c_str());
            result = decrypt(own, "secret", &printed);
        }
        if (extra == 0) {
            EXPECT_EQ(result, PAYLOAD_OK) << printed;
            EXPECT_EQ(content_, plain);
            EXPECT_EQ(made_name_.size(), (size_t)NAME_BUFFER_SIZE - 1) << made_name_;
        } else {
            EXPECT_EQ(result, PAYLOAD_FILE_ERROR);
            EXPECT_EQ(printed, "\nCan't create " + archive() + " for writing");
        }
        DIR* left = opendir(base.c_str());
        ASSERT_NE(left, nullptr);
        int entries = 0;
        while (dirent* e = readdir(left)) entries += e->d_name[0] != '.';
        closedir(left);
        EXPECT_EQ(entries, 0) << "the private folder outlived the run";
    }
}

TEST_F(PayloadTest, SizesAroundChunkAndPieceEdges) {
    for (long size : {PIECE - 1, PIECE, PIECE + 1, CHUNK - 16, CHUNK - 1, CHUNK, CHUNK + 1,
                      CHUNK + 16, CHUNK + 17, 2 * CHUNK, 3 * CHUNK - 5, 3 * CHUNK + PIECE + 3}) {
        std::string plain = random_text((size_t)size, (unsigned)size);
        std::string own = make_payload(plain, "secret");
        std::string printed;
        EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_OK) << size;
        EXPECT_EQ(printed, dots(dots_before((int)size, blocks_of(size) - 1))) << size;
        EXPECT_TRUE(content_ == plain) << size;
        // Both chunks' buffers (the second one used when helpers overlap the chunks) are
        // wiped of the plain bytes.
        EXPECT_TRUE(std::all_of(payload_buffer, payload_buffer + 2 * CHUNK, [](uint8_t b) { return b == 0; }))
            << size;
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
        EXPECT_FALSE(made_) << c.name;
    }
}

// A write that fails part way (the file size limit stands in for a full disk) is reported
// at the first block not written whole, after that block's dot; the archive goes.
TEST_F(PayloadTest, ShortWriteInsideAChunk) {
    const long plain_size = 3 * CHUNK + 100;
    std::string plain = random_text((size_t)plain_size, 5);
    std::string own = make_payload(plain, "secret");
    for (long limit : {CHUNK, CHUNK + 1000, 2 * CHUNK + PIECE + 8, 3 * CHUNK + 96 - 16}) {
        std::string printed;
        EXPECT_EQ(decrypt_with_size_limit(own, limit, &printed), PAYLOAD_FILE_ERROR) << limit;
        EXPECT_EQ(printed, dots(dots_before((int)plain_size, limit / 16 + 1)) + "\nCan't write data to " +
                               archive())
            << limit;
        EXPECT_FALSE(made_) << limit;
    }
}

// The archive's close is the last write that can fail: it fails the payload step, and
// the archive goes.
TEST_F(PayloadTest, FailedCloseOfTheArchive) {
    std::string own = make_payload(random_text(1000), "secret");
    failing_fclose_ = 2;  // the own file's close, then the archive's
    std::string printed;
    EXPECT_EQ(decrypt(own, "secret", &printed), PAYLOAD_FILE_ERROR);
    EXPECT_EQ(printed, dots(dots_before(1000, blocks_of(1000) - 1)) + "\nCan't write data to " + archive());
    EXPECT_FALSE(made_);
}

// Of the last block only the plain size's remainder is written, and that write counts
// like the others: a limit that cuts into the last block, or that leaves no room for it
// at all, is a failed write without a dot for the last block, and the archive goes.
TEST_F(PayloadTest, ShortLastWrite) {
    const long plain_size = CHUNK + 100;
    std::string plain = random_text((size_t)plain_size, 6);
    std::string own = make_payload(plain, "secret");
    for (long limit : {plain_size - 2, plain_size - 4}) {
        std::string printed;
        EXPECT_EQ(decrypt_with_size_limit(own, limit, &printed), PAYLOAD_FILE_ERROR) << limit;
        EXPECT_EQ(printed, dots(dots_before((int)plain_size, blocks_of(plain_size) - 1)) +
                               "\nCan't write data to " + archive())
            << limit;
        EXPECT_FALSE(made_) << limit;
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
        EXPECT_EQ(content_, plain) << password;
    }
}

}  // namespace

namespace {

struct AheadCase {
    const char* what;
    long plain_size;
    long body_cut;      // bytes cut from the own file's end
    long size_limit;    // RLIMIT_FSIZE, -1 for none
    int failing_fclose; // as PayloadTest::failing_fclose_
    bool ahead;         // decrypted on a thread of its own (with two processors)
};

// The cabinet stub's step against decrypt_payload on the same payload: the same result,
// the same dots and messages, the same bytes, whether it went ahead or not. It goes
// ahead only where nothing can go differently: a body cut short and a file size limit
// (no room for the whole archive) take decrypt_payload's way. A close of the archive
// that fails (a share's quota) is the one failure left to come late.
TEST_F(PayloadTest, AheadTellsTheSameStoryAsFirst) {
    const AheadCase cases[] = {
        {"one byte", 1, 0, -1, 0, true},
        {"one block", 16, 0, -1, 0, true},
        {"dots, one chunk", 100, 0, -1, 0, true},
        {"a chunk and a byte", CHUNK + 1, 0, -1, 0, true},
        {"chunks and a part", 3 * CHUNK + 100, 0, -1, 0, true},
        {"body cut inside its last block", 3 * CHUNK + 100, 8, -1, 0, false},
        {"body cut at a block", 3 * CHUNK + 100, 96, -1, 0, false},
        {"no room for the whole archive", 3 * CHUNK + 100, 0, 2 * CHUNK, 0, false},
        {"close of the archive fails", 3 * CHUNK + 100, 0, -1, 2, true},
    };
    for (const AheadCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string plain = random_text((size_t)c.plain_size, (unsigned)c.plain_size);
        std::string own = make_payload(plain, "secret");
        if (c.body_cut > 0) {
            std::string bytes = e2e::read_file(own);
            e2e::write_file(own, bytes.substr(0, bytes.size() - (size_t)c.body_cut));
        }
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = {c.size_limit < 0 ? saved.rlim_cur : (rlim_t)c.size_limit, saved.rlim_max};
        sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        failing_fclose_ = c.failing_fclose;
        std::string first_printed, ahead_printed;
        int first = decrypt(own, "secret", &first_printed);
        std::string first_content = content_;
        int ahead = decrypt_ahead(own, "secret", &ahead_printed);
        failing_fclose_ = 0;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        signal(SIGXFSZ, handler);

        EXPECT_EQ(ahead_, c.ahead && has_two_processors());
        EXPECT_EQ(ahead, first);
        EXPECT_EQ(ahead_printed, first_printed);
        if (first == PAYLOAD_OK) {
            EXPECT_TRUE(content_ == plain && first_content == plain);
        } else if (ahead_) {  // gone late, the failure leaves the whole archive to the caller
            EXPECT_TRUE(content_ == plain);
        }
    }
}

}  // namespace
