// Where members land, at the platform seam: links swapped in between the calls of one
// member, or between members, are met and never followed.
#include <gtest/gtest.h>

#include <functional>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
        EXPECT_EQ(sfx_write(fd, bytes.data(), (unsigned)bytes.size()), (int)bytes.size());
        EXPECT_EQ(sfx_close(fd), 0);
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
    EXPECT_FALSE(output_set_folder_time(1500000000));
    EXPECT_FALSE(output_set_attributes(ATTRIBUTE_READ_ONLY));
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

// A folder swapped for a link to another before it is dated (the last step of a zip,
// once its members are in): the link's target keeps its time.
TEST_F(MemberOutputTest, FolderSwappedForALinkBeforeItIsDated) {
    ASSERT_EQ(output_enter(base.c_str(), "d", '/', false), OUTPUT_READY);
    ASSERT_TRUE(output_make_folder());
    ASSERT_EQ(rename((base + "/d").c_str(), (base + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (base + "/d").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(outside.c_str(), &before), 0);
    ASSERT_EQ(output_enter(base.c_str(), "d", 0, false), OUTPUT_READY);
    EXPECT_FALSE(output_set_folder_time(1500000000));
    struct stat after;
    ASSERT_EQ(stat(outside.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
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

// The folders made, on the way to a member and as one, get what the umask lets
// through, as any program's: others keep the access the user's umask grants them.
TEST_F(MemberOutputTest, FoldersMadeGetWhatTheUmaskLetsThrough) {
    for (mode_t mask : {022, 002, 027}) {
        char top_name[8];
        snprintf(top_name, sizeof top_name, "m%03o", (unsigned)mask);
        const std::string top = top_name;
        const mode_t saved = umask(mask);
        int walked = output_enter(base.c_str(), (top + "/on_the_way/f.txt").c_str(), '/', false);
        int entered = output_enter(base.c_str(), (top + "/member").c_str(), '/', false);
        bool made = output_make_folder();
        umask(saved);
        ASSERT_EQ(walked, OUTPUT_READY) << top;
        ASSERT_EQ(entered, OUTPUT_READY) << top;
        ASSERT_TRUE(made) << top;
        for (const std::string& folder : {top, top + "/on_the_way", top + "/member"}) {
            struct stat st;
            ASSERT_EQ(lstat((base + "/" + folder).c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask)
                << folder << std::oct << ": mode " << (st.st_mode & 07777) << " under umask " << mask;
        }
    }
}

// Clearing a free name makes the file there at once: a link cannot come in between
// clearing the name and making the file, and the member is written where it should be.
TEST_F(MemberOutputTest, NoLinkComesInAfterTheNameWasCleared) {
    ASSERT_EQ(output_enter(base.c_str(), "c.txt", '/', false), OUTPUT_READY);
    ASSERT_TRUE(output_remove_existing());
    EXPECT_NE(symlink((outside + "/target.txt").c_str(), (base + "/c.txt").c_str()), 0);
    write_through_create("cleared");
    struct stat st;
    ASSERT_EQ(lstat((base + "/c.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(e2e::read_file(base + "/c.txt"), "cleared");
    expect_outside_untouched();
}

// The file written is the one dated and given its attributes, through its own
// descriptor: a link swapped in at its name meanwhile is neither followed nor touched.
TEST_F(MemberOutputTest, FinishedStreamDatedThroughItsOwnDescriptor) {
    const int64_t seconds = 1500000000;  // 2017-07-14, UTC

    ASSERT_EQ(output_enter(base.c_str(), "f.txt", '/', false), OUTPUT_READY);
    ASSERT_TRUE(output_remove_existing());
    FILE* stream = output_create_stream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(sfx_write(sfx_fileno(stream), "member", 6), 6);
    ASSERT_EQ(rename((base + "/f.txt").c_str(), (base + "/moved.txt").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (base + "/f.txt").c_str()), 0);
    OutputFinish done;
    output_finish_stream(stream, &seconds, {ATTRIBUTE_READ_ONLY | ATTRIBUTE_ARCHIVE, -1}, &done);
    EXPECT_TRUE(done.opened && done.time_set && done.attributes_set);
    expect_outside_untouched();

    struct stat st;
    ASSERT_EQ(stat((base + "/moved.txt").c_str(), &st), 0);
    EXPECT_EQ(e2e::read_file(base + "/moved.txt"), "member");
    EXPECT_EQ((long long)st.st_mtime, seconds);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

// A file that came out read-only cannot be opened to be dated, as by name: no time,
// the open's error, and its attributes still set.
TEST_F(MemberOutputTest, FinishedStreamThatIsReadOnlyGetsNoTime) {
    ASSERT_EQ(output_enter(base.c_str(), "r.txt", '/', false), OUTPUT_READY);
    FILE* stream = output_create_stream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(fchmod(sfx_fileno(stream), 0444), 0);
    struct stat before;
    ASSERT_EQ(stat((base + "/r.txt").c_str(), &before), 0);
    const int64_t time = 1500000000;
    OutputFinish done;
    output_finish_stream(stream, &time, {ATTRIBUTE_ARCHIVE, -1}, &done);
    EXPECT_FALSE(done.opened);
    EXPECT_EQ(done.open_error, EACCES);
    EXPECT_TRUE(done.attributes_set);
    struct stat after;
    ASSERT_EQ(stat((base + "/r.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_NE(after.st_mode & S_IWUSR, 0u) << "not read-only: the owner may write again";
}

// Gives folder a default ACL (user::owner, group::---, other::---), under which new
// files get their owner's bits from it and not from the umask. False where the file
// system has no POSIX ACLs.
bool give_default_acl(const std::string& folder, uint16_t owner) {
    struct Entry {
        uint16_t tag, permissions;
        uint32_t id;
    };
    struct {
        uint32_t version;
        Entry entries[3];
    } acl = {2, {{0x01, owner, 0xFFFFFFFFu}, {0x04, 0, 0xFFFFFFFFu}, {0x20, 0, 0xFFFFFFFFu}}};
    return setxattr(folder.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

// Where a folder gives new files another mode than they were made with, the finished
// files get what they would anywhere: a zip member its Unix mode, a cabinet member the
// owner's write bit back. The first file and a later one of each folder.
TEST_F(MemberOutputTest, FolderGivingNewFilesItsOwnModeIsLookedAt) {
    const std::string zip_folder = base + "/zip", cab_folder = base + "/cab";
    ASSERT_EQ(mkdir(zip_folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(cab_folder.c_str(), 0755), 0);
    if (!give_default_acl(zip_folder, 7) || !give_default_acl(cab_folder, 5))
        GTEST_SKIP() << "no POSIX ACLs in the scratch folder: " << strerror(errno);
    const mode_t mask = umask(022);
    umask(mask);
    for (const char* name : {"zip/one", "zip/two"}) {
        ASSERT_EQ(output_enter(base.c_str(), name, '/', false), OUTPUT_READY);
        ASSERT_TRUE(output_remove_existing());
        FILE* stream = output_create_stream();
        ASSERT_NE(stream, nullptr);
        OutputFinish done;
        output_finish_stream(stream, nullptr, {ATTRIBUTE_ARCHIVE, 0644}, &done);
        EXPECT_TRUE(done.attributes_set) << name;
        struct stat st;
        ASSERT_EQ(stat((base + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask) << name << ": made " << std::oct << 0600;
    }
    for (const char* name : {"cab/one", "cab/two"}) {
        ASSERT_EQ(output_enter(base.c_str(), name, '\\', false), OUTPUT_READY);
        ASSERT_TRUE(output_remove_existing());
        write_through_create("member");
        ASSERT_EQ(output_enter(base.c_str(), name, 0, false), OUTPUT_READY);
        EXPECT_TRUE(output_set_attributes(ATTRIBUTE_ARCHIVE)) << name;
        struct stat st;
        ASSERT_EQ(stat((base + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name << ": made read-only by the folder";
    }
}

}  // namespace

// A member given up on is removed only while its name still holds the file the run
// wrote: a file or link put there since stays, and so does a link's target.
TEST_F(MemberOutputTest, FileGivenUpOnIsRemovedOnlyWhileItsNameHoldsIt) {
    struct Case {
        const char* what;
        std::function<void(const std::string& at)> swap;  // what happens at the name meanwhile
        bool removed;
        const char* stays = "";  // unless removed: the name (after the member's) that still stands
    };
    const Case cases[] = {
        {"still the file written", [](const std::string&) {}, true},
        {"another file put there", [](const std::string& at) {
             unlink(at.c_str());
             e2e::write_file(at, "someone else's");
         }, false},
        {"a link put there", [this](const std::string& at) {
             unlink(at.c_str());
             ASSERT_EQ(symlink((outside + "/target.txt").c_str(), at.c_str()), 0);
         }, false},
        {"renamed away", [](const std::string& at) { ASSERT_EQ(rename(at.c_str(), (at + ".kept").c_str()), 0); },
         false, ".kept"},
    };
    for (const Case& c : cases) {
        const std::string at = base + "/m.bin";
        ASSERT_EQ(output_enter(base.c_str(), "m.bin", '/', false), OUTPUT_READY) << c.what;
        ASSERT_TRUE(output_remove_existing()) << c.what;
        int fd = output_create_file();
        ASSERT_GE(fd, 0) << c.what;
        OutputFileKeep kept;
        ASSERT_TRUE(output_keep_file(fd, &kept)) << c.what;
        EXPECT_EQ(sfx_write(fd, "part", 4), 4);
        EXPECT_EQ(sfx_close(fd), 0);
        c.swap(at);
        EXPECT_EQ(output_remove_kept(&kept), c.removed) << c.what;
        struct stat st;
        if (c.removed)
            EXPECT_NE(lstat(at.c_str(), &st), 0) << c.what;
        else
            EXPECT_EQ(lstat((at + c.stays).c_str(), &st), 0) << c.what;
        expect_outside_untouched();
        e2e::run("/usr/bin/find", {base, "-mindepth", "1", "-delete"});
    }
}
