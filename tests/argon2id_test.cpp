// Argon2id: RFC 9106's example, libargon2 as the independent control across memory,
// passes, lanes, tag and input lengths, one processor against many, and the refusals,
// with the memory watched through argon2_memory.
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "sfxfront/argon2id.h"
#include "support/processors.h"

// libargon2, the control, in a namespace of its own: its names (Argon2_id, argon2_ctx)
// stay apart from ours.
namespace oracle {
#include <argon2.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

std::string to_hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

struct Inputs {
    Bytes password, salt, secret, data;
    uint32_t memory_kib, passes, lanes;
};

Argon2Input as_input(const Inputs& in) {
    return {in.password.data(), in.password.size(), in.salt.data(), in.salt.size(),
            in.secret.data(),   in.secret.size(),   in.data.data(), in.data.size(),
            in.memory_kib,      in.passes,          in.lanes};
}

Bytes ours(const Inputs& in, size_t tag_length) {
    Bytes tag(tag_length);
    EXPECT_EQ(argon2id(as_input(in), tag.data(), tag.size()), ARGON2ID_OK);
    return tag;
}

// libargon2 with the secret and associated data, which only its context call takes.
Bytes libargon2(const Inputs& in, size_t tag_length) {
    Bytes tag(tag_length);
    static uint8_t none;  // it wants a pointer even for nothing
    oracle::argon2_context context = {};
    context.out = tag.data();
    context.outlen = static_cast<uint32_t>(tag.size());
    context.pwd = in.password.empty() ? &none : const_cast<uint8_t*>(in.password.data());
    context.pwdlen = static_cast<uint32_t>(in.password.size());
    context.salt = const_cast<uint8_t*>(in.salt.data());
    context.saltlen = static_cast<uint32_t>(in.salt.size());
    context.secret = in.secret.empty() ? nullptr : const_cast<uint8_t*>(in.secret.data());
    context.secretlen = static_cast<uint32_t>(in.secret.size());
    context.ad = in.data.empty() ? nullptr : const_cast<uint8_t*>(in.data.data());
    context.adlen = static_cast<uint32_t>(in.data.size());
    context.t_cost = in.passes;
    context.m_cost = in.memory_kib;
    context.lanes = in.lanes;
    context.threads = in.lanes;
    context.version = oracle::ARGON2_VERSION_13;
    EXPECT_EQ(oracle::argon2_ctx(&context, oracle::Argon2_id), oracle::ARGON2_OK);
    return tag;
}

// Counts what argon2id takes and gives back, checks it comes back wiped, and refuses
// anything larger than a 32-bit process could have.
struct MemoryWatch {
    static constexpr size_t LIMIT = size_t{2} << 30;
    static inline int taken, given_back, given_back_dirty;
    static inline size_t last_asked;
    static inline void* held;

    static void* allocate(size_t bytes) {
        last_asked = bytes;
        if (bytes > LIMIT) return nullptr;
        taken++;
        held = malloc(bytes);
        return held;
    }

    static void release(void* memory) {
        given_back++;
        const uint8_t* bytes = static_cast<const uint8_t*>(memory);
        EXPECT_EQ(memory, held);
        for (size_t i = 0; i < last_asked; i++) {
            if (bytes[i] != 0) {
                given_back_dirty++;
                break;
            }
        }
        free(memory);
    }

    MemoryWatch() {
        taken = given_back = given_back_dirty = 0;
        last_asked = 0;
        held = nullptr;
        saved_ = argon2_memory;
        argon2_memory = {allocate, release};
    }
    ~MemoryWatch() { argon2_memory = saved_; }
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

private:
    Argon2Memory saved_;
};

// RFC 9106, section 5.3.
TEST(Argon2id, RfcExample) {
    Inputs in{Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04), 32, 3, 4};
    EXPECT_EQ(to_hex(ours(in, 32)),
              "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

struct Case {
    uint32_t memory_kib, passes, lanes;
    size_t tag_length, password_length, salt_length, secret_length, data_length;
};

// Memory not a multiple of 4 * lanes (rounded down), segments of more than one address
// block (over 128 columns), tags of one BLAKE2b and of H's chain (over 64), empty
// passwords, secrets and associated data.
TEST(Argon2id, MatchesLibargon2) {
    const Case cases[] = {
        {8, 1, 1, 32, 0, 8, 0, 0},        {37, 1, 1, 4, 1, 8, 0, 0},
        {37, 2, 3, 65, 7, 16, 0, 0},      {37, 3, 4, 100, 32, 16, 8, 12},
        {64, 3, 4, 64, 0, 32, 0, 0},      {100, 2, 2, 33, 64, 9, 0, 5},
        {128, 1, 16, 32, 16, 16, 0, 0},   {1000, 3, 3, 32, 100, 32, 32, 0},
        {1031, 1, 2, 1024, 5, 11, 0, 0},  {2048, 2, 1, 32, 13, 16, 0, 0},
        {4096, 1, 4, 64, 12, 32, 64, 64}, {4100, 3, 4, 32, 1023, 32, 0, 0},
    };
    std::mt19937 rng(9106);
    for (const Case& c : cases) {
        SCOPED_TRACE("m " + std::to_string(c.memory_kib) + ", t " + std::to_string(c.passes) +
                     ", p " + std::to_string(c.lanes) + ", tag " +
                     std::to_string(c.tag_length) + ", password " +
                     std::to_string(c.password_length));
        Inputs in{random_bytes(rng, c.password_length), random_bytes(rng, c.salt_length),
                  random_bytes(rng, c.secret_length),   random_bytes(rng, c.data_length),
                  c.memory_kib,                         c.passes,
                  c.lanes};
        EXPECT_EQ(to_hex(ours(in, c.tag_length)), to_hex(libargon2(in, c.tag_length)));
    }
}

// Every number of threads claims the lanes in its own order; the tag must not show it.
// More lanes than threads, threads that take two lanes in one slice, and one thread alone.
TEST(Argon2id, OneProcessorAndManyGiveTheSameTag) {
    const Case cases[] = {
        {4096, 2, 4, 32, 8, 16, 0, 0},
        {3000, 3, 3, 64, 8, 16, 0, 0},
        {1024, 1, 16, 32, 8, 16, 0, 0},
        {512, 2, 2, 32, 8, 16, 0, 0},
    };
    std::mt19937 rng(4);
    for (const Case& c : cases) {
        SCOPED_TRACE("m " + std::to_string(c.memory_kib) + ", p " + std::to_string(c.lanes));
        Inputs in{random_bytes(rng, c.password_length), random_bytes(rng, c.salt_length), {}, {},
                  c.memory_kib, c.passes, c.lanes};
        Bytes expected = libargon2(in, c.tag_length);
        for (int processors : {1, 2, 3, 4, CPU_SETSIZE}) {
            HeldProcessors kept(processors);
            EXPECT_EQ(to_hex(ours(in, c.tag_length)), to_hex(expected))
                << "up to " << processors << " processors";
        }
    }
}

// The memory is exactly the rounded size, comes back wiped, and is all given back.
TEST(Argon2id, TakesTheRoundedMemoryAndGivesItBackWiped) {
    MemoryWatch watch;
    Inputs in{Bytes(4, 'p'), Bytes(16, 's'), {}, {}, 37, 2, 3};
    ours(in, 32);
    EXPECT_EQ(MemoryWatch::last_asked, size_t{36} * 1024);
    EXPECT_EQ(MemoryWatch::taken, 1);
    EXPECT_EQ(MemoryWatch::given_back, 1);
    EXPECT_EQ(MemoryWatch::given_back_dirty, 0);
}

// Memory that cannot be had: the code, the tag untouched, nothing held. The largest
// memory asks for 4 TiB, which a 32-bit process cannot even address.
TEST(Argon2id, MemoryThatCannotBeHadIsRefused) {
    MemoryWatch watch;
    Inputs in{Bytes(4, 'p'), Bytes(16, 's'), {}, {}, UINT32_MAX, 1, 1};
    Bytes tag(32, 0xee);
    EXPECT_EQ(argon2id(as_input(in), tag.data(), tag.size()), ARGON2ID_NO_MEMORY);
    EXPECT_EQ(tag, Bytes(32, 0xee));
    EXPECT_EQ(MemoryWatch::last_asked, size_t{UINT32_MAX - 3} * 1024);
    EXPECT_EQ(MemoryWatch::taken, 0);
    EXPECT_EQ(MemoryWatch::given_back, 0);
}

// Each refusal comes before any memory is taken; the edges beside them are accepted.
TEST(Argon2id, BadParametersAreRefusedBeforeAnyMemory) {
    struct Refusal {
        const char* why;
        uint32_t memory_kib, passes, lanes;
        size_t tag_length;
        int result;
    };
    const Refusal refusals[] = {
        {"no lanes", 64, 1, 0, 32, ARGON2ID_BAD_PARAMETERS},
        {"17 lanes", 17 * 8, 1, 17, 32, ARGON2ID_BAD_PARAMETERS},
        {"16 lanes", 16 * 8, 1, 16, 32, ARGON2ID_OK},
        {"no passes", 64, 0, 1, 32, ARGON2ID_BAD_PARAMETERS},
        {"under 8 KiB a lane", 15, 1, 2, 32, ARGON2ID_BAD_PARAMETERS},
        {"8 KiB a lane", 16, 1, 2, 32, ARGON2ID_OK},
        {"3-byte tag", 64, 1, 1, 3, ARGON2ID_BAD_PARAMETERS},
        {"4-byte tag", 64, 1, 1, 4, ARGON2ID_OK},
        {"no tag", 64, 1, 1, 0, ARGON2ID_BAD_PARAMETERS},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        MemoryWatch watch;
        Inputs in{Bytes(4, 'p'), Bytes(16, 's'), {}, {}, r.memory_kib, r.passes, r.lanes};
        Bytes tag(r.tag_length + 1, 0xee);
        EXPECT_EQ(argon2id(as_input(in), tag.data(), r.tag_length), r.result);
        if (r.result == ARGON2ID_OK) {
            EXPECT_EQ(MemoryWatch::given_back, 1);
            EXPECT_EQ(tag.back(), 0xee);  // nothing past the tag
        } else {
            EXPECT_EQ(MemoryWatch::taken, 0);
            EXPECT_EQ(tag, Bytes(r.tag_length + 1, 0xee));
        }
    }
}

// Lengths that do not fit the 32 bits they are hashed with; the bytes are never read.
TEST(Argon2id, LengthsOver32BitsAreRefused) {
    if (sizeof(size_t) < 8) GTEST_SKIP() << "size_t is 32 bits";
    const size_t too_long = size_t{1} << 32;
    MemoryWatch watch;
    uint8_t tag[32], bytes[16] = {};
    const Argon2Input base = {bytes, 4, bytes, 16, nullptr, 0, nullptr, 0, 64, 1, 1};
    Argon2Input password = base, salt = base, secret = base, data = base;
    password.password_length = too_long;
    salt.salt_length = too_long;
    secret.secret = bytes;
    secret.secret_length = too_long;
    data.data = bytes;
    data.data_length = too_long;
    for (const Argon2Input& in : {password, salt, secret, data})
        EXPECT_EQ(argon2id(in, tag, sizeof tag), ARGON2ID_BAD_PARAMETERS);
    EXPECT_EQ(argon2id(base, tag, too_long), ARGON2ID_BAD_PARAMETERS);
    EXPECT_EQ(MemoryWatch::taken, 0);
}

}  // namespace
