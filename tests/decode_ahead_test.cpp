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

struct Member {
    std::string name;
    std::string data;
    uint16_t method;  // 0 stored, 8 deflated
};

void put16(std::string& s, uint32_t v) {
    s += (char)(v & 0xFF);
    s += (char)(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, (uLong)data.size()), '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Where a member's data lies in the archive.
struct Extent {
    off_t start, length;
};

// A zip archive of the members; *data_at gets each one's data extent.
std::string build_zip(const std::vector<Member>& members, std::vector<Extent>* data_at = nullptr) {
    std::string body, central;
    for (const Member& m : members) {
        const std::string packed = m.method == 8 ? deflate_raw(m.data) : m.data;
        const uint32_t crc = (uint32_t)crc32(0, (const Bytef*)m.data.data(), (uInt)m.data.size());
        const uint32_t offset = (uint32_t)body.size();
        auto common = [&](std::string& s) {
            put16(s, 0);  // flags
            put16(s, m.method);
            put16(s, 0x6000);  // time
            put16(s, 0x5821);  // date
            put32(s, crc);
            put32(s, (uint32_t)packed.size());
            put32(s, (uint32_t)m.data.size());
            put16(s, (uint32_t)m.name.size());
            put16(s, 0);  // extra
        };
        body += std::string("PK\3\4", 4);
        put16(body, 20);
        common(body);
        body += m.name;
        if (data_at) data_at->push_back({(off_t)body.size(), (off_t)packed.size()});
        body += packed;
        central += std::string("PK\1\2", 4);
        put16(central, 20 | 3 << 8);
        put16(central, 20);
        common(central);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0100644u << 16);
        put32(central, offset);
        central += m.name;
    }
    std::string end("PK\5\6", 4);
    put32(end, 0);
    put16(end, (uint32_t)members.size());
    put16(end, (uint32_t)members.size());
    put32(end, (uint32_t)central.size());
    put32(end, (uint32_t)body.size());
    put16(end, 0);
    return body + central + end;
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
        members.push_back({"m" + std::to_string(i), data, (uint16_t)(i % 2 ? 8 : 0)});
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
            members_.push_back({"m" + std::to_string(i), noise(length, (uint32_t)i + 100), (uint16_t)(i % 2 ? 8 : 0)});
        }
        std::vector<Extent> data_at;
        zip_ = build_zip(members_, &data_at);
        unreadable.clear();
        for (const Extent& e : data_at) unreadable.push_back(e.start + e.length / 2);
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
