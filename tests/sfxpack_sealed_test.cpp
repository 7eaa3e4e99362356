// sfxpack's sealed payload in process: written by its payload writer onto a stand-in
// stub and read back by its reader; its bytes checked by libargon2, Python's hashlib
// and nettle's bare block cipher, each used on its own; and every way of damaging or
// changing it refused, with nothing unverified reaching the scratch output.
#include <argon2.h>
#include <nettle/twofish.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "builder/failure.h"
#include "builder/little_endian.h"
#include "builder/password.h"
#include "builder/payload_writer.h"
#include "builder/sealed_chunks.h"
#include "builder/sealed_payload_reader.h"
#include "builder/sfx_reader.h"
#include "sfxfront/sealed_format.h"
#include "support/e2e.h"

namespace {

const char PASSWORD[] = "correct horse";
constexpr uint32_t CHUNK = SEALED_DEFAULT_CHUNK_SIZE;
constexpr long STUB_SIZE = 73728;  // zipsfx-crypt's payload offset
constexpr long BODY_AT = STUB_SIZE + SEALED_HEADER_SIZE;

// A cost the stubs take that derives in a millisecond.
PayloadChoice cheap() {
    PayloadChoice choice;
    choice.cost = {256, 1, 1};
    return choice;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(rng() & 0xFF);
    return s;
}

const uint8_t* bytes_of(const std::string& s) { return (const uint8_t*)s.data(); }

// What sfxpack takes for the zipsfx-crypt stub: an ELF file of its size ending in its marker.
std::string stand_in_stub() {
    const std::string marker = "[cryptsfx stub zipsfx-crypt]";
    return "\177ELF" + std::string(STUB_SIZE - 4 - marker.size(), '\0') + marker;
}

// Where chunk i (its ciphertext, then its tag) begins in a self-extractor.
size_t chunk_at(uint64_t i) { return (size_t)(BODY_AT + i * (CHUNK + SEALED_TAG_SIZE)); }

// The header with its checksum made anew, as anyone can without the password.
std::string with_checksum(std::string sfx) {
    uint8_t* header = (uint8_t*)&sfx[STUB_SIZE];
    crypto_generichash(header + SEALED_CHECKSUM_AT, SEALED_TAG_SIZE, header, SEALED_CHECKSUM_AT, nullptr, 0);
    return sfx;
}

std::string with_field32(std::string sfx, int at, uint32_t value) {
    store_le32((uint8_t*)&sfx[STUB_SIZE + at], value);
    return with_checksum(sfx);
}

class SealedPayload : public ::testing::Test {
protected:
    void SetUp() override { e2e::write_file(dir / "stub", stand_in_stub()); }

    // The self-extractor's bytes for archive.
    std::string seal(const std::string& archive, const PayloadChoice& choice = cheap(),
                     const std::string& password = PASSWORD) {
        e2e::write_file(dir / "archive", archive);
        FILE* f = fopen((dir / "archive").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        Stub stub{StubKind::CRYPT_ZIP, Target::LINUX, dir / "stub"};
        try {
            OutputFile out(dir / "setup");
            write_self_extractor(stub, f, (long long)archive.size(), password, choice, &out, true);
            out.commit();
        } catch (const Failure& failure) {
            ADD_FAILURE() << failure.message;
        }
        fclose(f);
        return e2e::read_file(dir / "setup");
    }

    // "" when sfx opens, else the reader's message; *written gets what reached the
    // scratch output either way.
    std::string unseal(const std::string& sfx, const std::string& password, std::string* written) {
        e2e::write_file(dir / "opened", sfx);
        ScratchFile scratch;
        std::string said;
        try {
            extract_payload(dir / "opened", identify_self_extractor(dir / "opened"), password, &scratch);
        } catch (const Failure& failure) {
            said = failure.message;
        }
        fflush(scratch.stream());
        *written = e2e::read_file(scratch.path());
        return said;
    }

    e2e::ScratchDir dir;
};

// Sizes around the chunk's, the empty archive (one empty chunk) among them; the
// header holds what the format says, the reserved bytes zero.
TEST_F(SealedPayload, DecryptsBackWithTheHeaderAsTheFormatSays) {
    for (size_t size : {(size_t)0, (size_t)1, (size_t)16, (size_t)CHUNK - 1, (size_t)CHUNK, (size_t)CHUNK + 1,
                        (size_t)3 * CHUNK + 17}) {
        SCOPED_TRACE(size);
        std::string archive = random_bytes(size, (unsigned)size);
        std::string sfx = seal(archive);
        uint64_t chunks = size == 0 ? 1 : (size + CHUNK - 1) / CHUNK;
        ASSERT_EQ(sfx.size(), BODY_AT + size + chunks * SEALED_TAG_SIZE);
        EXPECT_EQ(sfx.substr(0, STUB_SIZE), stand_in_stub());
        const uint8_t* h = bytes_of(sfx) + STUB_SIZE;
        EXPECT_EQ(std::string((const char*)h, 16), "cryptsfx payload");
        EXPECT_EQ(le32(h + 16), 2u);
        EXPECT_EQ(le32(h + 20), 1u);
        EXPECT_EQ(le32(h + 24), 256u);
        EXPECT_EQ(le32(h + 28), 1u);
        EXPECT_EQ(le32(h + 32), 1u);
        EXPECT_EQ(le32(h + 36), CHUNK);
        EXPECT_EQ(le64(h + 40), size);
        EXPECT_EQ(std::string((const char*)h + 80, 368), std::string(368, '\0'));
        std::string written;
        EXPECT_EQ(unseal(sfx, PASSWORD, &written), "");
        EXPECT_TRUE(written == archive);
    }
}

// Python's hashlib checks the checksum, the keys drawn from the master key (which
// libargon2 derives here) and every tag, and hands back the encryption key and the
// ciphertext; nettle's bare Twofish over big-endian counters decrypts it. Three chunks,
// so the counter carries on across chunks.
const char INDEPENDENT_CHECK[] = R"(
import hashlib, struct, sys
data = open(sys.argv[1], 'rb').read()
at, master = int(sys.argv[2]), bytes.fromhex(sys.argv[3])
h = data[at:at + 512]
assert h[:16] == b'cryptsfx payload'
plain, = struct.unpack('<Q', h[40:48])
chunk, = struct.unpack('<I', h[36:40])
assert hashlib.blake2b(h[:448], digest_size=32).digest() == h[448:480], 'checksum'
def key(label): return hashlib.blake2b(label, digest_size=32, key=master).digest()
encryption = key(b'cryptsfx payload encryption key')
chunk_key = key(b'cryptsfx payload chunk tag key')
header_key = key(b'cryptsfx payload header tag key')
assert hashlib.blake2b(h[:480], digest_size=32, key=header_key).digest() == h[480:], 'header tag'
n = max(1, -(-plain // chunk))
at += 512
ciphertext = b''
for i in range(n):
    size = min(chunk, plain - i * chunk)
    text, tag = data[at:at + size], data[at + size:at + size + 32]
    at += size + 32
    covered = h[480:] + struct.pack('<QB', i, 1 if i == n - 1 else 0) + text
    assert tag == hashlib.blake2b(covered, digest_size=32, key=chunk_key).digest(), ('chunk tag', i)
    ciphertext += text
assert at == len(data), 'bytes after the last tag'
sys.stdout.write(encryption.hex() + ' ' + ciphertext.hex())
)";

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

std::string unhex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes += (char)std::stoi(text.substr(i, 2), nullptr, 16);
    return bytes;
}

TEST_F(SealedPayload, MatchesAnIndependentComputation) {
    std::string archive = random_bytes(2 * CHUNK + 1000, 9);
    PayloadChoice choice = cheap();
    choice.cost = {1024, 2, 2};
    std::string sfx = seal(archive, choice);
    uint8_t master[64];
    const uint8_t* salt = bytes_of(sfx) + STUB_SIZE + SEALED_SALT_AT;
    ASSERT_EQ(argon2id_hash_raw(2, 1024, 2, PASSWORD, strlen(PASSWORD), salt, 32, master, sizeof master), ARGON2_OK);
    e2e::write_file(dir / "setup", sfx);
    e2e::RunResult r = e2e::run("/usr/bin/python3", {"-c", INDEPENDENT_CHECK, dir / "setup",
                                                     std::to_string(STUB_SIZE), hex(master, sizeof master)});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t space = r.out.find(' ');
    ASSERT_NE(space, std::string::npos);
    std::string key = unhex(r.out.substr(0, space)), text = unhex(r.out.substr(space + 1));
    ASSERT_EQ(text.size(), archive.size());
    twofish_ctx context;
    twofish256_set_key(&context, bytes_of(key));
    for (size_t block = 0; block * 16 < text.size(); block++) {
        uint8_t counter[16] = {}, stream[16];
        for (int i = 0; i < 8; i++) counter[15 - i] = (uint8_t)(block >> (8 * i));
        twofish_encrypt(&context, 16, stream, counter);
        for (size_t i = 0; i < 16 && block * 16 + i < text.size(); i++) text[block * 16 + i] ^= (char)stream[i];
    }
    EXPECT_TRUE(text == archive) << "the key stream is not Twofish over big-endian counters";
}

// SOURCE_DATE_EPOCH's mode: the salt is Argon2id(password, BLAKE2b-256(label ||
// BLAKE2b-512(archive))), 32 bytes, computed here with hashlib and libargon2; packed
// twice, identical bytes. Otherwise two packs get two salts.
TEST_F(SealedPayload, ReproducibleSaltIsDerivedAndOtherwiseFresh) {
    std::string archive = random_bytes(5000, 4);
    PayloadChoice reproducible = cheap();
    reproducible.reproducible = true;
    std::string a = seal(archive, reproducible), b = seal(archive, reproducible);
    EXPECT_TRUE(a == b) << "two reproducible packs differ";
    e2e::RunResult seed = e2e::run("/usr/bin/python3", {"-c", R"(
import hashlib, sys
archive = open(sys.argv[1], 'rb').read()
sys.stdout.write(hashlib.blake2b(b'cryptsfx reproducible salt' + hashlib.blake2b(archive).digest(), digest_size=32).hexdigest())
)", dir / "archive"});
    ASSERT_EQ(seed.status, 0) << seed.err;
    std::string s = unhex(seed.out);
    uint8_t salt[32];
    ASSERT_EQ(argon2id_hash_raw(1, 256, 1, PASSWORD, strlen(PASSWORD), s.data(), s.size(), salt, sizeof salt), ARGON2_OK);
    EXPECT_EQ(a.substr(STUB_SIZE + SEALED_SALT_AT, 32), std::string((const char*)salt, 32));

    const std::string salt_of_a = a.substr(STUB_SIZE + SEALED_SALT_AT, 32);
    struct Case {
        const char* name;
        std::string sfx;
    } others[] = {
        {"another password", seal(archive, reproducible, "another horse")},
        {"another archive", seal(archive + "x", reproducible)},
        {"random salt", seal(archive)},
        {"random salt again", seal(archive)},
    };
    for (const Case& c : others) EXPECT_NE(c.sfx.substr(STUB_SIZE + SEALED_SALT_AT, 32), salt_of_a) << c.name;
    EXPECT_NE(others[2].sfx.substr(STUB_SIZE + SEALED_SALT_AT, 32), others[3].sfx.substr(STUB_SIZE + SEALED_SALT_AT, 32));
}

// Every header byte flipped in turn: the magic makes it a legacy payload, whose
// signature then fails like a wrong password; the version is named; anything the
// checksum covers is damage; the tag can only fail like a wrong password.
TEST_F(SealedPayload, EveryHeaderByteFlippedIsRefused) {
    std::string archive = random_bytes(1000, 5);
    std::string sfx = seal(archive), written;
    EXPECT_EQ(unseal(sfx, "wrong horse", &written), PASSWORD_INCORRECT);
    EXPECT_EQ(written, "");
    for (int at = 0; at < SEALED_HEADER_SIZE; at++) {
        std::string changed = sfx;
        changed[STUB_SIZE + at] ^= 0x01;
        std::string said = unseal(changed, PASSWORD, &written);
        std::string want = at < SEALED_VERSION_AT ? "the password is incorrect"
                           : at < SEALED_KDF_AT   ? "the payload's header states version"
                           : at < SEALED_TAG_AT   ? PAYLOAD_DAMAGED
                                                  : PASSWORD_INCORRECT;
        EXPECT_EQ(said.substr(0, want.size()), want) << "byte " << at << ": " << said;
        EXPECT_EQ(written, "") << "byte " << at;
    }
}

// True when written is the archive's first whole chunks: bytes that were verified.
bool verified_prefix(const std::string& written, const std::string& archive) {
    return written.size() % CHUNK == 0 && archive.compare(0, written.size(), written) == 0;
}

// Four chunks, the last 100 bytes. Each change is damage and only verified chunks come
// out, except bytes after the last tag, which are not read (a signature's).
TEST_F(SealedPayload, BodyChangesAreDamage) {
    const std::string archive = random_bytes(3 * CHUNK + 100, 6);
    const std::string sfx = seal(archive);
    const std::string other = seal(random_bytes(archive.size(), 7));  // same password, its own salt
    auto cut = [&](size_t at) { return sfx.substr(0, at); };
    auto flip = [&](size_t at) {
        std::string s = sfx;
        s[at] ^= 0x20;
        return s;
    };
    auto chunk = [](const std::string& s, int i) { return s.substr(chunk_at(i), CHUNK + SEALED_TAG_SIZE); };
    auto replace_chunk = [&](int i, const std::string& with) {
        std::string s = sfx;
        return s.replace(chunk_at(i), CHUNK + SEALED_TAG_SIZE, with);
    };
    // The last chunk dropped and the plain size made to end with the one before it:
    // the checksum can be made anew, the header tag not.
    std::string shortened = cut(chunk_at(3));
    store_le64((uint8_t*)&shortened[STUB_SIZE + SEALED_PLAIN_SIZE_AT], 3 * CHUNK);
    shortened = with_checksum(shortened);
    const struct {
        const char* name;
        std::string sfx;
        const char* says;
    } cases[] = {
        {"no body", cut(BODY_AT), PAYLOAD_DAMAGED},
        {"cut after the first chunk", cut(chunk_at(1)), PAYLOAD_DAMAGED},
        {"cut after the third chunk (the last one dropped)", cut(chunk_at(3)), PAYLOAD_DAMAGED},
        {"cut inside the second chunk", cut(chunk_at(1) + 1000), PAYLOAD_DAMAGED},
        {"cut inside the last tag", cut(sfx.size() - 5), PAYLOAD_DAMAGED},
        {"one byte short", cut(sfx.size() - 1), PAYLOAD_DAMAGED},
        {"first two chunks swapped", replace_chunk(0, chunk(sfx, 1)).replace(chunk_at(1), CHUNK + 32, chunk(sfx, 0)),
         PAYLOAD_DAMAGED},
        {"the first chunk twice", replace_chunk(1, chunk(sfx, 0)), PAYLOAD_DAMAGED},
        {"a chunk from another payload", replace_chunk(1, chunk(other, 1)), PAYLOAD_DAMAGED},
        {"a chunk inserted", sfx.substr(0, chunk_at(2)) + chunk(sfx, 1) + sfx.substr(chunk_at(2)), PAYLOAD_DAMAGED},
        {"ciphertext of the first chunk", flip(chunk_at(0) + 7), PAYLOAD_DAMAGED},
        {"ciphertext of the third chunk", flip(chunk_at(2) + CHUNK - 1), PAYLOAD_DAMAGED},
        {"ciphertext of the last chunk", flip(chunk_at(3)), PAYLOAD_DAMAGED},
        {"a chunk's tag", flip(chunk_at(1) + CHUNK + 31), PAYLOAD_DAMAGED},
        {"the last tag", flip(sfx.size() - 1), PAYLOAD_DAMAGED},
        {"the plain size shortened to end a chunk early", shortened, PASSWORD_INCORRECT},
        {"bytes after the last tag", sfx + std::string(4096, 'S'), ""},
    };
    for (const auto& c : cases) {
        std::string written;
        EXPECT_EQ(unseal(c.sfx, PASSWORD, &written), c.says) << c.name;
        if (*c.says) {
            EXPECT_TRUE(verified_prefix(written, archive)) << c.name << ": " << written.size() << " bytes written";
        } else {
            EXPECT_TRUE(written == archive) << c.name;
        }
    }
}

// A header beyond what the stubs take is refused, whatever its checksum says, before
// the derivation takes memory; so is a body the file cannot hold.
TEST_F(SealedPayload, HeaderBeyondTheStubsIsRefusedBeforeAnyWork) {
    PayloadChoice smallest = cheap();
    smallest.cost = {64, 1, 1};
    const std::string sfx = seal(random_bytes(100, 8), smallest);
    const struct {
        int at;
        uint32_t value;
        const char* says;
    } cases[] = {
        {SEALED_MEMORY_AT, 4u << 20, "asks for 4194304 KiB of memory"},  // 4 GiB
        {SEALED_MEMORY_AT, (1u << 20) + 1, "asks for 1048577 KiB of memory"},
        {SEALED_MEMORY_AT, 7, "asks for 7 KiB of memory"},  // below 8 KiB for its one lane
        {SEALED_PASSES_AT, 0, "asks for 0 passes"},
        {SEALED_PASSES_AT, 17, "asks for 17 passes"},
        {SEALED_LANES_AT, 0, "asks for 0 lanes"},
        {SEALED_LANES_AT, 17, "asks for 17 lanes"},
        {SEALED_LANES_AT, 16, "asks for 64 KiB of memory"},  // 16 lanes want 8 KiB each
        {SEALED_CHUNK_SIZE_AT, 0, "asks for chunks of 0 bytes"},
        {SEALED_CHUNK_SIZE_AT, 4095, "asks for chunks of 4095 bytes"},
        {SEALED_CHUNK_SIZE_AT, 6144, "asks for chunks of 6144 bytes"},
        {SEALED_CHUNK_SIZE_AT, (1u << 20) + 4096, "asks for chunks of 1052672 bytes"},
        {SEALED_KDF_AT, 2, "names key derivation 2"},
        {SEALED_VERSION_AT, 3, "states version 3"},
        {SEALED_PLAIN_SIZE_AT, 0xFFFFFFFF, PAYLOAD_DAMAGED},  // more than the file holds
    };
    for (const auto& c : cases) {
        std::string written;
        std::string said = unseal(with_field32(sfx, c.at, c.value), PASSWORD, &written);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.value << ": " << said;
        EXPECT_EQ(written, "");
    }
    std::string endless = sfx;
    store_le64((uint8_t*)&endless[STUB_SIZE + SEALED_PLAIN_SIZE_AT], UINT64_MAX);
    std::string written;
    EXPECT_EQ(unseal(with_checksum(endless), PASSWORD, &written), PAYLOAD_DAMAGED);

    // Held to 512 MiB of address space: had the 4 GiB been asked of the system, the
    // message would be that it cannot be had. (AddressSanitizer's shadow memory takes
    // more address space than that.)
#if !defined(__SANITIZE_ADDRESS__)
    pid_t child = fork();
    if (child == 0) {
        rlimit limit = {512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
        std::string said = unseal(with_field32(sfx, SEALED_MEMORY_AT, 4u << 20), PASSWORD, &written);
        _exit(said.find("asks for 4194304 KiB") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

// The sealed payload states 64 bits of size: the 4 GiB - 1 limit is the legacy one's.
TEST(SealedPayloadLimit, OnlyTheLegacyPayloadHoldsLessThan4GiB) {
    EXPECT_EQ(archive_limit(StubKind::CRYPT_ZIP, PayloadFormat::LEGACY), 0xFFFFFFFFu);
    EXPECT_EQ(archive_limit(StubKind::CRYPT_CAB, PayloadFormat::LEGACY), 0xFFFFFFFFu);
    for (StubKind kind : {StubKind::PLAIN_ZIP, StubKind::CRYPT_ZIP, StubKind::CRYPT_CAB})
        EXPECT_EQ(archive_limit(kind, PayloadFormat::SEALED), UINT64_MAX);
}

// Past 4 GiB, in the arithmetic alone (a real archive of that size is minutes of work):
// chunk counts and lengths in 64 bits, a body too long for 64 bits marked, and the key
// stream at 5 GiB that of the counter 5 GiB / 16, as bare nettle computes it.
TEST(SealedChunks, PastFourGiB) {
    const uint64_t four_gib = 1ULL << 32;
    EXPECT_EQ(chunk_count(four_gib + 1, CHUNK), 65537u);
    EXPECT_EQ(chunk_length(four_gib + 1, CHUNK, 65536), 1u);
    EXPECT_EQ(chunk_length(four_gib + 1, CHUNK, 65535), CHUNK);
    EXPECT_EQ(body_length(four_gib + 1, CHUNK), four_gib + 1 + 65537 * 32);
    EXPECT_EQ(body_length(UINT64_MAX - 10, SEALED_MIN_CHUNK_SIZE), UINT64_MAX);
    EXPECT_EQ(body_length(0, CHUNK), 32u);

    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 7 + 1);
    const uint64_t offset = 5 * (1ULL << 30);
    uint8_t data[48] = {};
    ChunkCipher(key).apply(offset, data, sizeof data);
    twofish_ctx context;
    twofish256_set_key(&context, key);
    for (uint64_t b = 0; b < 3; b++) {
        uint8_t counter[16] = {}, stream[16];
        uint64_t block = offset / 16 + b;
        for (int i = 0; i < 8; i++) counter[15 - i] = (uint8_t)(block >> (8 * i));
        twofish_encrypt(&context, 16, stream, counter);
        EXPECT_EQ(memcmp(stream, data + 16 * b, 16), 0) << "block " << b;
    }
}

// What check_password makes of each: refused (says the message), a warning, or fine.
TEST(SealedPassword, Rules) {
    const std::string euro = "\xe2\x82\xac";      // 3 bytes, one character
    const std::string face = "\xf0\x9f\x98\x80";  // 4 bytes, one character
    const struct {
        const char* name;
        std::string password;
        PayloadFormat format;
        const char* refused;  // part of the failure, or ""
        const char* warned;   // part of the warning, or ""
    } cases[] = {
        {"empty", "", PayloadFormat::SEALED, "the password is empty", ""},
        {"one character", "a", PayloadFormat::SEALED, "", "only 1 character;"},
        {"7 characters", "abcdefg", PayloadFormat::SEALED, "", "only 7 characters"},
        {"8 characters", "abcdefgh", PayloadFormat::SEALED, "", ""},
        {"1023 bytes", std::string(1023, 'p'), PayloadFormat::SEALED, "", ""},
        {"1024 bytes", std::string(1024, 'p'), PayloadFormat::SEALED, "1024 bytes long; the stubs take at most 1023", ""},
        {"7 euro signs, 21 bytes", euro + euro + euro + euro + euro + euro + euro, PayloadFormat::SEALED, "",
         "only 7 characters"},
        {"8 euro signs", euro + euro + euro + euro + euro + euro + euro + euro, PayloadFormat::SEALED, "", ""},
        {"two faces, 8 bytes", face + face, PayloadFormat::SEALED, "", "only 2 characters"},
        {"1023 bytes of 341 euro signs", [&] { std::string s; for (int i = 0; i < 341; i++) s += euro; return s; }(),
         PayloadFormat::SEALED, "", ""},
        {"a continuation byte alone", "password\x80", PayloadFormat::SEALED, "not valid UTF-8", ""},
        {"a lead byte at the end", "password\xc3", PayloadFormat::SEALED, "not valid UTF-8", ""},
        {"an overlong slash", "pass\xc0\xafword", PayloadFormat::SEALED, "not valid UTF-8", ""},
        {"an overlong three-byte form", "pass\xe0\x80\xafword", PayloadFormat::SEALED, "not valid UTF-8", ""},
        {"a surrogate", "pass\xed\xa0\x80word", PayloadFormat::SEALED, "not valid UTF-8", ""},
        {"past U+10FFFF", "pass\xf4\x90\x80\x80word", PayloadFormat::SEALED, "not valid UTF-8", ""},
        {"a byte no UTF-8 has", "pass\xffword", PayloadFormat::SEALED, "not valid UTF-8", ""},
        {"a tab", "pass\tword", PayloadFormat::SEALED, "control character", ""},
        {"an escape", "pass\x1bword", PayloadFormat::SEALED, "control character", ""},
        {"a delete", "pass\x7fword", PayloadFormat::SEALED, "control character", ""},
        {"a CR", "pass\rword", PayloadFormat::SEALED, "control character", ""},
        {"a NUL", std::string("pass\0word", 9), PayloadFormat::SEALED, "control character", ""},
        {"legacy: 4 bytes", "abcd", PayloadFormat::LEGACY, "4 bytes long; the legacy payload takes only 5 to 16", ""},
        {"legacy: 5 bytes, no warning", "abcde", PayloadFormat::LEGACY, "", ""},
        {"legacy: 16 bytes", std::string(16, 'p'), PayloadFormat::LEGACY, "", ""},
        {"legacy: 17 bytes", std::string(17, 'p'), PayloadFormat::LEGACY, "17 bytes long", ""},
        {"legacy: empty", "", PayloadFormat::LEGACY, "0 bytes long", ""},
        {"legacy: a CR", "pass\rword", PayloadFormat::LEGACY, "cannot be typed", ""},
    };
    for (const auto& c : cases) {
        std::string refused, warned;
        try {
            warned = check_password(c.password, c.format);
        } catch (const Failure& failure) {
            refused = failure.message;
        }
        if (*c.refused) {
            EXPECT_NE(refused.find(c.refused), std::string::npos) << c.name << ": " << refused;
        } else {
            EXPECT_EQ(refused, "") << c.name;
        }
        if (*c.warned) {
            EXPECT_NE(warned.find(c.warned), std::string::npos) << c.name << ": " << warned;
        } else {
            EXPECT_EQ(warned, "") << c.name;
        }
    }
}

}  // namespace
