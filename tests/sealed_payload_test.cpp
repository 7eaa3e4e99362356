// The stubs' reading of the sealed payload, against payloads sealed here by independent
// code (libargon2, libsodium's BLAKE2b, nettle's Twofish in counter mode): the view shows
// the archive exactly, anything changed, cut, moved or spliced makes no view, and a
// chunk changed once the view is made is refused where it is read.
#include <argon2.h>
#include <fcntl.h>
#include <nettle/ctr.h>
#include <nettle/twofish.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/low_io.h"
#include "platform/worker.h"
#include "sfxfront/argon2id.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/sealed_format.h"
#include "sfxfront/sealed_payload.h"
#include "support/e2e.h"
#include "support/view_reads.h"
#include "view/archive_view.h"

namespace {

constexpr long OFFSET = 73728;  // the encrypted zip stub's
using Bytes = std::vector<uint8_t>;

struct Seal {
    uint32_t memory_kib = 64, passes = 1, lanes = 2, chunk_size = 4096;
    uint8_t salt[SEALED_SALT_SIZE] = {1, 2, 3};
};

void put32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*b)[at + i] = (uint8_t)(v >> (8 * i));
}

void put64(Bytes* b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; i++) (*b)[at + i] = (uint8_t)(v >> (8 * i));
}

void keyed_hash(uint8_t out[32], const uint8_t* key, size_t key_length, const Bytes& data) {
    crypto_generichash(out, 32, data.data(), data.size(), key, key_length);
}

// The header's checksum over what precedes it, as a writer would set it.
void set_checksum(Bytes* payload) {
    crypto_generichash(payload->data() + SEALED_CHECKSUM_AT, 32, payload->data(), SEALED_CHECKSUM_AT,
                       nullptr, 0);
}

struct SealKeys {
    uint8_t encryption[32], chunk[32], header[32];
};

SealKeys seal_keys(const std::string& password, const Seal& s) {
    uint8_t master[SEALED_MASTER_SIZE];
    EXPECT_EQ(argon2id_hash_raw(s.passes, s.memory_kib, s.lanes, password.data(), password.size(), s.salt,
                                sizeof s.salt, master, sizeof master),
              ARGON2_OK);
    SealKeys k;
    auto label = [&](uint8_t* out, const char* text) {
        crypto_generichash(out, 32, reinterpret_cast<const uint8_t*>(text), strlen(text), master, sizeof master);
    };
    label(k.encryption, SEALED_ENCRYPTION_LABEL);
    label(k.chunk, SEALED_CHUNK_LABEL);
    label(k.header, SEALED_HEADER_LABEL);
    return k;
}

Bytes sealed(const Bytes& plain, const std::string& password, const Seal& s = Seal()) {
    Bytes p(SEALED_HEADER_SIZE, 0);
    memcpy(p.data(), SEALED_MAGIC, SEALED_MAGIC_SIZE);
    put32(&p, SEALED_VERSION_AT, SEALED_VERSION);
    put32(&p, SEALED_KDF_AT, SEALED_KDF_ARGON2ID);
    put32(&p, SEALED_MEMORY_AT, s.memory_kib);
    put32(&p, SEALED_PASSES_AT, s.passes);
    put32(&p, SEALED_LANES_AT, s.lanes);
    put32(&p, SEALED_CHUNK_SIZE_AT, s.chunk_size);
    put64(&p, SEALED_PLAIN_SIZE_AT, plain.size());
    memcpy(p.data() + SEALED_SALT_AT, s.salt, sizeof s.salt);
    set_checksum(&p);
    SealKeys k = seal_keys(password, s);
    uint8_t header_tag[32];
    crypto_generichash(header_tag, 32, p.data(), SEALED_TAG_AT, k.header, 32);
    memcpy(p.data() + SEALED_TAG_AT, header_tag, 32);

    twofish_ctx cipher;
    twofish256_set_key(&cipher, k.encryption);
    const size_t chunks = plain.empty() ? 1 : (plain.size() - 1) / s.chunk_size + 1;
    for (size_t i = 0; i < chunks; i++) {
        size_t at = i * s.chunk_size, length = std::min<size_t>(s.chunk_size, plain.size() - at);
        uint8_t counter[16] = {};
        uint64_t block = at / 16;
        for (int b = 0; b < 8; b++) counter[15 - b] = (uint8_t)(block >> (8 * b));
        Bytes text(length);
        ctr_crypt(&cipher, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), 16, counter, length,
                  text.data(), plain.data() + at);
        Bytes covered(header_tag, header_tag + 32);
        for (int b = 0; b < 8; b++) covered.push_back((uint8_t)((uint64_t)i >> (8 * b)));
        covered.push_back(i + 1 == chunks);
        covered.insert(covered.end(), text.begin(), text.end());
        uint8_t tag[32];
        keyed_hash(tag, k.chunk, 32, covered);
        p.insert(p.end(), text.begin(), text.end());
        p.insert(p.end(), tag, tag + 32);
    }
    return p;
}

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = (uint8_t)rng();
    return b;
}

// Where chunk i (with its tag) begins in a payload of chunk size c.
size_t chunk_at(size_t i, uint32_t c) { return SEALED_HEADER_SIZE + i * (c + SEALED_TAG_SIZE); }

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class SealedPayload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sodium_init() >= 0, true);
        // Key waits read standard input; make them end at once.
        ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
    }

    void TearDown() override {
        close();
        set_processors_available(0);
    }

    // Runs the payload step on stub + payload, keeping what it printed. The view it makes
    // stays open until close() or the next open.
    int open(const Bytes& payload, const std::string& password, int helpers = 3) {
        close();
        e2e::write_file(own_path, std::string(OFFSET, 'S') + text_of(payload));
        own_ = open_system_file(own_path.c_str());
        EXPECT_GE(own_, 0);
        ::testing::internal::CaptureStdout();
        int result = open_payload(own_, own_path.c_str(), "setup.zip", password.c_str(), OFFSET, helpers, &view);
        fflush(stdout);
        printed = ::testing::internal::GetCapturedStdout();
        made = result == PAYLOAD_OK;
        return result;
    }

    void close() {
        if (made) close_payload(&view);
        made = false;
        if (own_ >= 0) sfx_close(own_);
        own_ = -1;
    }

    // What the view shows, read straight on; "(no view)" when none was made.
    std::string shown() {
        int last;
        return made ? view_reads::read_on(&view, 0, 100000, &last) : "(no view)";
    }

    // Changes the own file's byte at `at` of the payload, as another program could while
    // the extractor runs.
    void change_own_file(const Bytes& payload, size_t at) {
        int fd = ::open(own_path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        uint8_t changed = payload[at] ^ 0x10;
        ASSERT_EQ(pwrite(fd, &changed, 1, OFFSET + (off_t)at), 1);
        ::close(fd);
    }

    e2e::ScratchDir dir;
    const std::string own_path = dir / "own";
    ArchiveView view;
    std::string printed;
    bool made = false;  // the last open made a view

private:
    int own_ = -1;
};

const char DAMAGED[] = "\nThe payload is damaged or was modified";
const char WRONG[] = "\nPassword is incorrect";

TEST_F(SealedPayload, TellsItselfApartByItsMagic) {
    Bytes payload = sealed(Bytes(10, 'x'), "pw");
    EXPECT_TRUE(payload_is_sealed(payload.data()));
    Bytes changed = payload;
    changed[3] ^= 1;
    EXPECT_FALSE(payload_is_sealed(changed.data()));
    const struct {
        const char* name;
        std::string payload;
        bool sealed;
    } cases[] = {{"sealed", text_of(payload), true},
                 {"a byte of the magic changed", text_of(changed), false},
                 {"ending inside the magic", text_of(payload).substr(0, SEALED_MAGIC_SIZE - 1), false}};
    for (const auto& c : cases) {
        e2e::write_file(own_path, std::string(OFFSET, 'S') + c.payload);
        int own = open_system_file(own_path.c_str());
        ASSERT_GE(own, 0);
        EXPECT_EQ(payload_is_sealed_at(own, OFFSET), c.sealed) << c.name;
        sfx_close(own);
    }
}

// Sizes around the chunk edges, at the smallest chunk and the default, on one lane and four.
TEST_F(SealedPayload, ShowsEverySizeExactly) {
    for (uint32_t chunk : {SEALED_MIN_CHUNK_SIZE, SEALED_DEFAULT_CHUNK_SIZE}) {
        for (uint32_t lanes : {1u, 4u}) {
            for (size_t size : {(size_t)0, (size_t)1, (size_t)15, (size_t)16, (size_t)chunk - 1, (size_t)chunk,
                                (size_t)chunk + 1, (size_t)3 * chunk + 5, (size_t)600 * 1024 + 7}) {
                SCOPED_TRACE(testing::Message() << size << " bytes in chunks of " << chunk << ", " << lanes << " lanes");
                Seal s;
                s.chunk_size = chunk;
                s.lanes = lanes;
                Bytes plain = random_bytes(size, (unsigned)size);
                EXPECT_EQ(open(sealed(plain, "pässwörd ✓", s), "pässwörd ✓"), PAYLOAD_OK) << printed;
                EXPECT_EQ(view.size, (long long)size);
                EXPECT_TRUE(shown() == text_of(plain));
                // A newline, then a dot for each 2.5% checked, 39 at most.
                ASSERT_FALSE(printed.empty());
                EXPECT_EQ(printed, "\n" + std::string(printed.size() - 1, '.'));
                EXPECT_LE(printed.size() - 1, 39u);
                if (size >= 40 * 64) {
                    EXPECT_EQ(printed.size() - 1, 39u);
                }
            }
        }
    }
}

// Sizes around the chunks' edges, up to more chunks than a reader's batch holds.
TEST_F(SealedPayload, EveryWayOfReadingGivesThePlainBytes) {
    const struct {
        uint32_t chunk;
        size_t size;
    } cases[] = {{4096, 0},        {4096, 1},   {4096, 4095},          {4096, 4096}, {4096, 4097},
                 {4096, 3 * 4096 + 5}, {4096, 150 * 4096 + 7}, {65536, 3 * 65536 + 1}};
    for (const auto& c : cases) {
        Seal s;
        s.chunk_size = c.chunk;
        Bytes plain = random_bytes(c.size, (unsigned)c.size);
        Bytes payload = sealed(plain, "pw", s);
        for (const view_reads::Processors& p : view_reads::PROCESSORS) {
            SCOPED_TRACE(testing::Message() << c.size << " bytes in chunks of " << c.chunk << ", " << p.name);
            set_processors_available(p.processors);
            ASSERT_EQ(open(payload, "pw", p.helpers), PAYLOAD_OK) << printed;
            for (int w = 0; w < view_reads::WAY_COUNT; w++)
                EXPECT_EQ(view_reads::WAYS[w].check(&view, text_of(plain), c.chunk), "") << view_reads::WAYS[w].name;
        }
    }
}

TEST_F(SealedPayload, LongPasswordsOfAnyBytes) {
    std::string password;
    for (int i = 0; i < SEALED_PASSWORD_MAX_BYTES; i++) password += (char)(' ' + i % 90);
    Bytes plain = random_bytes(5000, 3);
    EXPECT_EQ(open(sealed(plain, password), password), PAYLOAD_OK) << printed;
    EXPECT_TRUE(shown() == text_of(plain));
    EXPECT_EQ(open(sealed(plain, password), password.substr(1)), PAYLOAD_WRONG_PASSWORD);
}

TEST_F(SealedPayload, WrongPasswordMakesNoView) {
    for (const char* wrong : {"", "pw ", "Pw", "p"}) {
        EXPECT_EQ(open(sealed(random_bytes(100, 1), "pw"), wrong), PAYLOAD_WRONG_PASSWORD) << wrong;
        EXPECT_EQ(printed, WRONG);
    }
}

// Every byte of a small payload changed in turn: never a view. In the header's clear
// fields the checksum or the limits catch it before any derivation; a changed tag reads
// as a wrong password; in the body, as damage, after the dots of the chunks before it.
TEST_F(SealedPayload, EveryByteChangedMakesNoView) {
    Seal s;
    Bytes good = sealed(random_bytes(s.chunk_size + 100, 5), "pw", s);
    for (size_t at = 0; at < good.size(); at++) {
        Bytes bad = good;
        bad[at] ^= (uint8_t)(1 << (at % 8));
        int result = open(bad, "pw");
        SCOPED_TRACE(testing::Message() << "byte " << at << ": " << printed);
        ASSERT_NE(result, PAYLOAD_OK);
        if (at < (size_t)SEALED_MAGIC_SIZE) continue;  // no longer sealed: read as the first format
        if (at >= (size_t)SEALED_TAG_AT && at < (size_t)SEALED_HEADER_SIZE) {
            ASSERT_EQ(printed, WRONG);
        } else if (at >= (size_t)SEALED_HEADER_SIZE) {
            ASSERT_EQ(result, PAYLOAD_DAMAGED);
            ASSERT_EQ(printed, "\n" + std::string(printed.size() - 1 - strlen(DAMAGED), '.') + DAMAGED);
        } else if (at >= (size_t)SEALED_VERSION_AT + 8) {
            ASSERT_EQ(printed, DAMAGED);
        }
    }
}

TEST_F(SealedPayload, CutAnywhereMakesNoView) {
    Seal s;
    Bytes good = sealed(random_bytes(3 * s.chunk_size, 6), "pw", s);
    std::vector<size_t> cuts = {SEALED_HEADER_SIZE, SEALED_HEADER_SIZE + 1, good.size() - 1, good.size() - 32};
    for (size_t i = 1; i < 3; i++) {
        cuts.push_back(chunk_at(i, s.chunk_size));
        cuts.push_back(chunk_at(i, s.chunk_size) - 1);
        cuts.push_back(chunk_at(i, s.chunk_size) + 17);
    }
    for (size_t cut : cuts) {
        EXPECT_EQ(open(Bytes(good.begin(), good.begin() + (long)cut), "pw"), PAYLOAD_DAMAGED) << cut;
        EXPECT_NE(printed.find(DAMAGED), std::string::npos) << cut << ": " << printed;
    }
    EXPECT_EQ(open(Bytes(good.begin(), good.begin() + 100), "pw"), PAYLOAD_FILE_ERROR);
    EXPECT_EQ(printed, "\nCan't read header in file " + own_path);
}

// Whole chunks moved about with their tags: swapped, dropped, or taken from another
// self-extractor under the same password, at the same place (an older version of it:
// every pack has a salt of its own, so its keys differ).
TEST_F(SealedPayload, ChunksMovedOrSplicedMakeNoView) {
    Seal s;
    const uint32_t c = s.chunk_size, whole = c + SEALED_TAG_SIZE;
    Bytes plain = random_bytes(4 * c, 7);
    Bytes good = sealed(plain, "pw", s);
    Bytes swapped = good;
    std::swap_ranges(swapped.begin() + (long)chunk_at(1, c), swapped.begin() + (long)chunk_at(2, c),
                     swapped.begin() + (long)chunk_at(2, c));
    // The header of the first three chunks' archive, well made, before them: each tag
    // covers the header it was made under, and the third was not the last.
    Bytes shorter = sealed(Bytes(plain.begin(), plain.begin() + 3 * c), "pw", s);
    Bytes last_dropped(good.begin(), good.begin() + (long)chunk_at(3, c));
    std::copy(shorter.begin(), shorter.begin() + SEALED_HEADER_SIZE, last_dropped.begin());
    Seal other_salt = s;
    other_salt.salt[0] ^= 1;
    Bytes other = sealed(random_bytes(4 * c, 8), "pw", other_salt);
    Bytes spliced = good;
    std::copy(other.begin() + (long)chunk_at(2, c), other.begin() + (long)chunk_at(2, c) + whole,
              spliced.begin() + (long)chunk_at(2, c));
    struct Case {
        const char* name;
        const Bytes& payload;
    } cases[] = {{"swapped", swapped}, {"last dropped", last_dropped}, {"spliced", spliced}};
    for (const Case& k : cases) {
        EXPECT_EQ(open(k.payload, "pw"), PAYLOAD_DAMAGED) << k.name;
        EXPECT_NE(printed.find(DAMAGED), std::string::npos) << k.name << ": " << printed;
    }
}

TEST_F(SealedPayload, BytesAfterTheBodyAreIgnored) {
    Bytes plain = random_bytes(9000, 10);
    Bytes payload = sealed(plain, "pw");
    payload.insert(payload.end(), 3000, 0xAB);
    EXPECT_EQ(open(payload, "pw"), PAYLOAD_OK);
    EXPECT_EQ(view.size, 9000);
    EXPECT_TRUE(shown() == text_of(plain));
}

// A header asking for more than a stub allows, checksum and all, is refused before any
// memory is taken; so is a version this stub does not know.
TEST_F(SealedPayload, HeadersBeyondTheLimitsAreRefusedFirst) {
    struct Case {
        const char* name;
        int at;
        uint32_t value;
    } cases[] = {
        {"4 GiB of memory", SEALED_MEMORY_AT, 4u * 1024 * 1024},
        {"1 GiB and 1 KiB", SEALED_MEMORY_AT, SEALED_MAX_MEMORY_KIB + 1},
        {"less than 8 KiB a lane", SEALED_MEMORY_AT, 15},
        {"no passes", SEALED_PASSES_AT, 0},
        {"17 passes", SEALED_PASSES_AT, 17},
        {"no lanes", SEALED_LANES_AT, 0},
        {"17 lanes", SEALED_LANES_AT, 17},
        {"chunks of 100 bytes", SEALED_CHUNK_SIZE_AT, 100},
        {"chunks of 4 KiB and 16 bytes", SEALED_CHUNK_SIZE_AT, 4096 + 16},
        {"chunks of 2 MiB", SEALED_CHUNK_SIZE_AT, 2 * 1024 * 1024},
        {"version 3", SEALED_VERSION_AT, 3},
        {"another derivation", SEALED_KDF_AT, 2},
    };
    static int allocations;
    Argon2Memory saved = argon2_memory;
    argon2_memory.allocate = [](size_t bytes) -> void* {
        allocations++;
        return malloc(bytes);
    };
    for (const Case& k : cases) {
        Bytes payload = sealed(random_bytes(100, 11), "pw");
        put32(&payload, (size_t)k.at, k.value);
        set_checksum(&payload);
        allocations = 0;
        EXPECT_EQ(open(payload, "pw"), PAYLOAD_REFUSED) << k.name;
        EXPECT_EQ(allocations, 0) << k.name;
        EXPECT_EQ(printed, k.at == SEALED_VERSION_AT || k.at == SEALED_KDF_AT
                               ? "\nThis self-extractor cannot read the payload's version"
                               : "\nThe payload asks for more than this self-extractor allows")
            << k.name;
    }
    argon2_memory = saved;
}

TEST_F(SealedPayload, MemoryThatCannotBeHadIsSaidSo) {
    Argon2Memory saved = argon2_memory;
    argon2_memory.allocate = [](size_t) -> void* { return nullptr; };
    Seal s;
    s.memory_kib = 65536;
    Bytes payload = sealed(random_bytes(100, 12), "pw", s);
    EXPECT_EQ(open(payload, "pw"), PAYLOAD_REFUSED);
    argon2_memory = saved;
    EXPECT_EQ(printed, "\nCan't get 64 MiB of memory for the key derivation");
}

// Whether any worker is still held: all MAX_WORKERS can be started only when none is.
bool workers_all_free() {
    Worker* workers[MAX_WORKERS];
    int started = 0;
    for (Worker*& w : workers) started += (w = worker_start()) != nullptr;
    for (Worker* w : workers) worker_stop(w);
    return started == MAX_WORKERS;
}

// The checking pass is shared between processors, a batch of chunks at a time; where
// it stops must not depend on how many there are. A damaged chunk first, inside a
// batch and on its edges, last: the dots of the chunks before it (a dot for each 2.5%),
// the message, no view, and no helper left running.
TEST_F(SealedPayload, CheckingPassRefusesADamagedChunkBeforeAnyView) {
    Seal s;
    const size_t chunks = 200;
    Bytes good = sealed(random_bytes(chunks * s.chunk_size, 13), "pw", s);
    const uint64_t dot_step = chunks * s.chunk_size / 40 + 1;
    for (size_t damaged : {(size_t)0, (size_t)1, (size_t)63, (size_t)64, (size_t)100, chunks - 1}) {
        for (size_t within : {(size_t)5, (size_t)s.chunk_size + 3}) {  // its text, its tag
            Bytes bad = good;
            bad[chunk_at(damaged, s.chunk_size) + within] ^= 1;
            const size_t dots = std::min<uint64_t>(39, damaged * s.chunk_size / dot_step);
            for (const view_reads::Processors& p : view_reads::PROCESSORS) {
                SCOPED_TRACE(testing::Message() << "chunk " << damaged << " at " << within << ", " << p.name);
                set_processors_available(p.processors);
                EXPECT_EQ(open(bad, "pw", p.helpers), PAYLOAD_DAMAGED);
                EXPECT_EQ(printed, "\n" + std::string(dots, '.') + DAMAGED);
                set_processors_available(8);
                EXPECT_TRUE(workers_all_free());
            }
        }
    }
}

// A chunk changed once the checking pass is over (by another program writing the own
// file) is checked again when a reader loads it: its bytes are refused, the refusal
// reported once with the stub's status, and the chunks around it still read. Each view
// reports its own refusal, one process making several.
TEST_F(SealedPayload, ByteChangedAfterTheCheckIsRefusedWhereRead) {
    Seal s;
    const uint32_t c = s.chunk_size;
    Bytes plain = random_bytes(40 * c, 14);
    const std::string text = text_of(plain);
    Bytes payload = sealed(plain, "pw", s);
    const size_t k = 20;
    for (size_t within : {(size_t)5, (size_t)c + 3}) {
        for (const view_reads::Processors& p : view_reads::PROCESSORS) {
            SCOPED_TRACE(testing::Message() << (within < c ? "in the text, " : "in the tag, ") << p.name);
            set_processors_available(p.processors);
            ASSERT_EQ(open(payload, "pw", p.helpers), PAYLOAD_OK);
            change_own_file(payload, chunk_at(k, c) + within);
            ViewReader* reader = view_open(&view);
            ASSERT_NE(reader, nullptr);
            std::vector<char> buffer(c);
            EXPECT_EQ(view_read(reader, buffer.data(), 100, k * c + 10), -1);
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(report_view_refusal(&view, 0), EXIT_NO_ARCHIVE);
            EXPECT_EQ(report_view_refusal(&view, 0), EXIT_NO_ARCHIVE);
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), DAMAGED);
            for (size_t other : {k - 1, k + 1, (size_t)0, (size_t)39}) {
                EXPECT_EQ(view_read(reader, buffer.data(), c, (long long)(other * c)), (int)c) << other;
                EXPECT_EQ(memcmp(buffer.data(), text.data() + other * c, c), 0) << other;
            }
            EXPECT_EQ(view_read(reader, buffer.data(), 1, k * c + c - 1), -1);
            view_close(reader);
        }
    }
}

// Read straight on, a batch of chunks is loaded at once; one changed in its middle ends
// what the reads give at its first byte, whatever their size: the chunks before it,
// then a failed read. Reads from inside it fail; reads beyond it give the rest.
TEST_F(SealedPayload, ChunkChangedInsideABatchIsNeverDelivered) {
    Seal s;
    const uint32_t c = s.chunk_size;
    Bytes plain = random_bytes(40 * c + 100, 15);
    const std::string text = text_of(plain);
    Bytes payload = sealed(plain, "pw", s);
    const size_t k = 10;  // from the start: one chunk, then batches of 2, 4 and 8 (7 to 14)
    for (const view_reads::Processors& p : view_reads::PROCESSORS) {
        set_processors_available(p.processors);
        ASSERT_EQ(open(payload, "pw", p.helpers), PAYLOAD_OK);
        change_own_file(payload, chunk_at(k, c) + 1000);
        for (unsigned piece : {1u, 5000u, c, 16 * c + 3}) {
            SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", " << p.name);
            int last;
            EXPECT_TRUE(view_reads::read_on(&view, 0, piece, &last) == text.substr(0, k * c));
            EXPECT_EQ(last, -1);
            EXPECT_TRUE(view_reads::read_on(&view, k * c - 7, piece, &last) == text.substr(k * c - 7, 7));
            EXPECT_EQ(last, -1);
            EXPECT_EQ(view_reads::read_on(&view, k * c + c - 1, piece, &last), "");
            EXPECT_EQ(last, -1);
            EXPECT_TRUE(view_reads::read_on(&view, (k + 1) * c, piece, &last) == text.substr((k + 1) * c));
            EXPECT_EQ(last, 0);
        }
    }
}

}  // namespace
