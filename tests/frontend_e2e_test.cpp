// The stubs' start-up flow, run for real: sfxpack-made executables in a scratch folder,
// keys on standard input (or a pseudo-terminal), standard output compared byte for byte.
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "support/e2e.h"

namespace {

const std::string ZIP_BANNER = "cryptsfx: encrypted self extracting zip archive";
const std::string CAB_BANNER = "cryptsfx: encrypted self-extracting cabinet";
const std::string PROMPT = "\npassword: ";

// A zip with one stored member, written by Python's zipfile.
void make_zip(const std::string& path, const std::string& member, size_t size) {
    e2e::RunResult r = e2e::run("/usr/bin/python3",
                                {"-c",
                                 "import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                 "    n = int(sys.argv[3])\n"
                                 "    z.writestr(sys.argv[2], (bytes(range(251)) * (n // 251 + 1))[:n])\n",
                                 path, member, std::to_string(size)});
    ASSERT_EQ(r.status, 0) << r.err;
}

class FrontEnd : public ::testing::Test {
protected:
    // Packs a one-member zip onto the stub as setup.exe in the scratch folder.
    void make_setup(const std::string& stub, const std::string& password, size_t size = 1000,
                    const std::vector<std::string>& options = e2e::CHEAP_DERIVATION) {
        make_zip(dir / "payload.zip", "a.txt", size);
        e2e::pack(stub, dir / "payload.zip", dir / "setup.exe", password, options);
        unlink((dir / "payload.zip").c_str());
    }

    e2e::RunResult run_setup(const std::string& input, const std::string& argv0 = "./setup.exe",
                             const std::vector<std::string>& env = {}) {
        e2e::RunOptions options;
        options.cwd = dir.path();
        options.input = input;
        options.argv0 = argv0;
        options.env = env;
        return e2e::run(dir / "setup.exe", {}, options);
    }

    e2e::ScratchDir dir;
};

TEST_F(FrontEnd, RightPasswordExtractsAndDeletesTheTemporaryArchive) {
    for (const char* password : {"12345", "12345678", "123456789", "123456789012", "1234567890123",
                                 "1234567890123456"}) {
        make_setup("zipsfx-crypt", password);
        e2e::RunResult r = run_setup(std::string(password) + "\n");
        EXPECT_EQ(r.status, 0) << password << r.out;
        EXPECT_EQ(r.out.rfind(ZIP_BANNER + PROMPT + "\n", 0), 0u) << r.out;
        EXPECT_EQ(e2e::read_file(dir / "a.txt").size(), 1000u) << password;
        EXPECT_FALSE(e2e::exists(dir / "setup.zip"));
        unlink((dir / "a.txt").c_str());
    }
}

// A payload of several chunks shows exactly its dots: one before each block but the last
// whenever more than 2.5% of the plain size has been read since the previous one.
TEST_F(FrontEnd, LargePayloadPrintsItsDotsAndExtracts) {
    make_zip(dir / "payload.zip", "a.txt", 400000);
    const long plain_size = (long)e2e::read_file(dir / "payload.zip").size();
    e2e::pack("zipsfx-crypt", dir / "payload.zip", dir / "setup.exe", "secret");
    unlink((dir / "payload.zip").c_str());
    unsigned counter = 0, threshold = (unsigned)((double)plain_size * 0.025);
    std::string dots;
    for (long block = 0; block + 1 < (plain_size + 15) / 16; block++) {
        counter += 16;
        if (counter > threshold) {
            dots += '.';
            counter = 0;
        }
    }
    e2e::RunResult r = run_setup("secret\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind(ZIP_BANNER + PROMPT + "\n" + dots + "\nUnzipped file a.txt", 0), 0u)
        << r.out;
    EXPECT_EQ(e2e::read_file(dir / "a.txt").size(), 400000u);
    EXPECT_FALSE(e2e::exists(dir / "setup.zip"));
}

TEST_F(FrontEnd, CarriageReturnEndsThePasswordToo) {
    make_setup("zipsfx-crypt", "secret");
    EXPECT_EQ(run_setup("secret\r\n").status, 0);
    EXPECT_TRUE(e2e::exists(dir / "a.txt"));
}

// In the first payload format's prompt (the sealed one's edits: sealed_e2e_test.cpp).
TEST_F(FrontEnd, BackspaceIsPartOfThePassword) {
    make_setup("zipsfx-crypt", "abc\bdef", 1000, {"--legacy-payload"});
    EXPECT_EQ(run_setup("abc\bdef\n").status, 0);
    EXPECT_TRUE(e2e::exists(dir / "a.txt"));
    unlink((dir / "a.txt").c_str());
    EXPECT_EQ(run_setup("abdef\n").status, 1);  // editing is not applied
}

struct RefusedCase {
    const char* stub;
    const char* banner_extension;
    std::string input;
    std::string message;
};

// The first payload format's key rule (the sealed one takes any password: sealed_e2e_test.cpp).
TEST_F(FrontEnd, RefusedPasswordsEndWithCantFind) {
    const std::string no_key = "\nCan't generate decription key for this password";
    const RefusedCase cases[] = {
        {"zipsfx-crypt", ".zip", "wrong password\n", "\nPassword is incorrect"},
        {"zipsfx-crypt", ".zip", "\n", no_key},
        {"zipsfx-crypt", ".zip", "", no_key},  // end of input reads as Enter
        {"zipsfx-crypt", ".zip", "1234\n", no_key},
        {"zipsfx-crypt", ".zip", "12345678901234567\n", no_key},
        {"cabsfx-crypt", ".cab", "wrong password\n", "\nPassword is incorrect"},
    };
    for (const RefusedCase& c : cases) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        make_zip(dir / "payload", "a.txt", 10);
        e2e::pack(c.stub, dir / "payload", dir / "setup.exe", "right password", {"--legacy-payload"});
        std::string archive = std::string("./setup") + c.banner_extension;
        e2e::write_file(dir / archive, "left over");
        e2e::RunResult r = run_setup(c.input);
        std::string banner = std::string(c.stub) == "cabsfx-crypt" ? CAB_BANNER : ZIP_BANNER;
        EXPECT_EQ(r.out, banner + PROMPT + c.message + "\nCan't find " + archive + " to extract")
            << c.stub << " " << c.input;
        EXPECT_EQ(r.status, 1);
        // A file at the archive's name is somebody's: neither extracted nor deleted.
        EXPECT_EQ(e2e::read_file(dir / archive), "left over");
        EXPECT_FALSE(e2e::exists(dir / "a.txt"));
    }
}

TEST_F(FrontEnd, StartedByANameThatIsNotItsFile) {
    if (e2e::windows_stubs())
        GTEST_SKIP() << "under Wine argv[0] is always the .exe's full path; "
                        "windows_e2e_test starts a stub as \"setup\" through cmd instead";
    // "./setup" names no file: the stub finds itself through the system instead, and
    // its messages name the archive after its real name.
    make_setup("zipsfx-crypt", "secret");
    e2e::RunResult r = run_setup("secret\n", "./setup");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Can't"), std::string::npos) << r.out;
    EXPECT_EQ(e2e::read_file(dir / "a.txt").size(), 1000u);
    unlink((dir / "a.txt").c_str());

    make_setup("zipsfx", "");
    r = run_setup("", "./setup");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(e2e::read_file(dir / "a.txt").size(), 1000u);
    EXPECT_FALSE(e2e::exists(dir / "setup.zip"));
    EXPECT_FALSE(e2e::exists(dir / ".zip"));
}

// The archive is read where it lies: a folder at the name its messages give it and no
// temporary folder at all stand in nobody's way, and the folder is left as it was.
TEST_F(FrontEnd, NothingIsMadeBesideTheStubOrInTheTemporaryFolder) {
    if (e2e::windows_stubs())
        GTEST_SKIP() << "Wine itself does not start without its temporary folder; "
                        "windows_e2e_test checks the Windows stubs' own";
    const std::string missing = "TMPDIR=" + dir / "missing";
    make_setup("zipsfx", "");
    ASSERT_EQ(mkdir((dir / "setup.zip").c_str(), 0755), 0);
    e2e::RunResult r = run_setup("", "./setup.exe", {missing});
    EXPECT_EQ(r.out, ZIP_BANNER + "\nUnzipped file a.txt of size 1000");
    EXPECT_EQ(r.status, 0);

    make_setup("zipsfx-crypt", "secret");
    r = run_setup("secret\n", "./setup.exe", {missing});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nUnzipped file a.txt of size 1000"), std::string::npos) << r.out;
    EXPECT_TRUE(e2e::read_tree(dir / "setup.zip").empty());
    EXPECT_FALSE(e2e::exists(dir / "missing"));
}

TEST_F(FrontEnd, PlainStubLeavesAFileAtTheNameAlone) {
    make_setup("zipsfx", "");
    e2e::write_file(dir / "setup.zip", std::string(200000, 'x'));
    e2e::RunResult r = run_setup("");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(e2e::read_file(dir / "a.txt").size(), 1000u);
    EXPECT_EQ(e2e::read_file(dir / "setup.zip"), std::string(200000, 'x'));
}

TEST_F(FrontEnd, PlainPayloadOfExactlyOneChunk) {
    // Size the stored member so the whole zip is 65536 bytes: one full chunk, then an
    // empty last read.
    make_zip(dir / "probe.zip", "a.txt", 0);
    size_t member = 65536 - e2e::read_file(dir / "probe.zip").size();
    make_setup("zipsfx", "", member);
    ASSERT_EQ(e2e::read_file(dir / "setup.exe").size(), 65536u * 2);
    e2e::RunResult r = run_setup("");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(e2e::read_file(dir / "a.txt").size(), member);
}

TEST_F(FrontEnd, PlainStubWithNoPayload) {
    // The empty archive still goes to the extractor, which fails on it.
    e2e::write_file(dir / "setup.exe", e2e::read_file(e2e::stub("zipsfx")));
    chmod((dir / "setup.exe").c_str(), 0755);
    e2e::RunResult r = run_setup("");
    EXPECT_EQ(r.out.rfind(ZIP_BANNER, 0), 0u);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_FALSE(e2e::exists(dir / "setup.zip"));
}

// At a terminal the password is read raw: no echo, a "*" per key written to the terminal
// (not to standard output), and the terminal's mode is put back afterwards, also when
// the user interrupts the prompt.
class TerminalPrompt : public FrontEnd {
protected:
    void SetUp() override {
        if (e2e::windows_stubs())
            GTEST_SKIP() << "a Linux terminal (pty): the Windows stubs read keys from a console";
    }

    struct Session {
        pid_t pid;
        int master;
        int out;  // the stub's standard output
    };

    // With output_on_terminal, standard output is the terminal too, as in a shell.
    Session start(bool output_on_terminal = false) {
        int master, slave;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        if (original_mode_fd >= 0) close(original_mode_fd);
        original_mode_fd = slave;
        tcgetattr(slave, &original);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(output_on_terminal ? slave : out[1], 1);
            dup2(out[1], 2);
            close(master);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            e2e::exec_program(dir / "setup.exe", "./setup.exe");
            _exit(127);
        }
        close(out[1]);
        return {pid, master, out[0]};
    }

    // Everything the terminal shows until the stub has read a key and gone quiet.
    static std::string read_terminal(int master, int wait_ms) {
        std::string shown;
        char buffer[256];
        pollfd p = {master, POLLIN, 0};
        while (poll(&p, 1, wait_ms) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, (size_t)n);
        }
        return shown;
    }

    static std::string read_all(int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
        return text;
    }

    // waitpid, but a stub that hangs is killed after ten seconds and fails the test.
    static int wait_for(pid_t pid) {
        int status = 0;
        for (int i = 0; i < 1000; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the stub hung";
        return status;
    }

    bool mode_restored() {
        termios now;
        tcgetattr(original_mode_fd, &now);
        return now.c_lflag == original.c_lflag && now.c_iflag == original.c_iflag;
    }

    void TearDown() override {
        if (original_mode_fd >= 0) close(original_mode_fd);
    }

    termios original;
    int original_mode_fd = -1;
};

TEST_F(TerminalPrompt, StarsGoToTheTerminalAndTheModeComesBack) {
    make_setup("zipsfx-crypt", "secret");
    Session s = start();
    usleep(200000);
    ASSERT_EQ(write(s.master, "secret\r", 7), 7);
    std::string shown = read_terminal(s.master, 1000);
    int status = wait_for(s.pid);
    std::string out = read_all(s.out);
    EXPECT_EQ(shown, "******");  // no echo of the keys themselves
    EXPECT_EQ(out.find('*'), std::string::npos);
    EXPECT_EQ(out.rfind(ZIP_BANNER + PROMPT + "\n", 0), 0u) << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(mode_restored());
    EXPECT_TRUE(e2e::exists(dir / "a.txt"));
    close(s.master);
    close(s.out);
}

TEST_F(TerminalPrompt, InterruptDuringThePromptRestoresTheMode) {
    make_setup("zipsfx-crypt", "secret");
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        Session s = start();
        usleep(200000);
        ASSERT_EQ(write(s.master, "sec", 3), 3);
        read_terminal(s.master, 300);
        kill(s.pid, signal_number);
        int status = wait_for(s.pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
        EXPECT_TRUE(mode_restored()) << signal_number;
        close(s.master);
        close(s.out);
    }
}

// On a terminal the dots show as they come, while the payload is still being
// decrypted, not in one write at the end; and the run ends with a newline, so the
// shell's prompt starts on a line of its own. (Piped, the bytes are as ever: the tests
// above compare them whole.)
TEST_F(TerminalPrompt, DotsShowAsTheyComeAndTheRunEndsWithANewline) {
    make_zip(dir / "payload.zip", "a.txt", 48 << 20);
    e2e::pack("zipsfx-crypt", dir / "payload.zip", dir / "setup.exe", "secret");
    unlink((dir / "payload.zip").c_str());
    Session s = start(true);
    usleep(200000);
    ASSERT_EQ(write(s.master, "secret\r", 7), 7);
    std::string shown;
    int dots_in_first_arrival = -1;
    char buffer[4096];
    pollfd p = {s.master, POLLIN, 0};
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 600; i++) {  // a minute at most
        if (poll(&p, 1, 100) <= 0) {
            if (ended) break;  // gone, and all it wrote has been read
            ended = waitpid(s.pid, &status, WNOHANG) == s.pid;
            continue;
        }
        ssize_t n = read(s.master, buffer, sizeof buffer);
        if (n <= 0) break;
        std::string chunk(buffer, (size_t)n);
        if (dots_in_first_arrival < 0 && chunk.find('.') != std::string::npos)
            dots_in_first_arrival = (int)std::count(chunk.begin(), chunk.end(), '.');
        shown += chunk;
    }
    if (!ended) status = wait_for(s.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    size_t dots_at = shown.find('.');
    ASSERT_NE(dots_at, std::string::npos) << shown;
    size_t dots = shown.find_first_not_of('.', dots_at) - dots_at;
    EXPECT_GT(dots, 30u) << shown;
    EXPECT_LT(dots_in_first_arrival, (int)dots) << "every dot came at once";
    // The terminal turns each newline into CR LF.
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << shown;
    EXPECT_NE(shown.find("Unzipped file a.txt of size " + std::to_string(48 << 20) + "\r\n"), std::string::npos)
        << shown;
    close(s.master);
    close(s.out);
}

// The libraries an ELF program names for the loader (DT_NEEDED).
std::set<std::string> needed_libraries(const std::string& image) {
    std::set<std::string> names;
    Elf64_Ehdr header;
    if (image.size() < sizeof header) return names;
    memcpy(&header, image.data(), sizeof header);
    auto section = [&](size_t i) {
        Elf64_Shdr s{};
        size_t at = header.e_shoff + i * sizeof s;
        if (at + sizeof s <= image.size()) memcpy(&s, image.data() + at, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; i++) {
        Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        Elf64_Shdr strings = section(dynamic.sh_link);
        for (size_t at = dynamic.sh_offset; at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            memcpy(&entry, image.data() + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED) names.insert(image.c_str() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return names;
}

// Each Linux stub is exactly its payload offset long and asks the loader for the C
// library alone: libmspack is inside the cabinet stub, and nothing loads the C++ runtime
// libraries, whose loading alone costs every run a millisecond or two. On x86-64 and
// aarch64 the C library includes libpthread, where glibc kept the threads before 2.34 (an
// empty library since, a few hundredths of a millisecond to load), so that the stubs
// start on glibc 2.17 and later.
TEST(LinuxStubs, AreTheirOffsetLongAndNeedOnlyTheCLibrary) {
    if (e2e::windows_stubs()) GTEST_SKIP() << "the Windows stubs are checked in windows_e2e_test";
    const std::pair<const char*, size_t> stubs[] = {
        {"cabsfx-crypt", 81920}, {"zipsfx-crypt", 73728}, {"zipsfx", 65536}};
    for (const auto& [name, offset] : stubs) {
        if (!e2e::stub_built(name)) continue;  // not built for the processor under test
        std::string image = e2e::read_file(e2e::stub(name));
        ASSERT_EQ(image.size(), offset) << name;
        ASSERT_EQ(memcmp(image.data(), ELFMAG, SELFMAG), 0) << name;
        Elf64_Half machine;
        memcpy(&machine, image.data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
        std::set<std::string> c_library = {"libc.so.6"};
        if (machine == EM_X86_64 || machine == EM_AARCH64) c_library.insert("libpthread.so.0");
        EXPECT_EQ(needed_libraries(image), c_library) << name;
    }
}

}  // namespace
