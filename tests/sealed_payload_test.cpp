// The stubs' reading of the sealed payload, against payloads sealed here by independent
// code (libargon2, libsodium's BLAKE2b, nettle's Twofish in counter mode): the archive
// comes out exactly, and anything changed, cut, moved or spliced leaves no archive.
#include <argon2.h>
#include <nettle/ctr.h>
#include <nettle/twofish.h>
#include <sched.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/low_io.h"
#include "platform/private_files.h"
#include "sfxfront/argon2id.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/sealed_format.h"
#include "sfxfront/sealed_payload.h"
#include "support/e2e.h"
#include "support/processors.h"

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

class SealedPayload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sodium_init() >= 0, true);
        // Key waits read standard input; make them end at once.
        ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
    }

    // Runs the payload step on stub + payload; what it printed, and the archive it left.
    int decrypt(const Bytes& payload, const std::string& password) {
        std::string own = dir / "own";
        e2e::write_file(own, std::string(OFFSET, 'S') + std::string(payload.begin(), payload.end()));
        ::testing::internal::CaptureStdout();
        char name[NAME_BUFFER_SIZE];
        snprintf(name, sizeof name, "%s", (dir / "setup.zip").c_str());
        int result = decrypt_payload(own.c_str(), name, password.c_str(), OFFSET);
        fflush(stdout);
        printed = ::testing::internal::GetCapturedStdout();
        made = is_private_file(name);
        content.clear();
        if (made) {
            int fd = open_for_reading(name);
            char buffer[65536];
            for (int n; fd >= 0 && (n = _read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, (size_t)n);
            if (fd >= 0) _close(fd);
        }
        remove_private_files();
        return result;
    }

    e2e::ScratchDir dir;
    std::string printed, content;
    bool made = false;
};

const char DAMAGED[] = "\nThe payload is damaged or was modified";
const char WRONG[] = "\nPassword is incorrect";

TEST_F(SealedPayload, TellsItselfApartByItsMagic) {
    std::string own = dir / "own";
    Bytes payload = sealed(Bytes(10, 'x'), "pw");
    e2e::write_file(own, std::string(OFFSET, 'S') + std::string(payload.begin(), payload.end()));
    EXPECT_TRUE(payload_is_sealed(own.c_str(), OFFSET));
    payload[3] ^= 1;
    e2e::write_file(own, std::string(OFFSET, 'S') + std::string(payload.begin(), payload.end()));
    EXPECT_FALSE(payload_is_sealed(own.c_str(), OFFSET));
    EXPECT_FALSE(payload_is_sealed((dir / "missing").c_str(), OFFSET));
}

// Sizes around the chunk edges, at the smallest chunk and the default, on one lane and four.
TEST_F(SealedPayload, DecryptsEverySizeExactly) {
    for (uint32_t chunk : {SEALED_MIN_CHUNK_SIZE, SEALED_DEFAULT_CHUNK_SIZE}) {
        for (uint32_t lanes : {1u, 4u}) {
            for (size_t size : {(size_t)0, (size_t)1, (size_t)15, (size_t)16, (size_t)chunk - 1, (size_t)chunk,
                                (size_t)chunk + 1, (size_t)3 * chunk + 5, (size_t)600 * 1024 + 7}) {
                SCOPED_TRACE(testing::Message() << size << " bytes in chunks of " << chunk << ", " << lanes << " lanes");
                Seal s;
                s.chunk_size = chunk;
                s.lanes = lanes;
                Bytes plain = random_bytes(size, (unsigned)size);
                EXPECT_EQ(decrypt(sealed(plain, "pässwörd ✓", s), "pässwörd ✓"), PAYLOAD_OK) << printed;
                EXPECT_TRUE(made);
                EXPECT_TRUE(content == std::string(plain.begin(), plain.end()));
                // A newline, then a dot for each 2.5% written, 39 at most.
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

TEST_F(SealedPayload, LongPasswordsOfAnyBytes) {
    std::string password;
    for (int i = 0; i < SEALED_PASSWORD_MAX_BYTES; i++) password += (char)(' ' + i % 90);
    Bytes plain = random_bytes(5000, 3);
    EXPECT_EQ(decrypt(sealed(plain, password), password), PAYLOAD_OK) << printed;
    EXPECT_EQ(decrypt(sealed(plain, password), password.substr(1)), PAYLOAD_WRONG_PASSWORD);
}

TEST_F(SealedPayload, WrongPasswordLeavesNothing) {
    for (const char* wrong : {"", "pw ", "Pw", "p"}) {
        EXPECT_EQ(decrypt(sealed(random_bytes(100, 1), "pw"), wrong), PAYLOAD_WRONG_PASSWORD) << wrong;
        EXPECT_EQ(printed, WRONG);
        EXPECT_FALSE(made);
    }
}

// Every byte of a small payload changed in turn: never an archive. In the header's
// clear fields the checksum or the limits catch it before any derivation; a changed tag
// reads as a wrong password; in the body, as damage.
TEST_F(SealedPayload, EveryByteChangedLeavesNoArchive) {
    Seal s;
    Bytes good = sealed(random_bytes(s.chunk_size + 100, 5), "pw", s);
    for (size_t at = 0; at < good.size(); at++) {
        Bytes bad = good;
        bad[at] ^= (uint8_t)(1 << (at % 8));
        int result = decrypt(bad, "pw");
        SCOPED_TRACE(testing::Message() << "byte " << at << ": " << printed);
        ASSERT_NE(result, PAYLOAD_OK);
        ASSERT_FALSE(made);
        if (at < (size_t)SEALED_MAGIC_SIZE) continue;  // no longer sealed: read as the first format
        if (at >= (size_t)SEALED_TAG_AT && at < (size_t)SEALED_HEADER_SIZE) {
            ASSERT_EQ(printed, WRONG);
        } else if (at >= (size_t)SEALED_HEADER_SIZE) {
            ASSERT_EQ(printed, "\n" + std::string(printed.size() - 1 - strlen(DAMAGED), '.') + DAMAGED);
        } else if (at >= (size_t)SEALED_VERSION_AT + 8) {
            ASSERT_EQ(printed, DAMAGED);
        }
    }
}

TEST_F(SealedPayload, CutAnywhereLeavesNoArchive) {
    Seal s;
    Bytes good = sealed(random_bytes(3 * s.chunk_size, 6), "pw", s);
    std::vector<size_t> cuts = {SEALED_HEADER_SIZE, SEALED_HEADER_SIZE + 1, good.size() - 1, good.size() - 32};
    for (size_t i = 1; i < 3; i++) {
        cuts.push_back(chunk_at(i, s.chunk_size));
        cuts.push_back(chunk_at(i, s.chunk_size) - 1);
        cuts.push_back(chunk_at(i, s.chunk_size) + 17);
    }
    for (size_t cut : cuts) {
        EXPECT_NE(decrypt(Bytes(good.begin(), good.begin() + (long)cut), "pw"), PAYLOAD_OK) << cut;
        EXPECT_FALSE(made) << cut;
        EXPECT_NE(printed.find(DAMAGED), std::string::npos) << cut << ": " << printed;
    }
    EXPECT_EQ(decrypt(Bytes(good.begin(), good.begin() + 100), "pw"), PAYLOAD_FILE_ERROR);
    EXPECT_FALSE(made);
}

// Whole chunks moved about with their tags: swapped, dropped, or taken from another
// self-extractor under the same password, at the same place (an older version of it:
// every pack has a salt of its own, so its keys differ).
TEST_F(SealedPayload, ChunksMovedOrSplicedLeaveNoArchive) {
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
        EXPECT_NE(decrypt(k.payload, "pw"), PAYLOAD_OK) << k.name;
        EXPECT_FALSE(made) << k.name;
        EXPECT_NE(printed.find(DAMAGED), std::string::npos) << k.name << ": " << printed;
    }
}

TEST_F(SealedPayload, BytesAfterTheBodyAreIgnored) {
    Bytes plain = random_bytes(9000, 10);
    Bytes payload = sealed(plain, "pw");
    payload.insert(payload.end(), 3000, 0xAB);
    EXPECT_EQ(decrypt(payload, "pw"), PAYLOAD_OK);
    EXPECT_TRUE(content == std::string(plain.begin(), plain.end()));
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
        EXPECT_EQ(decrypt(payload, "pw"), PAYLOAD_REFUSED) << k.name;
        EXPECT_EQ(allocations, 0) << k.name;
        EXPECT_FALSE(made);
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
    EXPECT_EQ(decrypt(payload, "pw"), PAYLOAD_REFUSED);
    argon2_memory = saved;
    EXPECT_EQ(printed, "\nCan't get 64 MiB of memory for the key derivation");
    EXPECT_FALSE(made);
}

// The chunks' checking is shared between processors; where a chunk fails must not
// depend on how many there are. A damaged chunk late in a batch, with good ones after it.
TEST_F(SealedPayload, OneProcessorTellsTheSameStory) {
    Seal s;
    Bytes bad = sealed(random_bytes(200 * s.chunk_size, 13), "pw", s);
    bad[chunk_at(100, s.chunk_size) + 5] ^= 1;
    int many = decrypt(bad, "pw");
    std::string printed_many = printed;
    int one;
    {
        HeldProcessors held(1);
        one = decrypt(bad, "pw");
    }
    EXPECT_EQ(one, PAYLOAD_DAMAGED);
    EXPECT_EQ(many, one);
    EXPECT_EQ(printed_many, printed);
    EXPECT_FALSE(made);
}

}  // namespace
