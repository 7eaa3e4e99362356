// Where members land, in the window between looking at a name and opening it: a link
// or a named pipe swapped in right after the look is never followed, written or waited
// on. The window is staged by this binary's own fstatat (and its older entry), which takes
// the C library's place and swaps the name once the real call has looked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/member_output.h"
#include "support/e2e.h"

namespace {
// Run once, right after the next look at a name (the real call done).
std::function<void()> after_next_look;

int looked(int result) {
    if (after_next_look) {
        std::function<void()> swap = after_next_look;
        after_next_look = nullptr;
        swap();
    }
    return result;
}
}  // namespace

extern "C" int fstatat(int dir, const char* path, struct stat* st, int flags) {
    return looked((int)syscall(SYS_newfstatat, dir, path, st, flags));
}
extern "C" int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
    return looked((int)syscall(SYS_newfstatat, dir, path, st, flags));
}
// The entry the Linux platform layer calls instead (platform/linux/glibc_floor.cpp), for
// fstat (an empty name) too: only a look at a name counts.
extern "C" int __fxstatat(int, int dir, const char* path, struct stat* st, int flags) {
    int result = (int)syscall(SYS_newfstatat, dir, path, st, flags);
    return path[0] ? looked(result) : result;
}

namespace {

class MemberOutputRace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(base().c_str(), 0755), 0);
        e2e::write_file(victim(), "outside");
        ASSERT_EQ(chmod(victim().c_str(), 0644), 0);
        e2e::write_file(leaf(), "an earlier run's file");
        ASSERT_EQ(chmod(leaf().c_str(), 0644), 0);
        // A run held by a pipe ends the test instead of hanging it.
        alarm(20);
    }
    void TearDown() override {
        alarm(0);
        after_next_look = nullptr;
        output_release();
    }

    std::string base() const { return scratch / "out"; }
    std::string leaf() const { return scratch / "out/f.txt"; }
    std::string victim() const { return scratch / "victim.txt"; }

    void swap_in_link() {
        after_next_look = [this] {
            unlink(leaf().c_str());
            ASSERT_EQ(symlink(victim().c_str(), leaf().c_str()), 0);
        };
    }

    void expect_victim_untouched() {
        EXPECT_EQ(e2e::read_file(victim()), "outside");
        struct stat st;
        ASSERT_EQ(stat(victim().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }

    e2e::ScratchDir scratch;
};

TEST_F(MemberOutputRace, LinkSwappedInBeforeTheFileIsOpened) {
    ASSERT_EQ(output_enter(base().c_str(), "f.txt", '/', false), OUTPUT_READY);
    swap_in_link();
    int fd = output_create_file();
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "member", 6), 6);
        close(fd);
    }
    expect_victim_untouched();
}

TEST_F(MemberOutputRace, PipeSwappedInBeforeTheFileIsOpened) {
    ASSERT_EQ(output_enter(base().c_str(), "f.txt", '/', false), OUTPUT_READY);
    after_next_look = [this] {
        unlink(leaf().c_str());
        ASSERT_EQ(mkfifo(leaf().c_str(), 0666), 0);
    };
    int fd = output_create_file();  // never waits for a reader
    EXPECT_LT(fd, 0);
    if (fd >= 0) close(fd);
}

TEST_F(MemberOutputRace, LinkSwappedInBeforeTheAttributesAreSet) {
    ASSERT_EQ(output_enter(base().c_str(), "f.txt", '/', false), OUTPUT_READY);
    swap_in_link();
    output_set_attributes(ATTRIBUTE_READ_ONLY);
    expect_victim_untouched();
}

}  // namespace
