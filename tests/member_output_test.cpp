// Where members land, at the platform seam: links swapped in between the calls of one
// member, or between members, are met and never followed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/low_io.h"
#include "platform/member_output.h"
#include "support/e2e.h"

namespace {

class MemberOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = scratch / "out";
        outside = scratch / "outside";
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        e2e::write_file(outside + "/target.txt", "outside");
        ASSERT_EQ(chmod((outside + "/target.txt").c_str(), 0644), 0);
    }
    void TearDown() override { output_release(); }

    void write_through_create(const std::string& bytes) {
        int fd = output_create_file();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(_write(fd, bytes.data(), (unsigned)bytes.size()), (int)bytes.size());
        EXPECT_EQ(_close(fd), 0);
    }

    void expect_outside_untouched() {
        auto tree = e2e::read_tree(outside);
        EXPECT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree["target.txt"].bytes, "outside");
        struct stat st;
        ASSERT_EQ(stat((outside + "/target.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }

    e2e::ScratchDir scratch;
    std::string base, outside;
};

// A held folder is the one entered, wherever it is moved: members below it land there.
// A link put in its place is met once the folder is walked again (the next run).
TEST_F(MemberOutputTest, FolderSwappedForALinkBetweenMembers) {
    ASSERT_EQ(output_enter(base.c_str(), "a/x.txt", '/', false), OUTPUT_READY);
    write_through_create("x");
    ASSERT_EQ(rename((base + "/a").c_str(), (base + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (base + "/a").c_str()), 0);
    ASSERT_EQ(output_enter(base.c_str(), "a/y.txt", '/', false), OUTPUT_READY);
    write_through_create("y");
    ASSERT_EQ(output_enter(base.c_str(), "a/b/z.txt", '/', false), OUTPUT_READY);
    write_through_create("z");
    EXPECT_EQ(e2e::read_file(base + "/moved/y.txt"), "y");
    EXPECT_EQ(e2e::read_file(base + "/moved/b/z.txt"), "z");
    output_release();
    EXPECT_EQ(output_enter(base.c_str(), "a/w.txt", '/', false), OUTPUT_LINK_IN_PATH);
    EXPECT_LT(output_create_file(), 0);
    expect_outside_untouched();
}

// After the file is written, a link swapped in at its name gets neither its time nor
// its attributes, and is removed, not followed, by the next open.
TEST_F(MemberOutputTest, LeafSwappedForALinkAfterWriting) {
    ASSERT_EQ(output_enter(base.c_str(), "f.txt", '/', false), OUTPUT_READY);
    write_through_create("member");
    ASSERT_EQ(unlink((base + "/f.txt").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (base + "/f.txt").c_str()), 0);
    EXPECT_EQ(output_open_existing(GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(output_set_attributes(FILE_ATTRIBUTE_READONLY));
    expect_outside_untouched();

    write_through_create("again");
    struct stat st;
    ASSERT_EQ(lstat((base + "/f.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(e2e::read_file(base + "/f.txt"), "again");
    ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (base + "/g.txt").c_str()), 0);
    ASSERT_EQ(output_enter(base.c_str(), "g.txt", '/', false), OUTPUT_READY);
    EXPECT_TRUE(output_remove_existing());
    EXPECT_FALSE(e2e::exists(base + "/g.txt"));
    expect_outside_untouched();
}

// Whatever is neither file nor folder at the name (a named pipe here, which an open
// for writing would wait on until someone reads it) is replaced by a new file.
TEST_F(MemberOutputTest, NamedPipeAtTheNameIsReplaced) {
    ASSERT_EQ(mkfifo((base + "/p").c_str(), 0644), 0);
    ASSERT_EQ(output_enter(base.c_str(), "p", '/', false), OUTPUT_READY);
    write_through_create("data");
    struct stat st;
    ASSERT_EQ(lstat((base + "/p").c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(e2e::read_file(base + "/p"), "data");
}

// Folders are made only where the given separator follows them.
TEST_F(MemberOutputTest, FoldersMadeOnlyBeforeTheGivenSeparator) {
    EXPECT_EQ(output_enter(base.c_str(), "p\\q/r.txt", '/', false), OUTPUT_NO_FOLDER);
    EXPECT_FALSE(e2e::exists(base + "/p"));
    EXPECT_EQ(output_enter(base.c_str(), "p/q\\r.txt", '/', false), OUTPUT_NO_FOLDER);
    EXPECT_TRUE(e2e::exists(base + "/p")) << "p is made, q must exist";
    EXPECT_EQ(output_enter(base.c_str(), "s/t/", 0, false), OUTPUT_NO_FOLDER);
    EXPECT_FALSE(e2e::exists(base + "/s"));
    EXPECT_EQ(output_enter(base.c_str(), "//p//u/v.txt", '/', false), OUTPUT_READY);
    EXPECT_TRUE(output_make_folder());
    EXPECT_TRUE(e2e::exists(base + "/p/u/v.txt"));
}

}  // namespace
