// sfxpack's zip check runs the engine with a report of its own: a member the engine
// does not extract gets, as its problem, the lines the stub prints about it, taken
// from what the engine reported, not from its printed output. Archives built here,
// some fields patched after.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "builder/verify.h"
#include "support/e2e.h"
#include "support/zip_builder.h"

namespace {

using ziptest::build_zip;

// Flips the stored CRC-32 of the only member, stored and named in 5 bytes with 5 bytes
// of data: its local header's field at 14, its central entry (at 40) at 40 + 16.
std::string with_wrong_crc(std::string zip) {
    zip[14] ^= 1;
    zip[56] ^= 1;
    return zip;
}

TEST(VerifyZip, ProblemsQuoteWhatTheEngineReported) {
    e2e::ScratchDir dir;
    const std::string archive = dir / "a.zip";
    const struct {
        const char* what;
        std::string zip;
        std::vector<Problem> problems;
    } cases[] = {
        {"intact", build_zip({{"a.txt", "alpha"}}), {}},
        {"a CRC that does not match", with_wrong_crc(build_zip({{"a.txt", "alpha"}})),
         {{"a.txt", "the extractor says: After extraction, file a.txt had a CRC error"}}},
        {"longer than declared, then one intact",
         build_zip({{"s.bin", std::string(5000, 's'), 0, 3, 0, 100}, {"n.txt", "n"}}),
         {{"s.bin", "the extractor says: File s.bin grows past its declared size of 100 bytes"}}},
        {"more entries stated than there are", build_zip({{"n.txt", "n"}}, 2),
         {{"", archive + ": the zip's central directory is cut short; the extractor says: "
                   "Bad Ending Signature for Central dir"}}},
    };
    for (const auto& c : cases) {
        e2e::write_file(archive, c.zip);
        Verdict v = verify_archive(archive, StubKind::PLAIN_ZIP, Target::LINUX);
        ASSERT_EQ(v.problems.size(), c.problems.size()) << c.what << describe(v.problems);
        for (size_t i = 0; i < c.problems.size(); i++) {
            EXPECT_EQ(v.problems[i].member, c.problems[i].member) << c.what;
            EXPECT_EQ(v.problems[i].reason, c.problems[i].reason) << c.what;
        }
    }
}

}  // namespace
