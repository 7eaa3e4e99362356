// open_payload on the first format, against payloads made by sfxpack and, once, by an
// independent Twofish (nettle): the bytes read through the view it makes must be
// exactly the plain bytes, however they are read.
#include <malloc.h>
#include <nettle/twofish.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/low_io.h"
#include "platform/worker.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_format.h"
#include "support/e2e.h"
#include "support/view_reads.h"
#include "view/archive_view.h"

// Linked with --wrap=free: while a watch is set, what free is given is first searched
// for it, so that a test sees what freed memory still held.
extern "C" void __real_free(void* memory);
extern "C" void __wrap_free(void* memory);

namespace {

// Volatile: the compiler takes free for the C library's, which reads no global of ours.
const char* volatile free_watch = nullptr;
volatile bool watched_bytes_freed = false;

}  // namespace

void __wrap_free(void* memory) {
    const char* watch = free_watch;
    if (watch && memory && memmem(memory, malloc_usable_size(memory), watch, strlen(watch)))
        watched_bytes_freed = true;
    __real_free(memory);
}

namespace {

constexpr long OFFSET = 73728;      // the encrypted zip stub's
constexpr uint32_t CHUNK = 65536;   // the view decrypts the body in chunks of this size

class PayloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Key waits read standard input; make them end at once.
        ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
        // A stand-in of the encrypted zip stub's size, ended by its marker.
        const std::string marker = "[cryptsfx stub zipsfx-crypt]";
        e2e::write_file(dir / "stub", std::string(OFFSET - marker.size(), 'S') + marker);
    }

    void TearDown() override {
        close();
        set_processors_available(0);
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

    // Runs open_payload on the own file at path, keeping what it printed. The view it
    // makes stays open until close() or the next open.
    int open(const std::string& path, const std::string& password, int helpers = 3) {
        close();
        own_path_ = path;
        own_ = open_system_file(own_path_.c_str());
        EXPECT_GE(own_, 0) << path;
        ::testing::internal::CaptureStdout();
        int result = open_payload(own_, own_path_.c_str(), "setup.zip", password.c_str(), OFFSET, helpers, &view);
        fflush(stdout);
        printed = ::testing::internal::GetCapturedStdout();
        opened_ = result == PAYLOAD_OK;
        return result;
    }

    void close() {
        if (opened_) close_payload(&view);
        opened_ = false;
        if (own_ >= 0) sfx_close(own_);
        own_ = -1;
    }

    // What the view shows, read straight on; "(no view)" when none was made.
    std::string shown() {
        int last;
        return opened_ ? view_reads::read_on(&view, 0, 100000, &last) : "(no view)";
    }

    e2e::ScratchDir dir;
    ArchiveView view;
    std::string printed;

private:
    std::string own_path_;
    int own_ = -1;
    bool opened_ = false;
};

std::string dots(int n) { return "\n" + std::string((size_t)n, '.'); }

// The dots for the first `blocks` blocks of a payload: before each block (never the
// last), one whenever more than 2.5% of the plain size has been read since the last.
int dots_before(long plain_size, long blocks) {
    const unsigned threshold = (unsigned)((double)plain_size * 0.025);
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

struct SizeCase {
    int plain_size;
    int dots;
};

TEST_F(PayloadTest, EveryPlainSizeShowsExactlyWithItsDots) {
    // Dots come before each block but the last, whenever more than 2.5% was read since
    // the previous one; all of them at once, before anything is read.
    const SizeCase cases[] = {{0, 0},  {1, 0},   {15, 0},    {16, 0},     {17, 1},
                              {32, 1}, {100, 6}, {4096, 36}, {100000, 39}};
    for (const SizeCase& c : cases) {
        std::string plain = random_text((size_t)c.plain_size, (unsigned)c.plain_size);
        std::string own = make_payload(plain, "secret");
        EXPECT_EQ(open(own, "secret"), PAYLOAD_OK) << c.plain_size;
        EXPECT_EQ(printed, dots(c.dots)) << c.plain_size;
        EXPECT_EQ(view.size, c.plain_size);
        EXPECT_TRUE(shown() == plain) << c.plain_size;
    }
}

// Sizes around the chunks' edges, up to batches of the most chunks a reader loads at once.
TEST_F(PayloadTest, EveryWayOfReadingGivesThePlainBytes) {
    for (long size : {0L, 1L, 17L, CHUNK - 1L, (long)CHUNK, CHUNK + 1L, 3L * CHUNK - 5, 20L * CHUNK + 7}) {
        std::string plain = random_text((size_t)size, (unsigned)size);
        std::string own = make_payload(plain, "secret");
        for (const view_reads::Processors& p : view_reads::PROCESSORS) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << p.name);
            set_processors_available(p.processors);
            ASSERT_EQ(open(own, "secret", p.helpers), PAYLOAD_OK);
            EXPECT_EQ(printed, dots(dots_before(size, blocks_of(size) - 1)));
            for (int w = 0; w < view_reads::WAY_COUNT; w++)
                EXPECT_EQ(view_reads::WAYS[w].check(&view, plain, CHUNK), "") << view_reads::WAYS[w].name;
        }
    }
}

TEST_F(PayloadTest, EveryUsablePasswordLengthWorks) {
    std::string plain = random_text(1000);
    for (const char* password : {"12345", "12345678", "123456789", "123456789012", "1234567890123",
                                 "1234567890123456", "a\bcdefg", "\xe4\xf6\xfc\xdf\xe9"}) {
        std::string own = make_payload(plain, password);
        EXPECT_EQ(open(own, password), PAYLOAD_OK) << password;
        EXPECT_TRUE(shown() == plain) << password;
    }
}

TEST_F(PayloadTest, WrongPasswordMakesNoView) {
    std::string own = make_payload("data", "right password");
    EXPECT_EQ(open(own, "wrong password"), PAYLOAD_WRONG_PASSWORD);
    EXPECT_EQ(printed, "\nPassword is incorrect");
}

TEST_F(PayloadTest, PasswordsThatMakeNoKey) {
    std::string own = make_payload("data", "right password");
    for (const char* password : {"", "1234", "12345678901234567"}) {
        EXPECT_EQ(open(own, password), PAYLOAD_CIPHER_ERROR) << password;
        EXPECT_EQ(printed, "\nCan't generate decription key for this password");
    }
}

struct CutCase {
    const char* name;
    long keep;  // bytes of the payload kept after the stub
};

// A payload cut short fails before any view is made: in the header, with nothing
// printed before; in the body, after the dots of the whole blocks it still holds.
TEST_F(PayloadTest, PayloadCutShort) {
    const long plain_size = 3 * CHUNK + 100;
    const long body = PAYLOAD_HEADER_SIZE;
    const CutCase cases[] = {
        {"no payload at all", 0},
        {"inside the header", 300},
        {"before the body", body},
        {"inside the first chunk", body + CHUNK - 5},
        {"at the first chunk's end", body + CHUNK},
        {"one block into a chunk", body + CHUNK + 16},
        {"inside the last block", body + 3 * CHUNK + 99},
        {"before the last block", body + 3 * CHUNK + 96},
    };
    std::string packed = e2e::read_file(make_payload(random_text((size_t)plain_size, 3), "secret"));
    for (const CutCase& c : cases) {
        std::string own = dir / "cut";
        e2e::write_file(own, packed.substr(0, (size_t)(OFFSET + c.keep)));
        int result = open(own, "secret");
        if (c.keep < body) {
            EXPECT_EQ(result, PAYLOAD_FILE_ERROR) << c.name;
            EXPECT_EQ(printed, "\nCan't read header in file " + own) << c.name;
        } else {
            EXPECT_EQ(result, PAYLOAD_CIPHER_ERROR) << c.name;
            EXPECT_EQ(printed, dots(dots_before(plain_size, (c.keep - body) / 16)) + "\nCan't decrypt block")
                << c.name;
        }
    }
}

// The body checked whole at the start can go later (the file cut while the extractor
// runs): what is gone cannot be read, as a read error, and nothing was refused.
TEST_F(PayloadTest, BodyCutAfterTheViewWasMadeIsAReadError) {
    std::string plain = random_text(3 * CHUNK + 100, 4);
    std::string own = make_payload(plain, "secret");
    ASSERT_EQ(open(own, "secret"), PAYLOAD_OK);
    ASSERT_EQ(truncate(own.c_str(), OFFSET + PAYLOAD_HEADER_SIZE + CHUNK + 5), 0);
    int last;
    EXPECT_TRUE(view_reads::read_on(&view, 100, 777, &last) == plain.substr(100, CHUNK - 100));
    EXPECT_EQ(last, -1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(report_view_refusal(&view, 7), 7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(PayloadTest, BytesAfterTheBodyAreIgnored) {
    std::string plain = random_text(40);
    std::string own = make_payload(plain, "secret");
    e2e::write_file(own, e2e::read_file(own) + "trailing bytes that are not part of it");
    EXPECT_EQ(open(own, "secret"), PAYLOAD_OK);
    EXPECT_EQ(view.size, 40);
    EXPECT_EQ(shown(), plain);
}

// The reader's chunks hold plain archive bytes; closing it wipes them before the memory
// goes back.
TEST_F(PayloadTest, ReaderMemoryIsWipedOnClose) {
    std::string plain;
    for (int line = 0; plain.size() < 3 * CHUNK; line++) plain += "archive line " + std::to_string(line) + "\n";
    std::string own = make_payload(plain, "secret");
    ASSERT_EQ(open(own, "secret"), PAYLOAD_OK);
    // The watch sees what free is given.
    char* control = static_cast<char*>(malloc(64));
    snprintf(control, 64, "an archive line 7");
    __asm__ __volatile__("" : : "r"(control) : "memory");  // kept, not optimised away
    free_watch = "archive line ";
    free(control);
    free_watch = nullptr;
    ASSERT_TRUE(watched_bytes_freed);
    // Read straight on and about, so that the shared chunks hold some.
    ViewReader* reader = view_open(&view);
    ASSERT_NE(reader, nullptr);
    std::vector<char> buffer(plain.size());
    ASSERT_EQ(view_read(reader, buffer.data(), (unsigned)plain.size(), 0), (int)plain.size());
    ASSERT_EQ(view_read(reader, buffer.data(), 100, 1000), 100);
    ASSERT_EQ(view_read(reader, buffer.data(), 100, 2 * CHUNK + 5), 100);
    // The reader, then the view that holds the chunks.
    watched_bytes_freed = false;
    free_watch = "archive line ";
    view_close(reader);
    close();
    free_watch = nullptr;
    EXPECT_FALSE(watched_bytes_freed);
}

// A payload encrypted by nettle's Twofish must decrypt with ours, so the two directions
// of our cipher cannot share one mistake unnoticed.
TEST_F(PayloadTest, PayloadMadeByAnIndependentCipher) {
    for (const std::string password : {"abcdefgh", "abcdefghijk", "abcdefghijklmnop"}) {
        for (size_t plain_size : {(size_t)333, (size_t)2 * CHUNK + 333}) {
            std::string plain = random_text(plain_size, 7);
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
            EXPECT_EQ(open(own, password), PAYLOAD_OK) << password;
            EXPECT_TRUE(shown() == plain) << password << ", " << plain_size << " bytes";
        }
    }
}

}  // namespace
