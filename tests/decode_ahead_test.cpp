// The zip engine's decoding ahead, in process so the sanitizers see its lanes: the
// run writing and releasing pages while workers fill others, and a worker's read error
// reaching the run. set_processors_available picks the lanes: 2 processors give one
// worker, 4 give three, 1 none (the run alone, the control). zlib's raw deflate makes
// the members.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/worker.h"
#include "tests/support/e2e.h"
#include "tests/support/zip_builder.h"
#include "unzip/globals.h"
#include "unzip/unzip.h"

namespace {

// Positioned reads (the engine's read_at) with a fault: on every thread but the run's,
// those that reach one of these file positions fail with EIO. The run's reach them only
// once a worker's have failed, so that the workers get there first however late they
// start.
std::vector<off_t> unreadable;
std::atomic<long> run_thread{0};  // 0: no read fails
std::atomic<bool> run_waits{false};
std::atomic<bool> a_worker_failed{false};

bool reaches_unreadable(size_t count, off_t offset) {
    for (off_t position : unreadable)
        if (position >= offset && position - offset < (off_t)count) return true;
    return false;
}

// The run's thread, at a position the workers cannot read: waits for their failure, 10
// seconds at most (the test then finds no read error).
void wait_for_a_worker() {
    for (int waited = 0; run_waits && !a_worker_failed && waited < 100000; waited++) usleep(100);
}

ssize_t positioned_read(int fd, void* buffer, size_t count, off_t offset) {
    const long run = run_thread.load();
    if (run != 0 && reaches_unreadable(count, offset)) {
        if (syscall(SYS_gettid) == run) {
            wait_for_a_worker();
        } else {
            a_worker_failed = true;
            errno = EIO;
            return -1;
        }
    }
    return syscall(SYS_pread64, fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return positioned_read(fd, buffer, count, offset);
}
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return positioned_read(fd, buffer, count, offset);
}

namespace {

using ziptest::build_zip;
using ziptest::DataExtent;
using ziptest::Member;

// Members as the tests make them: stored or deflated, rw-r--r-- on Unix.
ziptest::Member member(const std::string& name, const std::string& data, uint16_t method) {
    ziptest::Member m{name, data, method};
    m.attributes = 0100644u << 16;
    return m;
}

// Bytes that deflate to about their size, so that a deflated member's data is as long
// as its output.
std::string noise(size_t length, uint32_t seed) {
    std::string s(length, '\0');
    for (char& c : s) c = (char)((seed = seed * 1103515245u + 12345u) >> 24);
    return s;
}

std::string unzipped_lines(const std::vector<Member>& members) {
    std::string lines;
    for (const Member& m : members)
        lines += "\nUnzipped file " + m.name + " of size " + std::to_string(m.data.size());
    return lines;
}

class DecodeAhead : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        run_thread = 0;
        run_waits = false;
        set_processors_available(0);
        ASSERT_EQ(chdir(old_cwd_), 0);
    }

    struct Outcome {
        int extracted;
        int fatal_status;
        std::string printed;
    };

    // A contained run over the archive with the processors claimed.
    Outcome unzip(const std::string& archive, int processors) {
        e2e::write_file("a.zip", archive);
        set_processors_available(processors);
        Outcome o{0, 0, {}};
        testing::internal::CaptureStdout();
        o.extracted = unzip_archive_contained("a.zip", &o.fatal_status);
        fflush(stdout);
        o.printed = testing::internal::GetCapturedStdout();
        set_processors_available(0);
        unlink("a.zip");
        return o;
    }

    e2e::ScratchDir dir_;
    char old_cwd_[4096];
};

// Members of several pages each, more of them than the rings hold: the run writes and
// releases pages while the workers fill others and wait for room, in one lane and in
// three, and the output is what the run alone makes, line for line and byte for byte.
TEST_F(DecodeAhead, PagesHandedOverUnderRingPressure) {
    std::vector<Member> members;
    for (int i = 0; i < 48; i++) {
        const size_t length = 150000 + (size_t)i * 7919;
        std::string data = i % 3 ? noise(length, (uint32_t)i) : std::string(length, (char)('a' + i % 26));
        members.push_back(member("m" + std::to_string(i), data, (uint16_t)(i % 2 ? 8 : 0)));
    }
    const std::string zip = build_zip(members);
    for (int processors : {1, 2, 4}) {
        const Outcome o = unzip(zip, processors);
        EXPECT_EQ(o.extracted, (int)members.size()) << processors;
        EXPECT_EQ(o.fatal_status, 0) << processors;
        EXPECT_EQ(o.printed, unzipped_lines(members)) << processors;
        for (const Member& m : members) {
            EXPECT_EQ(e2e::read_file(m.name), m.data) << m.name << ", " << processors;
            unlink(m.name.c_str());
        }
    }
}

// Members whose data the workers cannot read past its middle, though they read every
// header and the central directory (each is further from the middle than a read-ahead
// stretch); the run's own reads all succeed.
class WorkerReadError : public DecodeAhead {
protected:
    void SetUp() override {
        DecodeAhead::SetUp();
        for (int i = 0; i < 6; i++) {
            const size_t length = 8 * (size_t)READ_AHEAD_SIZE;
            const std::string data = noise(length, (uint32_t)i + 100);
            members_.push_back(member("m" + std::to_string(i), data, (uint16_t)(i % 2 ? 8 : 0)));
        }
        std::vector<DataExtent> data_at;
        zip_ = build_zip(members_, -1, &data_at);
        unreadable.clear();
        for (const DataExtent& e : data_at) unreadable.push_back(e.start + e.length / 2);
    }
    // Reads fail from here on, on every thread but the caller's; with wait, the
    // caller's wait for one of them to.
    static void fail_workers_reads(bool wait) {
        a_worker_failed = false;
        run_waits = wait;
        run_thread = syscall(SYS_gettid);
    }

    std::vector<Member> members_;
    std::string zip_;
};

// The first member a worker decodes ends the run as a read error of the run's own
// would: its line, and the status the stub exits with.
TEST_F(WorkerReadError, EndsAContainedRunWithTheReadErrorStatus) {
    for (int processors : {2, 4}) {
        fail_workers_reads(true);
        const Outcome o = unzip(zip_, processors);
        run_thread = 0;
        EXPECT_EQ(o.fatal_status, EXIT_READ_ERROR) << processors;
        EXPECT_NE(o.printed.find("Error reading from ZIP file"), std::string::npos) << o.printed;
        EXPECT_LT(o.extracted, (int)members_.size()) << processors;
    }
}

TEST_F(WorkerReadError, EndsTheStubsProcessWithStatus3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a sanitizer's thread may be running
    e2e::write_file("a.zip", zip_);
    for (int processors : {2, 4}) {
        EXPECT_EXIT(
            {
                dup2(2, 1);  // the line goes to standard output; the check reads errors
                set_processors_available(processors);
                fail_workers_reads(true);
                unzip_archive("a.zip");
                exit(0);
            },
            testing::ExitedWithCode(EXIT_READ_ERROR), "Error reading from ZIP file")
            << processors;
    }
}

// The control: with no worker the run reads everything itself and all comes out.
TEST_F(WorkerReadError, TheRunAloneReadsEverything) {
    fail_workers_reads(false);
    const Outcome o = unzip(zip_, 1);
    EXPECT_EQ(o.fatal_status, 0);
    EXPECT_EQ(o.printed, unzipped_lines(members_));
    EXPECT_EQ(o.extracted, (int)members_.size());
}

}  // namespace
