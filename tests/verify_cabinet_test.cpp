// sfxpack's cabinet check holds every file's decoded length against the one the
// cabinet states. FDI never delivers another length, so a faulty decoder stands in: it
// runs the real FDICopy but tells the check a stated size one off, either way.
#include <gtest/gtest.h>

#include <string>

#include "builder/verify_internal.h"
#include "support/cab_builder.h"
#include "support/e2e.h"

namespace {

PFNFDINOTIFY check_notify;  // the check's own notification callback
long size_shift;            // added to each file's stated size

INT_PTR DIAMONDAPI shifted_notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
    if (type == fdintCOPY_FILE) n->cb += size_shift;
    return check_notify(type, n);
}

BOOL shifted_copy(HFDI fdi, char* name, char* path, int flags, PFNFDINOTIFY notify, PFNFDIDECRYPT decrypt,
                  void* user) {
    check_notify = notify;
    return FDICopy(fdi, name, path, flags, shifted_notify, decrypt, user);
}

TEST(VerifyCabinet, FileDecodingToAnotherLengthThanStated) {
    e2e::ScratchDir dir;
    cabtest::Cabinet cabinet;
    cabtest::add_folder(&cabinet, cabtest::COMP_MSZIP, {{"a.txt", cabtest::text_bytes(5000, 1)}});
    e2e::write_file(dir / "a.cab", cabtest::build(cabinet));
    const struct {
        long shift;
        const char* says;
    } cases[] = {
        {0, nullptr},
        {1, "decodes to 5000 bytes, not the 5001 the cabinet states"},   // short
        {-1, "decodes to 5000 bytes, not the 4999 the cabinet states"},  // long
    };
    for (const auto& c : cases) {
        size_shift = c.shift;
        Verdict v = verify_cabinet_through(dir / "a.cab", Target::LINUX, true, shifted_copy);
        if (!c.says) {
            EXPECT_TRUE(v.problems.empty()) << describe(v.problems);
            continue;
        }
        ASSERT_EQ(v.problems.size(), 1u) << c.shift << describe(v.problems);
        EXPECT_EQ(v.problems[0].member, "a.txt");
        EXPECT_EQ(v.problems[0].reason, c.says);
    }
}

}  // namespace
