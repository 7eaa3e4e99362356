// The temporary archive on a shared machine, run with the real stubs: made fresh and
// private, with no name on Linux (the stub holds it), gone when the run ends however
// it ends; and made beside the stub or in a private temporary folder however the stub
// is started.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace {

const char SKIP_ON_WINDOWS_PTY[] =
    "a Linux terminal and Linux signals; under Wine the console events are tested apart";

struct StubCase {
    const char* stub;
    const char* extension;
};
const StubCase ALL_STUBS[] = {
    {"zipsfx", ".zip"}, {"zipsfx-crypt", ".zip"}, {"cabsfx-crypt", ".cab"}};

const std::string PASSWORD = "secret-1";

// Writes the members given as (name, size) into a zip (Python's zipfile, stored) or a
// cabinet (gcab); member bytes are a fixed pattern.
void make_archive(const std::string& path, bool cabinet,
                  const std::vector<std::pair<std::string, size_t>>& members) {
    std::string list;
    for (const auto& [name, size] : members) list += name + " " + std::to_string(size) + "\n";
    e2e::RunResult r = e2e::run("/usr/bin/python3", {"-c", R"(
import os, subprocess, sys, tempfile, zipfile
path, cabinet = sys.argv[1], sys.argv[2] == "cab"
members = [line.split() for line in sys.argv[3].splitlines()]
data = lambda n: (bytes(range(256)) * (int(n) // 256 + 1))[:int(n)]
if not cabinet:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, size in members: z.writestr(name, data(size))
else:
    folder = tempfile.mkdtemp()
    for name, size in members:
        with open(os.path.join(folder, name), "wb") as f: f.write(data(size))
    subprocess.run(["/usr/bin/gcab", "-c", path] + [m[0] for m in members], cwd=folder, check=True)
    subprocess.run(["rm", "-r", folder])
)",
                                                path, cabinet ? "cab" : "zip", list});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string password_input(const std::string& stub) {
    return stub == "zipsfx" ? "" : PASSWORD + "\n";
}

// Every entry of a folder but "." and "..".
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class TemporaryArchive : public ::testing::Test {
protected:
    // Packs a one-member archive (a.txt) onto the stub as path.
    void make_setup(const std::string& stub, const std::string& path, size_t size = 1000) {
        bool cabinet = stub == "cabsfx-crypt";
        make_archive(dir / "payload", cabinet, {{"a.txt", size}});
        e2e::pack(stub, dir / "payload", path, PASSWORD);
        unlink((dir / "payload").c_str());
    }

    e2e::ScratchDir dir;
};

// What stands at a path, enough to tell that nothing changed it.
std::string snapshot(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " ";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        return what + "link to " + std::string(target, n > 0 ? (size_t)n : 0) + ": " +
               snapshot(std::string(target, n > 0 ? (size_t)n : 0));
    }
    if (S_ISREG(st.st_mode)) return what + e2e::read_file(path);
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : entries(path)) what += name + " ";
    }
    return what;
}

struct PlantedCase {
    const char* what;
    // Puts it at path; archive is a real archive of the stub's kind holding planted.txt.
    void (*plant)(const std::string& path, const std::string& archive, const std::string& elsewhere);
};

const PlantedCase PLANTED[] = {
    {"the user's own archive",
     [](const std::string& path, const std::string& archive, const std::string&) {
         e2e::write_file(path, e2e::read_file(archive));
     }},
    {"a read-only archive",
     [](const std::string& path, const std::string& archive, const std::string&) {
         e2e::write_file(path, e2e::read_file(archive));
         chmod(path.c_str(), 0444);
     }},
    {"a link to a read-only archive",
     [](const std::string& path, const std::string& archive, const std::string& elsewhere) {
         e2e::write_file(elsewhere, e2e::read_file(archive));
         chmod(elsewhere.c_str(), 0444);
         EXPECT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
     }},
    {"a named pipe",
     [](const std::string& path, const std::string&, const std::string&) {
         EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
     }},
    {"a folder",
     [](const std::string& path, const std::string& archive, const std::string&) {
         EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
         e2e::write_file(path + "/inside", e2e::read_file(archive));
     }},
};

// Whatever already stands at the temporary archive's name (a user's archive beside the
// self-extractor, a planted link or pipe, a folder) is never opened, extracted,
// truncated or deleted: the run makes its archive elsewhere. A right password
// extracts this payload; a wrong or empty one extracts nothing, and quickly.
TEST_F(TemporaryArchive, WhateverStandsAtItsNameIsLeftAlone) {
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        bool cabinet = std::string(c.stub) == "cabsfx-crypt";
        make_setup(c.stub, dir / "setup.exe");
        make_archive(dir / "planted-archive", cabinet, {{"planted.txt", 77}});
        std::vector<std::string> inputs = {password_input(c.stub)};
        if (std::string(c.stub) != "zipsfx") inputs.insert(inputs.end(), {"wrong-pw\n", "\n"});
        for (const PlantedCase& p : PLANTED) {
            for (const std::string& input : inputs) {
                const std::string what = std::string(c.stub) + ", " + p.what + ", input " + input;
                e2e::ScratchDir out;
                const std::string name = dir / "setup" + c.extension;
                p.plant(name, dir / "planted-archive", dir / "elsewhere");
                const std::string before = snapshot(name);
                e2e::RunOptions options;
                options.cwd = out.path();
                options.input = input;
                options.argv0 = "./setup.exe";
                options.timeout_seconds = 60;
                e2e::RunResult r = e2e::run(dir / "setup.exe", {}, options);
                bool right = input == password_input(c.stub);
                EXPECT_EQ(r.status, right ? 0 : 1) << what << r.out;
                EXPECT_EQ(entries(out.path()), right ? std::vector<std::string>{"a.txt"}
                                                     : std::vector<std::string>{})
                    << what << r.out;
                EXPECT_EQ(snapshot(name), before) << what;
                chmod((dir / "elsewhere").c_str(), 0644);
                chmod(name.c_str(), 0644);
                e2e::run("/bin/rm", {"-rf", name, dir / "elsewhere"});
            }
        }
    }
}

// A self-extractor named like its own temporary archive, or started through a link so
// named, stays as it is, and extracts.
TEST_F(TemporaryArchive, SelfExtractorNamedLikeItsArchiveStays) {
    if (e2e::windows_stubs())
        GTEST_SKIP() << "Windows starts programs by .exe names; the name data.zip has no "
                        "program there";
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        const std::string data = std::string("data") + c.extension;
        make_setup(c.stub, dir / data);
        ASSERT_EQ(chmod((dir / data).c_str(), 0755), 0);
        const std::string link = std::string("launch") + c.extension;
        ASSERT_EQ(symlink(data.c_str(), (dir / link).c_str()), 0);
        const std::string bytes = e2e::read_file(dir / data);
        for (const std::string& started : {data, link}) {
            e2e::ScratchDir out;
            e2e::RunOptions options;
            options.cwd = out.path();
            options.input = password_input(c.stub);
            options.argv0 = dir / started;
            options.timeout_seconds = 60;
            e2e::RunResult r = e2e::run(dir / started, {}, options);
            EXPECT_EQ(r.status, 0) << c.stub << " " << started << r.out;
            EXPECT_EQ(entries(out.path()), std::vector<std::string>{"a.txt"}) << c.stub << " " << started;
            EXPECT_TRUE(e2e::read_file(dir / data) == bytes) << c.stub << " " << started;
            char target[64] = {};
            EXPECT_EQ(readlink((dir / link).c_str(), target, sizeof target - 1), (ssize_t)data.size())
                << "the link is still there";
            EXPECT_EQ(std::string(target), data);
        }
        unlink((dir / data).c_str());
        unlink((dir / link).c_str());
    }
}

// A member named like the temporary archive, extracted beside the stub, is a member
// like any other: kept, never deleted with the archive. On Windows, where the run's
// archive holds that name, it fails with a line naming it.
TEST_F(TemporaryArchive, MemberNamedLikeTheArchiveIsKept) {
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        bool cabinet = std::string(c.stub) == "cabsfx-crypt";
        const std::string member = std::string("setup") + c.extension;
        make_archive(dir / "payload", cabinet, {{"a.txt", 1000}, {member, 4321}});
        e2e::pack(c.stub, dir / "payload", dir / "setup.exe", PASSWORD);
        unlink((dir / "payload").c_str());
        e2e::RunOptions options;
        options.cwd = dir.path();
        options.input = password_input(c.stub);
        options.argv0 = "./setup.exe";
        options.timeout_seconds = 60;
        e2e::RunResult r = e2e::run(dir / "setup.exe", {}, options);
        EXPECT_EQ(e2e::read_file(dir / "a.txt").size(), 1000u) << c.stub;
        if (e2e::windows_stubs()) {
            // The stub's handle holds the name: the member fails, said so, and the rest
            // of the archive is extracted.
            EXPECT_EQ(r.status, 2) << c.stub << r.out;
            EXPECT_NE(r.out.find(member), std::string::npos) << "no line names it: " << r.out;
        } else {
            EXPECT_EQ(r.status, 0) << c.stub << r.out;
            EXPECT_EQ(e2e::read_file(dir / member).size(), 4321u) << c.stub << r.out;
        }
        unlink((dir / member).c_str());
        unlink((dir / "a.txt").c_str());
    }
}

// Two runs of one self-extractor at once (a shared folder, two users): neither takes
// the other's archive; both extract the whole tree and leave nothing.
TEST_F(TemporaryArchive, TwoRunsAtOnce) {
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        bool cabinet = std::string(c.stub) == "cabsfx-crypt";
        // The big member keeps the first run extracting while the second starts.
        make_archive(dir / "payload", cabinet, {{"a.txt", 1000}, {"big.bin", 24 << 20}});
        e2e::pack(c.stub, dir / "payload", dir / "setup.exe", PASSWORD);
        unlink((dir / "payload").c_str());
        e2e::ScratchDir first_out, second_out;
        auto start = [&](const std::string& out) {
            e2e::RunOptions options;
            options.cwd = out;
            options.input = password_input(c.stub);
            options.argv0 = "./setup.exe";
            options.timeout_seconds = 120;
            return e2e::run(dir / "setup.exe", {}, options);
        };
        e2e::RunResult first;
        std::thread first_run([&] { first = start(first_out.path()); });
        for (int i = 0; i < 30000 && !e2e::exists(first_out / "a.txt"); i++) usleep(1000);
        e2e::RunResult second = start(second_out.path());
        first_run.join();
        for (const auto* r : {&first, &second}) EXPECT_EQ(r->status, 0) << c.stub << r->out;
        for (const auto* out : {&first_out, &second_out}) {
            EXPECT_EQ(entries(out->path()), (std::vector<std::string>{"a.txt", "big.bin"})) << c.stub;
            EXPECT_EQ(e2e::read_file(*out / "big.bin").size(), (size_t)(24 << 20)) << c.stub;
        }
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"setup.exe"}) << c.stub;
    }
}

// A partial payload is never extracted: decryption that stops midway (the file cut
// inside the body) ends the run with nothing extracted and nothing left.
TEST_F(TemporaryArchive, DecryptionFailingMidwayExtractsNothing) {
    for (const char* stub : {"zipsfx-crypt", "cabsfx-crypt"})
    for (bool sealed : {false, true}) {
        if (!e2e::stub_built(stub)) continue;  // not built for the processor under test
        bool cabinet = std::string(stub) == "cabsfx-crypt";
        make_archive(dir / "payload", cabinet, {{"a.txt", 1000}, {"b.txt", 200000}});
        e2e::pack(stub, dir / "payload", dir / "setup.exe", PASSWORD,
                  sealed ? e2e::CHEAP_DERIVATION : std::vector<std::string>{"--legacy-payload"});
        unlink((dir / "payload").c_str());
        std::string bytes = e2e::read_file(dir / "setup.exe");
        e2e::write_file(dir / "setup.exe", bytes.substr(0, bytes.size() - 100003));
        chmod((dir / "setup.exe").c_str(), 0755);
        e2e::ScratchDir out;
        e2e::RunOptions options;
        options.cwd = out.path();
        options.input = PASSWORD + "\n";
        options.argv0 = "./setup.exe";
        options.timeout_seconds = 60;
        e2e::RunResult r = e2e::run(dir / "setup.exe", {}, options);
        EXPECT_EQ(r.status, 1) << stub << r.out;
        EXPECT_NE(r.out.find(sealed ? "\nThe payload is damaged or was modified" : "\nCan't decrypt block"),
                  std::string::npos)
            << stub << r.out;
        EXPECT_EQ(entries(out.path()), std::vector<std::string>{}) << stub << r.out;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"setup.exe"}) << stub;
    }
}

// On Linux "\" is an ordinary character of a file name: a current folder or a stub
// named with one is used as it is, never split there.
TEST_F(TemporaryArchive, BackslashInSystemPathsIsAnOrdinaryCharacter) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "on Windows \"\\\" is a separator";
    ASSERT_EQ(mkdir((dir / "inner").c_str(), 0755), 0);
    const std::string odd = dir / "inner/..\\target";
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        make_setup(c.stub, dir / "set\\up");
        ASSERT_EQ(chmod((dir / "set\\up").c_str(), 0755), 0);
        e2e::RunOptions options;
        options.cwd = odd;
        options.input = password_input(c.stub);
        options.argv0 = dir / "set\\up";
        options.timeout_seconds = 60;
        e2e::RunResult r = e2e::run(dir / "set\\up", {}, options);
        EXPECT_EQ(r.status, 0) << c.stub << r.out;
        EXPECT_EQ(entries(odd), std::vector<std::string>{"a.txt"}) << c.stub << r.out;
        EXPECT_FALSE(e2e::exists(dir / "target")) << c.stub;
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"inner", "set\\up"})) << c.stub;
        unlink((odd + "/a.txt").c_str());
    }
}

// A stub started in the background, with the password typed on a terminal of its own.
class Running {
public:
    // With ignore_hangup the stub starts with SIGHUP ignored, as under nohup.
    Running(const std::string& program, const std::string& cwd, const std::string& input,
            const std::vector<std::string>& env = {}, bool ignore_hangup = false) {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        tcgetattr(slave_, &original_);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ::signal(SIGPIPE, SIG_DFL);  // as from a shell; the tester ignores it
            if (ignore_hangup) ::signal(SIGHUP, SIG_IGN);
            // Cores allowed, so that only the stub itself can keep one from being written.
            struct rlimit cores = {RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_CORE, &cores);
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(master_);
            for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
            if (chdir(cwd.c_str()) != 0) _exit(126);
            e2e::exec_program(program, program);
            _exit(127);
        }
        if (input.empty()) return;
        // Typed once the stub reads keys raw.
        termios mode;
        for (int i = 0; i < 500 && tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON); i++)
            usleep(10000);
        std::string typed = input.substr(0, input.size() - 1) + "\r";
        EXPECT_EQ(write(master_, typed.data(), typed.size()), (ssize_t)typed.size());
    }

    ~Running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    // Waits up to ten seconds for path to exist (and, with minimum_size, to be that big).
    bool wait_for(const std::string& path, off_t minimum_size = 0) const {
        struct stat st;
        for (int i = 0; i < 10000; i++) {
            if (lstat(path.c_str(), &st) == 0 && st.st_size >= minimum_size) return true;
            usleep(1000);
        }
        return false;
    }

    // The archive the stub holds without a name: a regular file among its descriptors
    // whose name is gone. False when there is none.
    bool held_archive(struct stat* st) const {
        std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
        for (const std::string& fd : entries(fds)) {
            char target[4096];
            ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            std::string name(target, (size_t)n);
            const std::string gone = " (deleted)";
            if (name.size() > gone.size() && name.compare(name.size() - gone.size(), gone.size(), gone) == 0 &&
                stat((fds + "/" + fd).c_str(), st) == 0 && S_ISREG(st->st_mode))
                return true;
        }
        return false;
    }

    // Waits up to ten seconds for the held archive to be minimum_size bytes.
    bool wait_for_held(off_t minimum_size = 0) const {
        struct stat st;
        for (int i = 0; i < 10000; i++) {
            if (held_archive(&st) && st.st_size >= minimum_size) return true;
            if (ended()) return false;
            usleep(1000);
        }
        return false;
    }

    // Whether the stub has ended (and waits to be reaped).
    bool ended() const {
        std::ifstream stat_file("/proc/" + std::to_string(pid_) + "/stat");
        std::string pid, name, state;
        return !(stat_file >> pid >> name >> state) || state == "Z";
    }

    void signal(int number) const { kill(pid_, number); }

    // The wait status; a stub still running after ten seconds is killed and fails.
    int finish() {
        int status = 0;
        for (int i = 0; i < 1000; i++) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            usleep(10000);
        }
        ADD_FAILURE() << "the stub hung";
        return -1;
    }

    bool terminal_restored() const {
        termios now;
        tcgetattr(slave_, &now);
        return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1;
    termios original_;
};

TEST_F(TemporaryArchive, PrivateFromItsFirstByte) {
    if (e2e::windows_stubs())
        GTEST_SKIP() << "Unix mode bits; the Windows stubs set an owner-only security "
                        "descriptor, which the Linux side cannot read";
    // Polled while a large payload is decrypted; the umask would allow group and others.
    make_setup("zipsfx-crypt", dir / "setup.exe", 8 << 20);
    mode_t saved = umask(022);
    Running run(dir / "setup.exe", dir.path(), PASSWORD + "\n");
    umask(saved);
    ASSERT_TRUE(run.wait_for_held(1));
    run.signal(SIGSTOP);
    struct stat st;
    ASSERT_TRUE(run.held_archive(&st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(e2e::exists(dir / "setup.zip")) << "nobody else can open what has no name";
    run.signal(SIGCONT);
    int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(e2e::exists(dir / "setup.zip"));
}

struct InterruptCase {
    const char* stub;
    bool during_extraction;  // else during decryption (or the plain stub's copy)
    int signal_number;
};

// An interrupt at any moment of the run: the stub dies of that signal, with the
// terminal's mode put back and nothing of it left. The stub is stopped while
// the test checks which step it is in, then signalled and let go.
TEST_F(TemporaryArchive, InterruptsLeaveNothingBehind) {
    if (e2e::windows_stubs()) GTEST_SKIP() << SKIP_ON_WINDOWS_PTY;
    const InterruptCase cases[] = {
        {"zipsfx-crypt", false, SIGINT},  {"zipsfx-crypt", false, SIGTERM},
        {"zipsfx-crypt", false, SIGHUP},  {"zipsfx-crypt", false, SIGQUIT},
        {"zipsfx-crypt", true, SIGINT},   {"zipsfx-crypt", true, SIGTERM},
        {"zipsfx-crypt", true, SIGHUP},   {"zipsfx", false, SIGTERM},
        {"zipsfx", true, SIGINT},         {"cabsfx-crypt", false, SIGHUP},
        {"cabsfx-crypt", true, SIGTERM},  {"zipsfx-crypt", true, SIGPIPE},
        {"cabsfx-crypt", false, SIGPIPE},
    };
    // Small members first: the big one keeps the extractor busy after they appear.
    const size_t BIG = 8 << 20;
    std::vector<std::pair<std::string, size_t>> members;
    for (int i = 0; i < 300; i++) members.push_back({"m" + std::to_string(1000 + i), 100});
    members.push_back({"big.bin", BIG});
    make_archive(dir / "payload.zip", false, members);
    make_archive(dir / "payload.cab", true, {{"m1000", 100}, {"big.bin", BIG / 3}});
    e2e::ScratchDir out;
    std::string packed;  // the stub setup.exe is made of
    for (const InterruptCase& c : cases) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        std::string what = std::string(c.stub) + (c.during_extraction ? " extracting" : " decrypting") +
                           " signal " + std::to_string(c.signal_number);
        bool cabinet = std::string(c.stub) == "cabsfx-crypt";
        const std::string payload = dir / (cabinet ? "payload.cab" : "payload.zip");
        if (packed != c.stub) e2e::pack(c.stub, payload, dir / "setup.exe", PASSWORD);
        packed = c.stub;
        const off_t plain_size = (off_t)e2e::read_file(payload).size();
        // On a loaded machine the stub may be past the step by the time it is stopped;
        // then it is tried again.
        for (int attempt = 1;; attempt++) {
            Running run(dir / "setup.exe", out.path(), password_input(c.stub));
            struct stat st;
            bool in_step;
            if (c.during_extraction) {
                // An extracted member shows the extractor at work; the archive is still held.
                ASSERT_TRUE(run.wait_for(out / "m1000", 1)) << what;
                run.signal(SIGSTOP);
                in_step = run.held_archive(&st);
            } else {
                // The cabinet stub may extract beside its decryption: m1000 can be out
                // before the archive is whole. A busy machine may not look in before the
                // stub is done.
                if (!run.wait_for_held(1)) {
                    ASSERT_LT(attempt, 3) << what << ": never seen holding its archive";
                    for (const std::string& name : entries(out.path())) unlink((out / name).c_str());
                    continue;
                }
                run.signal(SIGSTOP);
                in_step = run.held_archive(&st) && st.st_size < plain_size &&
                          (cabinet || !e2e::exists(out / "m1000"));
            }
            if (!in_step && attempt < 3) {
                for (const std::string& name : entries(out.path())) unlink((out / name).c_str());
                continue;  // the destructor kills it
            }
            EXPECT_TRUE(in_step) << what;
            run.signal(c.signal_number);
            run.signal(SIGCONT);
            int status = run.finish();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
                << what << " " << status;
            EXPECT_FALSE(WCOREDUMP(status)) << what;  // a core would hold the password
            EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"payload.cab", "payload.zip", "setup.exe"}))
                << what;
            EXPECT_TRUE(run.terminal_restored()) << what;
            for (const std::string& name : entries(out.path())) unlink((out / name).c_str());
            break;
        }
    }
}

// A hangup the caller chose to ignore (nohup) stays ignored: the run goes on and
// extracts everything.
TEST_F(TemporaryArchive, IgnoredHangupStaysIgnored) {
    if (e2e::windows_stubs()) GTEST_SKIP() << SKIP_ON_WINDOWS_PTY;
    std::vector<std::pair<std::string, size_t>> members = {{"m1000", 100}, {"big.bin", 8 << 20}};
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        bool cabinet = std::string(c.stub) == "cabsfx-crypt";
        make_archive(dir / "payload", cabinet, members);
        e2e::pack(c.stub, dir / "payload", dir / "setup.exe", PASSWORD);
        unlink((dir / "payload").c_str());
        e2e::ScratchDir out;
        Running run(dir / "setup.exe", out.path(), password_input(c.stub), {}, true);
        ASSERT_TRUE(run.wait_for(out / "m1000", 1)) << c.stub;
        run.signal(SIGHUP);
        int status = run.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.stub << " " << status;
        EXPECT_EQ(e2e::read_file(out / "big.bin").size(), (size_t)(8 << 20)) << c.stub;
    }
}

// However it is started, the stub finds its own file, and its temporary archive lies
// beside it or in a private temporary folder; either is gone after the run.
class StartedAnyHow : public TemporaryArchive {
protected:
    void SetUp() override {
        if (e2e::windows_stubs())
            GTEST_SKIP() << "Linux ways of starting a program; under Wine the stub is started "
                            "through cmd in windows_e2e_test";
        for (const char* folder : {"out", "tmp"}) {
            ASSERT_EQ(mkdir((dir / folder).c_str(), 0777), 0);
            ASSERT_EQ(chmod((dir / folder).c_str(), 0777), 0);  // for the runs as nobody
        }
    }

    struct Start {
        std::string program;
        std::vector<std::string> args;
        std::string argv0;  // empty: the program's path
        std::string cwd;    // empty: the out folder
    };

    // Runs the stub with its own temporary folder and checks that a.txt came out in the
    // current folder and that nothing else was left there, beside the stub (in
    // stub_folder) or in the temporary folder.
    void run_and_check(const std::string& stub, const Start& start, const std::string& stub_folder) {
        const std::string what = stub + " started as " + (start.argv0.empty() ? start.program : start.argv0);
        e2e::RunOptions options;
        options.cwd = start.cwd.empty() ? dir / "out" : start.cwd;
        options.input = password_input(stub);
        options.argv0 = start.argv0;
        options.env = {"TMPDIR=" + dir / "tmp"};
        e2e::RunResult r = e2e::run(start.program, start.args, options);
        EXPECT_EQ(r.status, 0) << what << r.out;
        EXPECT_EQ(r.out.find("Can't"), std::string::npos) << what << r.out;
        EXPECT_EQ(e2e::read_file(options.cwd + "/a.txt").size(), 1000u) << what;
        unlink((options.cwd + "/a.txt").c_str());
        EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{}) << what;
        EXPECT_EQ(entries(dir / "tmp"), std::vector<std::string>{}) << what;
        EXPECT_EQ(entries(stub_folder), std::vector<std::string>{"setup"}) << what;
    }
};

TEST_F(StartedAnyHow, ThroughPath) {
    if (e2e::emulated_stubs())
        GTEST_SKIP() << "another program starts the stub, which the kernel hands to no emulator here";
    ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        make_setup(c.stub, dir / "bin/setup");
        run_and_check(c.stub, {"/usr/bin/env", {"PATH=" + dir / "bin", "setup"}, "", ""}, dir / "bin");
    }
}

TEST_F(StartedAnyHow, ByRelativePaths) {
    // Both names once led the temporary archive into the current folder, as ".zip" and
    // "..zip".
    const std::string media = dir / "media";
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        make_setup(c.stub, media + "/setup");
        run_and_check(c.stub, {media + "/setup", {}, "../media/setup", ""}, media);
        run_and_check(c.stub, {media + "/setup", {}, "./setup", media}, media);
    }
}

TEST_F(StartedAnyHow, FromDottedFoldersWithoutExtension) {
    const std::string folder = dir / "first.last";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/Downloads").c_str(), 0755), 0);
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        make_setup(c.stub, folder + "/Downloads/setup");
        run_and_check(c.stub, {folder + "/Downloads/setup", {}, "", ""}, folder + "/Downloads");
        EXPECT_EQ(entries(folder), std::vector<std::string>{"Downloads"}) << c.stub;
    }
}

// A folder the user may not write: the temporary archive goes to a private folder in
// the temporary folder. Run as nobody, since root may write anywhere.
TEST_F(StartedAnyHow, FromAReadOnlyFolder) {
    if (e2e::emulated_stubs())
        GTEST_SKIP() << "another program starts the stub, which the kernel hands to no emulator here";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the stub as nobody";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string media = dir / "media";
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    for (const StubCase& c : ALL_STUBS) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        chmod(media.c_str(), 0755);
        make_setup(c.stub, media + "/setup");
        chmod(media.c_str(), 0555);
        run_and_check(c.stub,
                      {"/usr/bin/setpriv",
                       {"--reuid=nobody", "--regid=nogroup", "--clear-groups", media + "/setup"}, "", ""},
                      media);
    }
}

// The private folder is made with mode 0700, the archive for it 0600; the messages name
// the real path.
TEST_F(StartedAnyHow, PrivateFolderWhileTheRunIsUnderWay) {
    make_setup("zipsfx-crypt", dir / "setup.exe", 8 << 20);
    ASSERT_EQ(mkdir((dir / "setup.zip").c_str(), 0755), 0);  // no archive beside the stub
    const std::string tmp = "TMPDIR=" + dir / "tmp";
    Running run(dir / "setup.exe", dir / "out", PASSWORD + "\n", {tmp});
    std::vector<std::string> made;
    for (int i = 0; i < 10000 && made.empty(); i++, usleep(1000)) made = entries(dir / "tmp");
    ASSERT_EQ(made.size(), 1u);
    const std::string folder = dir / "tmp/" + made[0];
    EXPECT_EQ(made[0].rfind("cryptsfx-", 0), 0u) << made[0];
    ASSERT_TRUE(run.wait_for_held(1));
    run.signal(SIGSTOP);  // held while it is looked at
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(run.held_archive(&st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    run.signal(SIGTERM);
    run.signal(SIGCONT);
    int status = run.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(entries(dir / "tmp"), std::vector<std::string>{});
}

TEST_F(StartedAnyHow, MessagesNameTheRealPath) {
    // A write that fails in the private folder (the file size limit) is reported under
    // the temporary archive's real path.
    make_setup("zipsfx-crypt", dir / "setup.exe", 1 << 20);
    ASSERT_EQ(mkdir((dir / "setup.zip").c_str(), 0755), 0);
    e2e::RunOptions options;
    options.cwd = dir / "out";
    options.input = PASSWORD + "\n";
    options.env = {"TMPDIR=" + dir / "tmp"};
    options.file_size_limit = 100000;
    e2e::RunResult r = e2e::run(dir / "setup.exe", {}, options);
    EXPECT_EQ(r.status, 1) << r.out;
    size_t at = r.out.find("\nCan't write data to " + dir / "tmp/cryptsfx-");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string real = r.out.substr(at + 21, r.out.find('\n', at + 1) - at - 21);
    EXPECT_EQ(real.substr(real.size() - 10), "/setup.zip") << real;
    EXPECT_NE(r.out.find("\nCan't find " + real + " to extract"), std::string::npos) << r.out;
    EXPECT_EQ(entries(dir / "tmp"), std::vector<std::string>{});
}

}  // namespace
