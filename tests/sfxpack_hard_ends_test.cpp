// sfxpack ended the hard way: killed by a signal while it packs, checks or encrypts,
// its reader gone while it lists, its archive unreadable while the extractor checks
// it. Nothing of the plaintext may stay behind, and the exit tells what happened. The
// clean-up is also run in a forked child, on trees no kill could time.
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "builder/signal_cleanup.h"
#include "support/e2e.h"

namespace {

const char PASSWORD[] = "secret-1";

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(rng() & 0xFF);
    return s;
}

// The names in folder, "" when it is empty; for messages.
std::string listing(const std::string& folder) {
    std::string names;
    for (const auto& entry : e2e::read_tree(folder)) names += " " + entry.first;
    return names;
}

// True when an entry of folder whose name begins with prefix is a file of at least
// minimum_size bytes, or a folder holding one (by size only: the files are big).
bool holds(const std::string& folder, const std::string& prefix, off_t minimum_size) {
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || (!prefix.empty() && name.rfind(prefix, 0) != 0)) continue;
        struct stat st;
        std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) != 0) continue;
        found = S_ISDIR(st.st_mode) ? holds(path, "", minimum_size) : st.st_size >= minimum_size;
        if (found) break;
    }
    closedir(d);
    return found;
}

// sfxpack started in the background with TMPDIR set and the password on standard
// input; standard output goes to stdout_fd (or /dev/null), standard error to
// /dev/null. before_exec runs in the child just before sfxpack starts.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& tmpdir, int stdout_fd = -1,
               const std::function<void()>& before_exec = nullptr) {
        int input[2];
        EXPECT_EQ(pipe(input), 0);
        std::string line = std::string(PASSWORD) + "\n";
        EXPECT_EQ(write(input[1], line.data(), line.size()), (ssize_t)line.size());
        close(input[1]);
        pid_ = fork();
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_DFL);  // as from a shell; the tester may ignore it
            dup2(input[0], 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(stdout_fd >= 0 ? stdout_fd : null, 1);
            dup2(null, 2);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            std::vector<char*> argv;
            std::string program = e2e::sfxpack();
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (before_exec) before_exec();
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(input[0]);
    }
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool running() const {
        siginfo_t info{};
        return pid_ > 0 && waitid(P_PID, (id_t)pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    // Polls until ready() (true) or sfxpack ends or a minute passes (false).
    bool wait_until(const std::function<bool()>& ready) const {
        for (int i = 0; i < 60000; i++) {
            if (ready()) return true;
            if (!running()) return false;
            usleep(1000);
        }
        return false;
    }

    void signal(int number) const { kill(pid_, number); }

    // The wait status; sfxpack is killed when it runs a minute longer.
    int finish() {
        int status = 0;
        for (int i = 0; i < 6000 && waitpid(pid_, &status, WNOHANG) != pid_; i++) usleep(10000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            ADD_FAILURE() << "sfxpack hung";
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

class SfxpackHardEnds : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"in", "out", "tmp"}) mkdir((dir / d).c_str(), 0700);
    }

    std::vector<std::string> stub_args(const char* stub) {
        std::vector<std::string> args = {"-q", "--stub", e2e::stub(stub)};
        if (e2e::windows_stubs()) args.push_back("--windows");
        return args;
    }

    e2e::ScratchDir dir;
};

enum class Phase { PACKING, CHECKING, ENCRYPTING };

struct KillCase {
    const char* name;
    int signal;
    Phase phase;
};

// Killed in each of the three steps that hold plaintext or a half-made output: the
// archive being written (nameless: TMPDIR stays empty throughout), the extractor's
// scratch folder filling, the output's temporary filling beside the output.
TEST_F(SfxpackHardEnds, KilledMidRunLeavesNothing) {
    const KillCase cases[] = {
        {"SIGINT while packing", SIGINT, Phase::PACKING},
        {"SIGTERM while packing", SIGTERM, Phase::PACKING},
        {"SIGTERM while checking", SIGTERM, Phase::CHECKING},
        {"SIGHUP while checking", SIGHUP, Phase::CHECKING},
        {"SIGINT while encrypting", SIGINT, Phase::ENCRYPTING},
        {"SIGTERM while encrypting", SIGTERM, Phase::ENCRYPTING},
        {"SIGQUIT while encrypting", SIGQUIT, Phase::ENCRYPTING},
    };
    // Incompressible, so the deflate at level 12 takes seconds and every later step
    // has tens of MB to go through.
    e2e::write_file(dir / "in/big.bin", random_bytes(32 << 20, 3));
    std::string tmp = dir / "tmp", out = dir / "out";
    for (const KillCase& c : cases) {
        std::vector<std::string> args = stub_args("zipsfx-crypt");
        args.insert(args.end(), {"--level", c.phase == Phase::PACKING ? "12" : "1", "--password-stdin", "-o",
                                 out + "/setup", dir / "in/big.bin"});
        Background run(args, tmp);
        bool reached;
        switch (c.phase) {
        case Phase::PACKING:
            usleep(300000);
            reached = run.running() && listing(tmp).empty() && listing(out).empty();
            break;
        case Phase::CHECKING:
            reached = run.wait_until([&] { return holds(tmp, "sfxpack-check-", 1); });
            break;
        case Phase::ENCRYPTING:
            reached = run.wait_until([&] { return holds(out, "setup.sfxpack-", 1 << 20); });
            break;
        }
        ASSERT_TRUE(reached) << c.name << ": not caught in the step; TMPDIR:" << listing(tmp)
                             << "; output folder:" << listing(out);
        run.signal(c.signal);
        int status = run.finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << ": wait status " << status;
        EXPECT_EQ(listing(tmp), "") << c.name;
        EXPECT_EQ(listing(out), "") << c.name;
    }
}

// Forks a child with sfxpack's handlers in place, runs step there with a Leftover to
// take, then raises SIGTERM; the child's wait status (exit 125 when step fails).
int sigterm_after(const std::function<bool(Leftover&)>& step) {
    pid_t pid = fork();
    if (pid == 0) {
        ::signal(SIGTERM, SIG_DFL);  // the tester may ignore it
        clean_up_on_signal();
        Leftover leftover;
        if (!step(leftover)) _exit(125);
        raise(SIGTERM);
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Root's override of file modes gone: a read-only folder stops this process as it
// stops any user.
bool drop_capabilities() {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, data) == 0;
}

// The verifier's extracted tree holds folders read-only as the archive marks them; a
// signal must take what is in them too, as an ordinary user (a root run drops its
// override first).
TEST_F(SfxpackHardEnds, SignalEmptiesReadOnlyFolders) {
    const std::string check = dir / "tmp/sfxpack-check-1";
    ASSERT_EQ(e2e::run("/bin/mkdir", {"-p", check + "/tree/locked/deeper"}).status, 0);
    e2e::write_file(check + "/tree/locked/deeper/secret.txt", "plaintext\n");
    e2e::write_file(check + "/tree/locked/secret.txt", "plaintext\n");
    e2e::write_file(check + "/tree/open.txt", "plaintext\n");
    for (const char* folder : {"/tree/locked/deeper", "/tree/locked", "/tree"})
        ASSERT_EQ(chmod((check + folder).c_str(), 0500), 0) << folder;
    int status = sigterm_after([&](Leftover& leftover) {
        if (!drop_capabilities()) _exit(124);
        return leftover.take(check, true);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) GTEST_SKIP() << "capabilities cannot be dropped here";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
    EXPECT_EQ(listing(dir / "tmp"), "");
}

// What the clean-up took it knows by device and inode: once another file or folder
// stands at the name, that one stays. A folder taken is emptied through its own
// descriptor wherever it went.
TEST_F(SfxpackHardEnds, SignalSparesWhatNowStandsAtTheName) {
    const struct {
        const char* name;
        bool folder;
    } cases[] = {
        {"a file in the output's temporary's place", false},
        {"an empty folder in the scratch folder's place", true},
    };
    const std::string path = dir / "out/setup.sfxpack-1", moved = dir / "moved";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            e2e::write_file(path + "/secret.txt", "plaintext\n");
        } else {
            e2e::write_file(path, "half an output");
        }
        int status = sigterm_after([&](Leftover& leftover) {
            if (!leftover.take(path, c.folder) || rename(path.c_str(), moved.c_str()) != 0) return false;
            if (c.folder) return mkdir(path.c_str(), 0700) == 0;
            e2e::write_file(path, "someone else's\n");
            return true;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
        struct stat st;
        bool stands = lstat(path.c_str(), &st) == 0;
        EXPECT_TRUE(stands) << "what stands at the name was removed";
        if (stands && c.folder) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else if (stands) {
            EXPECT_EQ(e2e::read_file(path), "someone else's\n");
        }
        if (c.folder) {
            EXPECT_EQ(listing(moved), "") << "the taken folder keeps its plaintext";
        }
        ASSERT_EQ(e2e::run("/bin/rm", {"-rf", path, moved}).status, 0);
    }
}

// --list with its reader gone (sfxpack --list SETUP | head -1): the listing is longer
// than a pipe write, so SIGPIPE comes while the decrypted archive is still open.
TEST_F(SfxpackHardEnds, ReaderGoneLeavesNoDecryptedArchive) {
    for (int i = 0; i < 300; i++) e2e::write_file(dir / "in/member-" + std::to_string(i) + ".txt", "text\n");
    std::string setup = dir / "out/setup", tmp = dir / "tmp";
    {
        std::vector<std::string> args = stub_args("zipsfx-crypt");
        args.insert(args.end(), {"--password-stdin", "-o", setup, dir / "in"});
        Background pack(args, tmp);
        int status = pack.finish();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    int reader[2];
    ASSERT_EQ(pipe(reader), 0);
    close(reader[0]);
    Background list({"--list", "--password-stdin", setup}, tmp, reader[1]);
    close(reader[1]);
    int status = list.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "wait status " << status;
    EXPECT_EQ(listing(tmp), "");
}

// Puts a seccomp filter on this process (a child of the test); exits 125 when it cannot.
void install_filter(struct sock_filter* filter, size_t count) {
    struct sock_fprog program = {(unsigned short)count, filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        _exit(125);
}

// From here on every pread64 at offset 65536 fails with EIO: the zip engine's
// read-ahead then fails inside the data of a member that crosses that offset.
void fail_reads_at_64k() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[3])),  // offset, low half
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 65536, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[3]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    install_filter(filter, sizeof filter / sizeof filter[0]);
}

// A read error inside member data makes a stub exit with status 3 on the spot; the
// verifier runs the same engine and must get a verdict instead, and go on to print it.
TEST_F(SfxpackHardEnds, ReadErrorInsideMemberDataIsAFailingMember) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the read fault is a seccomp filter written for x86-64";
#endif
    // One stored member crossing 64 KiB, so the read at 65536 is inside its data.
    std::string archive = dir / "in/archive.zip";
    e2e::RunResult made = e2e::run("/usr/bin/python3", {"-c", R"(
import random, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("big.bin", random.Random(5).randbytes(200000))
)", archive});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string setup = dir / "out/setup", tmp = dir / "tmp";
    e2e::RunResult packed = e2e::run(e2e::sfxpack(), {e2e::stub("zipsfx"), archive, setup});
    ASSERT_EQ(packed.status, 0) << packed.err;

    struct Case {
        const char* name;
        std::function<void()> before_exec;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"readable", nullptr, 0, "1 members intact"},
        {"read fails at 64 KiB", fail_reads_at_64k, 2,
         "members that fail:\n  big.bin: the extractor does not extract it: Error reading from ZIP file\n"
         "  the extractor stops the run, as the stub would exit with status 3: Error reading from ZIP file\n"},
    };
    for (const Case& c : cases) {
        std::string report = dir / "report";
        int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        Background test({"--test", setup}, tmp, fd, c.before_exec);
        close(fd);
        int status = test.finish();
        std::string said = e2e::read_file(report);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.name << ": " << status << "\n" << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ":\n" << said;
        EXPECT_EQ(listing(tmp), "") << c.name;
    }
}

}  // namespace

namespace {

// From here on chdir and fchdir fail with EPERM.
void forbid_changing_directory() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chdir, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchdir, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    install_filter(filter, sizeof filter / sizeof filter[0]);
}

// The verifier runs the extractor into its scratch folder by a path of its own: started
// in a folder made read-only and kept from changing directory at all, sfxpack packs
// (its check included) and tests a self-extractor, and that folder stays as it was.
TEST_F(SfxpackHardEnds, VerifierNeitherEntersNorWritesTheCurrentDirectory) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64";
#endif
    e2e::write_file(dir / "in/a.txt", "alpha");
    mkdir((dir / "in/sub").c_str(), 0755);
    e2e::write_file(dir / "in/sub/b.txt", "bravo");
    const std::string here = dir / "here", setup = dir / "out/setup", tmp = dir / "tmp";
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    e2e::write_file(here + "/keep.txt", "kept");
    ASSERT_EQ(chmod(here.c_str(), 0555), 0);
    const std::function<void()> started_here = [&] {
        if (chdir(here.c_str()) != 0) _exit(124);
        forbid_changing_directory();
    };

    std::vector<std::string> pack = stub_args("zipsfx");
    pack.insert(pack.end(), {"-o", setup, dir / "in"});
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"packing", pack, ""},
        {"testing", {"--test", setup}, "members intact"},
    };
    for (const auto& c : cases) {
        std::string report = dir / "report";
        int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        Background run(c.args, tmp, fd, started_here);
        close(fd);
        int status = run.finish();
        std::string said = e2e::read_file(report);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status << "\n" << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ":\n" << said;
        EXPECT_EQ(listing(here), " keep.txt") << c.name;
        EXPECT_EQ(listing(tmp), "") << c.name;
    }
    chmod(here.c_str(), 0755);
}

}  // namespace
