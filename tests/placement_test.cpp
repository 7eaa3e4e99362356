// The placement policy both extractors follow: its name rules as a table, and what it
// does about whatever stands at a member's name.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cabinet/cabinet.h"
#include "platform/placement.h"
#include "support/e2e.h"
#include "unzip/unzip.h"

namespace {

// Each row pairs a stored name and a limit with the expected answer. A part is refused only when
// it is exactly "..", with either slash as separator: "..b\c.." passes while "a\..\..\b" does not.
TEST(Placement, NameRules) {
    struct Case {
        std::string name;   // as stored, NULs included
        // Inclusive: 259 bytes against 259 pass, 260 are cut.
        size_t limit;
        int refusal;
    };
    const Case cases[] = {
        {"a.txt", 259, PLACE_OK},
        {"dir/sub/a.txt", 259, PLACE_OK},
        {"a..b", 259, PLACE_OK},
        {"..a", 259, PLACE_OK},
        {"...", 259, PLACE_OK},
        {".\\a", 259, PLACE_OK},
        {"x\\.\\y", 259, PLACE_OK},
        {"..b\\c..", 259, PLACE_OK},
        {"", 259, PLACE_EMPTY_NAME},
        {"..", 259, PLACE_OUTSIDE},
        {"../evil", 259, PLACE_OUTSIDE},
        {"..\\evil", 259, PLACE_OUTSIDE},
        {"a\\..\\..\\b", 259, PLACE_OUTSIDE},
        {"a/b/..", 259, PLACE_OUTSIDE},
        {"/etc/x", 259, PLACE_OUTSIDE},
        {"\\x", 259, PLACE_OUTSIDE},
        {"C:x", 259, PLACE_OUTSIDE},
        {"z:\\x", 259, PLACE_OUTSIDE},
        {std::string("good\0/../../x", 13), 259, PLACE_NUL_IN_NAME},
        {std::string("\0", 1), 259, PLACE_NUL_IN_NAME},
        {std::string(259, 'n'), 259, PLACE_OK},
        {std::string(260, 'n'), 259, PLACE_NAME_CUT},
        {std::string(256, 'n'), 255, PLACE_NAME_CUT},
    };
    for (const Case& c : cases) {
        // The extractor holds at most limit bytes of the name; the stored length tells.
        std::string held = c.name.substr(0, c.limit);
        // held.c_str() ends at the first NUL, so the stored size is what gives a hidden tail away:
        // "good" arrives with size 13, and a lone NUL arrives as an empty text of size 1, which
        // must not count as an empty name.
        EXPECT_EQ(check_member_name(held.c_str(), c.name.size(), c.limit), c.refusal)
            << "\"" << held.c_str() << "\" of " << c.name.size() << " bytes";
    }
    EXPECT_STREQ(place_refusal_reason(PLACE_OUTSIDE), "its name leads outside the current directory");
    EXPECT_STREQ(place_refusal_reason(PLACE_LINK_IN_PATH), "a link stands in its path");
}

// Through each stub's report: the zip engine's line leads with its break, the cabinet
// extractor's ends with it; the text a verifier quotes is the line without it.
TEST(Placement, RefusalIsOneLineAndFailsTheRun) {
    placement_begin();
    EXPECT_FALSE(placement_failed());
    testing::internal::CaptureStdout();
    refuse_member(&unzip_printed_report, "a.txt", place_refusal_reason(PLACE_EMPTY_NAME), nullptr);
    refuse_member(&cabinet_printed_report, "b.txt", REFUSED_CONTINUED, "disk1.cab");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nSkipped a.txt: its name is empty"
              "Skipped b.txt: it begins in a cabinet that is not here: disk1.cab\n");
    EXPECT_TRUE(placement_failed());
    placement_begin();
    EXPECT_FALSE(placement_failed());

    char text[80];
    snprintf(text, sizeof text, REFUSAL_LINE, REFUSAL_VALUES("", REFUSED_CONTINUED, "disk1.cab"));
    EXPECT_STREQ(text, "Skipped a member: it begins in a cabinet that is not here: disk1.cab");
}

// Members go under base, while outside.txt sits beside it, so a write that escapes through a link
// shows up as changed bytes there.
class PlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = scratch / "out";
        outside = scratch / "outside.txt";
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        e2e::write_file(outside, "outside");
    }
    // Runs even when an ASSERT ends the test body early.
    void TearDown() override { output_release(); }

    // Places name and writes bytes to it as an extractor would; false when refused.
    bool write(const char* name, const std::string& bytes) {
        // place_file takes no arguments and works on what place_member was given, so this call
        // must come first and succeed.
        if (place_member(base.c_str(), name, strlen(name), 259, '/', false) != PLACE_OK) return false;
        int fd = place_file();
        if (fd < 0) return false;
        bool done = write_fd(fd, bytes);
        close(fd);
        return done;
    }
    static bool write_fd(int fd, const std::string& bytes) {
        // A short write counts as failure and is not retried; the signed cast keeps an error's -1
        // from matching a size.
        return ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }

    e2e::ScratchDir scratch;
    std::string base, outside;
};

// Whatever stands at the name is removed as a name and a new file made: a read-only
// file, a hard link (the linked file keeps its bytes), a symbolic link, a FIFO.
TEST_F(PlacementTest, WhatStandsAtTheNameIsReplaced) {
    struct Case {
        const char* what;
        void (*make)(const std::string& at, const std::string& target);
    };
    const Case cases[] = {
        {"read-only file", [](const std::string& at, const std::string&) {
             e2e::write_file(at, "old");
             // The mode is set after writing. Removing the name later needs write permission on
             // the folder, not on the file.
             chmod(at.c_str(), 0444);
         }},
        {"hard link", [](const std::string& at, const std::string& target) { link(target.c_str(), at.c_str()); }},
        {"symbolic link",
         [](const std::string& at, const std::string& target) { symlink(target.c_str(), at.c_str()); }},
        {"named pipe", [](const std::string& at, const std::string&) { mkfifo(at.c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string at = base + "/m.txt";
        c.make(at, outside);
        // For the pipe, a plain open for writing would wait for a reader, so the name has to be
        // replaced before it is opened.
        ASSERT_TRUE(write("m.txt", "member"));
        struct stat st;
        // stat would follow a symbolic link left in place and report outside.txt, itself a regular
        // file.
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A hard link still in place would count 2.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(e2e::read_file(at), "member");
        EXPECT_EQ(e2e::read_file(outside), "outside");
        // Frees the name for the next row, since link, symlink and mkfifo fail on an existing one.
        unlink(at.c_str());
    }
}

TEST_F(PlacementTest, FolderInTheWayIsNotTried) {
    ASSERT_EQ(mkdir((base + "/d").c_str(), 0755), 0);
    // The name itself is acceptable, so the folder is reported only by place_file, whose result is
    // either a descriptor or a placement code.
    ASSERT_EQ(place_member(base.c_str(), "d", 1, 259, '/', false), PLACE_OK);
    EXPECT_EQ(place_file(), PLACE_FOLDER_IN_WAY);
}

// A folder entry makes the missing folders above it; refused names make nothing.
TEST_F(PlacementTest, FolderEntryMakesItsParents) {
    EXPECT_EQ(place_folder(base.c_str(), "a/b/empty/", 10, 259, '/', false), PLACE_OK);
    struct stat st;
    EXPECT_EQ(stat((base + "/a/b/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(place_folder(base.c_str(), "../up/", 6, 259, '/', false), PLACE_OUTSIDE);
    // A bare slash counts as an absolute path, not as an empty name.
    EXPECT_EQ(place_folder(base.c_str(), "/", 1, 259, '/', false), PLACE_OUTSIDE);
    EXPECT_EQ(place_folder(base.c_str(), "//", 2, 259, '/', false), PLACE_OUTSIDE);
    // The length 3 takes in the literal's terminating NUL after "x/".
    EXPECT_EQ(place_folder(base.c_str(), "x/", 3, 259, '/', false), PLACE_NUL_IN_NAME);
    EXPECT_FALSE(e2e::exists(scratch / "up"));
    EXPECT_FALSE(e2e::exists(base + "/x"));
}

}  // namespace
