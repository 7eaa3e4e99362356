// sfxpack's refusals and its output layout.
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
#include <string>

#include "sfxfront/payload_format.h"
#include "sfxfront/sealed_format.h"
#include "support/e2e.h"

namespace {

// An end record and nothing else: a zip without members.
std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

class Sfxpack : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::write_file(dir / "archive", empty_zip());
        e2e::write_file(dir / "password", "secret\n");
    }

    e2e::RunResult pack(std::vector<std::string> args, const std::string& input = "",
                        const std::vector<std::string>& env = {}) {
        e2e::RunOptions options;
        options.input = input;
        options.env = env;
        return e2e::run(e2e::sfxpack(), args, options);
    }

    e2e::ScratchDir dir;
};

TEST_F(Sfxpack, PlainStubGetsTheArchiveByteForByte) {
    e2e::RunResult r = pack({e2e::stub("zipsfx"), dir / "archive", dir / "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::read_file(dir / "out"), e2e::read_file(e2e::stub("zipsfx")) + empty_zip());
    struct stat st;
    ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(Sfxpack, LegacyLayout) {
    // Stub, 512-byte header, whole blocks; nothing random, so two runs with one password
    // give the same bytes.
    for (const char* stub : {"zipsfx-crypt", "cabsfx-crypt"}) {
        // --force: a zip is no cabinet.
        e2e::RunResult r = pack({"--legacy-payload", "--force", "--password-file", dir / "password", e2e::stub(stub),
                                 dir / "archive", dir / "a"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = pack({"--legacy-payload", "--force", "--password-stdin", e2e::stub(stub), dir / "archive", dir / "b"},
                 "secret\n");
        ASSERT_EQ(r.status, 0) << r.err;
        std::string a = e2e::read_file(dir / "a"), b = e2e::read_file(dir / "b");
        std::string stub_bytes = e2e::read_file(e2e::stub(stub));
        EXPECT_EQ(a.size(), stub_bytes.size() + 512 + 32);
        EXPECT_EQ(a.substr(0, stub_bytes.size()), stub_bytes);
        EXPECT_TRUE(a == b) << "two runs differ";
        // The stub holds the signature to compare with; the payload only encrypted.
        EXPECT_EQ(a.find(payload_signature, stub_bytes.size()), std::string::npos) << "the signature is encrypted";
        // The empty zip lists as no archive; the kind's line comes first all the same.
        r = pack({"--list", "--password-file", dir / "password", dir / "a"});
        EXPECT_NE(r.out.find("; payload: legacy (no key derivation)\n"), std::string::npos) << r.out;
    }
}

// Stub, the 512-byte header with its magic in the clear, the empty zip as one chunk and
// its tag. A fresh salt each run, so two runs differ, unless SOURCE_DATE_EPOCH asks for
// identical bytes; the ready form and packing files alike.
TEST_F(Sfxpack, SealedLayoutAndReproducibility) {
    mkdir((dir / "in").c_str(), 0755);
    e2e::write_file(dir / "in/file.txt", "x");
    const std::vector<std::string> epoch = {"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC"};
    const std::string password = "a longer secret\n";
    for (const char* stub : {"zipsfx-crypt", "cabsfx-crypt"}) {
        SCOPED_TRACE(stub);
        const std::string stub_bytes = e2e::read_file(e2e::stub(stub));
        std::string made[4];
        for (int i = 0; i < 4; i++) {
            std::string out = dir / ("setup" + std::to_string(i));
            e2e::RunResult r = pack({"--force", "--password-stdin", e2e::stub(stub), dir / "archive", out}, password,
                                    i < 2 ? std::vector<std::string>() : epoch);
            ASSERT_EQ(r.status, 0) << r.err;
            made[i] = e2e::read_file(out);
        }
        EXPECT_EQ(made[0].size(), stub_bytes.size() + SEALED_HEADER_SIZE + empty_zip().size() + SEALED_TAG_SIZE);
        EXPECT_EQ(made[0].substr(0, stub_bytes.size()), stub_bytes);
        EXPECT_EQ(made[0].substr(stub_bytes.size(), 16), "cryptsfx payload");
        EXPECT_NE(made[0].substr(stub_bytes.size() + SEALED_SALT_AT, SEALED_SALT_SIZE),
                  made[1].substr(stub_bytes.size() + SEALED_SALT_AT, SEALED_SALT_SIZE));
        EXPECT_TRUE(made[2] == made[3]) << "two packs with SOURCE_DATE_EPOCH differ";
        e2e::RunResult r = pack({"--list", "--password-stdin", dir / "setup0"}, password);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), dir / "setup0" + ": " + stub +
                  " self-extractor for Linux x86-64; payload: sealed (Argon2id, 64 MiB, 3 passes, 4 lanes)");
    }
    std::string made[2];
    for (int i = 0; i < 2; i++) {
        std::string out = dir / ("packed" + std::to_string(i));
        e2e::RunResult r = pack({"-q", "--password-stdin", "-o", out, dir / "in"}, password, epoch);
        ASSERT_EQ(r.status, 0) << r.err;
        made[i] = e2e::read_file(out);
    }
    EXPECT_TRUE(made[0] == made[1]) << "two packs with SOURCE_DATE_EPOCH differ";
}

// The derivation's cost at the options' bounds, as --list reads it back.
TEST_F(Sfxpack, CostOptionsReachTheHeader) {
    mkdir((dir / "in").c_str(), 0755);
    e2e::write_file(dir / "in/file.txt", "x");
    const struct {
        std::vector<std::string> options;
        const char* listed;
    } cases[] = {
        {{"--kdf-memory", "8", "--kdf-passes", "1", "--kdf-lanes", "1"}, "(Argon2id, 8 MiB, 1 pass, 1 lane)"},
        {{"--kdf-memory", "16", "--kdf-passes", "16", "--kdf-lanes", "16"}, "(Argon2id, 16 MiB, 16 passes, 16 lanes)"},
        {{"--kdf-passes", "2"}, "(Argon2id, 64 MiB, 2 passes, 4 lanes)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", "--password-file", dir / "password", "-o", dir / "setup", dir / "in"});
        e2e::RunResult r = pack(args);
        ASSERT_EQ(r.status, 0) << c.listed << ": " << r.err;
        r = pack({"--test", "--password-file", dir / "password", dir / "setup"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        r = pack({"--list", "--password-file", dir / "password", dir / "setup"});
        EXPECT_NE(r.out.find(c.listed), std::string::npos) << r.out;
    }
}

// Warnings are about the output, so -q keeps them: one line each.
TEST_F(Sfxpack, WarningsShowEvenWhenQuiet) {
    const std::string crypt = e2e::stub("zipsfx-crypt");
    const struct {
        std::vector<std::string> args;
        std::string password;
        std::string warned;  // "" for none
    } cases[] = {
        {{"-q", "--force", "--password-stdin", crypt, dir / "archive", dir / "out"}, "8 chars!\n", ""},
        {{"-q", "--force", "--password-stdin", crypt, dir / "archive", dir / "out"}, "7 chars\n",
         "sfxpack: warning: the password has only 7 characters; one of 8 or more (better: several random words) "
         "resists guessing far longer\n"},
        {{"-q", "--force", "--password-stdin", crypt, dir / "archive", dir / "out"}, "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\n",
         "sfxpack: warning: the password has only 4 characters; one of 8 or more (better: several random words) "
         "resists guessing far longer\n"},
        {{"-q", "--legacy-payload", "--force", "--password-stdin", crypt, dir / "archive", dir / "out"}, "legacy-secret\n",
         "sfxpack: warning: --legacy-payload is weak: no key derivation (a guess costs one key setup), blocks "
         "encrypted each on its own, nothing authenticated, passwords of 5 to 16 bytes\n"},
    };
    for (const auto& c : cases) {
        e2e::RunResult r = pack(c.args, c.password);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warned);
        EXPECT_TRUE(e2e::exists(dir / "out"));
        unlink((dir / "out").c_str());
    }
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* says;
    int status = 1;  // 2: a usage error
};

TEST_F(Sfxpack, Refusals) {
    e2e::write_file(dir / "short-stub", std::string(70000, 's'));
    e2e::write_file(dir / "stub-copy", e2e::read_file(e2e::stub("zipsfx-crypt")));
    ASSERT_EQ(truncate((dir / "huge").c_str(), 0), -1);  // not there yet
    e2e::write_file(dir / "huge", "");
    // Sparse, one byte more than an encrypted payload's 32-bit size field holds.
    ASSERT_EQ(truncate((dir / "huge").c_str(), 4294967296LL), 0);
    const std::string crypt = e2e::stub("zipsfx-crypt");
    const RefusalCase cases[] = {
        {"legacy password of 4 bytes", {"--legacy-payload", "--password-stdin", crypt, dir / "archive", dir / "out"}, "1234\n", "5 to 16"},
        {"legacy password of 17 bytes", {"--legacy-payload", "--password-stdin", crypt, dir / "archive", dir / "out"}, "12345678901234567\n", "5 to 16"},
        {"empty legacy password", {"--legacy-payload", "--password-stdin", crypt, dir / "archive", dir / "out"}, "\n", "5 to 16"},
        {"legacy password with CR inside", {"--legacy-payload", "--password-stdin", crypt, dir / "archive", dir / "out"}, "abc\rdefg\n", "cannot be typed"},
        {"empty password", {"--password-stdin", crypt, dir / "archive", dir / "out"}, "\n", "the password is empty"},
        {"password of 1024 bytes", {"--password-stdin", crypt, dir / "archive", dir / "out"}, std::string(1024, 'p') + "\n", "at most 1023"},
        {"password with CR inside", {"--password-stdin", crypt, dir / "archive", dir / "out"}, "abc\rdefgh\n", "control character"},
        {"password not UTF-8", {"--password-stdin", crypt, dir / "archive", dir / "out"}, "abc\xe9" "defgh\n", "not valid UTF-8"},
        {"not a stub", {"--password-stdin", dir / "short-stub", dir / "archive", dir / "out"}, "secret\n", "not a stub"},
        {"legacy archive of 4 GiB", {"--legacy-payload", "--password-stdin", crypt, dir / "huge", dir / "out"}, "secret\n", "4294967295 bytes (4 GiB - 1)"},
        {"legacy cabinet of 4 GiB", {"--legacy-payload", "--password-stdin", e2e::stub("cabsfx-crypt"), dir / "huge", dir / "out"}, "secret\n", "--zip (no password)"},
        {"output is the archive", {"--password-stdin", crypt, dir / "archive", dir / "archive"}, "secret\n", "which it would replace"},
        {"output is the stub", {"--password-stdin", dir / "stub-copy", dir / "archive", dir / "stub-copy"}, "secret\n", "which it would replace"},
        {"missing archive", {"--password-stdin", crypt, dir / "absent", dir / "out"}, "secret\n", "cannot open"},
        {"password for the plain stub", {"--password-stdin", e2e::stub("zipsfx"), dir / "archive", dir / "out"}, "secret\n", "takes no password", 2},
    };
    std::string archive_before = e2e::read_file(dir / "archive");
    for (const RefusalCase& c : cases) {
        e2e::RunResult r = pack(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(e2e::exists(dir / "out")) << c.name;
    }
    EXPECT_EQ(e2e::read_file(dir / "archive"), archive_before);
    EXPECT_EQ(e2e::read_file(dir / "stub-copy"), e2e::read_file(crypt));
    // Nothing half-written is left under any name.
    unlink((dir / "huge").c_str());
    for (const auto& entry : e2e::read_tree(dir.path()))
        EXPECT_EQ(entry.first.find("sfxpack-"), std::string::npos) << entry.first;
}

// sfxpack knows its stubs by the marker the build ends each with, not by size: any
// other program, of whatever size, is neither a stub nor a self-extractor.
TEST_F(Sfxpack, StubsAreKnownByTheirMarker) {
    for (const char* name : {"zipsfx", "zipsfx-crypt", "cabsfx-crypt"}) {
        std::string stub = e2e::read_file(e2e::stub(name));
        std::string marker = std::string("[cryptsfx stub ") + name + "]";
        EXPECT_EQ(stub.substr(stub.size() - marker.size()), marker) << name;
    }
    std::string plain = e2e::read_file(e2e::stub("zipsfx"));
    std::string unmarked = plain;
    unmarked[unmarked.size() - 2] = 'X';
    e2e::write_file(dir / "unmarked-stub", unmarked);
    e2e::write_file(dir / "unmarked-setup", unmarked + empty_zip());
    // A program as long as a stub with a payload, and one as long as the stub itself.
    std::string program = e2e::read_file(e2e::sfxpack());
    e2e::write_file(dir / "program", program);
    e2e::write_file(dir / "program-of-a-stub's-size", program.substr(0, plain.size()));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--list", dir / "program"}, "is not a self-extractor"},
        {{"--test", dir / "program"}, "is not a self-extractor"},
        {{"--list", dir / "unmarked-setup"}, "is not a self-extractor"},
        {{dir / "unmarked-stub", dir / "archive", dir / "out"}, "is not a stub"},
        {{dir / "program-of-a-stub's-size", dir / "archive", dir / "out"}, "is not a stub"},
        {{"--zip", "--stub", dir / "unmarked-stub", "-o", dir / "out", dir / "archive"}, "is not a stub"},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = pack(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(e2e::exists(dir / "out"));
    }
    e2e::write_file(dir / "setup", plain + empty_zip());
    e2e::RunResult r = pack({"--list", dir / "setup"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(dir / "setup" + ": zipsfx self-extractor for Linux x86-64\n", 0), 0u) << r.out;
    // The ELF header's machine field (e_machine, at 18) tells an aarch64 stub.
    std::string arm = plain;
    arm[18] = (char)183;
    arm[19] = 0;
    e2e::write_file(dir / "arm-setup", arm + empty_zip());
    r = pack({"--list", dir / "arm-setup"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(dir / "arm-setup" + ": zipsfx self-extractor for Linux aarch64\n", 0), 0u) << r.out;
}

TEST_F(Sfxpack, NeverTakesAPasswordOnTheCommandLine) {
    e2e::RunResult r = pack({"--password=secret", e2e::stub("zipsfx-crypt"), dir / "archive", dir / "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not taken on the command line"), std::string::npos) << r.err;
    // Without a terminal it cannot ask, and says how to give one.
    r = pack({e2e::stub("zipsfx-crypt"), dir / "archive", dir / "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no terminal"), std::string::npos) << r.err;
    EXPECT_FALSE(e2e::exists(dir / "out"));
}

// Output of the terminal until text appears (or five seconds pass).
std::string read_until(int master, const std::string& text, std::string* seen) {
    char buffer[256];
    pollfd p = {master, POLLIN, 0};
    while (seen->find(text) == std::string::npos && poll(&p, 1, 5000) > 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen->append(buffer, (size_t)n);
    }
    return *seen;
}

// Waits until the terminal's echo is off: sfxpack is then reading the password.
bool echo_goes_off(int master) {
    for (int i = 0; i < 500; i++) {
        termios mode;
        if (tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ECHO)) return true;
        usleep(10000);
    }
    return false;
}

// Starts sfxpack with args on the pseudo-terminal whose sides are master and slave, as
// its controlling terminal and all three standard streams.
pid_t start_at_terminal(const std::vector<std::string>& args, int master, int slave) {
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        std::vector<char*> argv = {const_cast<char*>("sfxpack")};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(e2e::sfxpack().c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// At a terminal of its own (a pseudo-terminal), sfxpack asks twice without echo.
TEST_F(Sfxpack, AsksAtTheTerminalTwiceWithoutEcho) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string stub = e2e::stub("zipsfx-crypt"), archive = dir / "archive", out = dir / "out";
    pid_t pid = start_at_terminal({stub, archive, out}, master, slave);
    close(slave);
    std::string seen;
    for (const char* prompt : {"password: ", "password again: "}) {
        read_until(master, prompt, &seen);
        ASSERT_TRUE(echo_goes_off(master)) << seen;
        ASSERT_EQ(write(master, "secret\n", 7), 7);
        seen.clear();
    }
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) != pid; i++) usleep(10000);
    if (!WIFEXITED(status)) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(seen.find("secret"), std::string::npos) << "the password was echoed";
    e2e::RunResult r = pack({"--test", "--password-stdin", out}, "secret\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Interrupted at the prompt, sfxpack dies of the signal and leaves the echo on.
TEST_F(Sfxpack, InterruptAtThePromptPutsTheEchoBack) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::string stub = e2e::stub("zipsfx-crypt"), archive = dir / "archive", out = dir / "out";
        pid_t pid = start_at_terminal({stub, archive, out}, master, slave);
        std::string seen;
        read_until(master, "password: ", &seen);
        ASSERT_TRUE(echo_goes_off(master)) << seen;
        kill(pid, signal_number);
        int status = 0;
        for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) != pid; i++) usleep(10000);
        if (!WIFSIGNALED(status)) kill(pid, SIGKILL), waitpid(pid, &status, 0);
        termios mode;
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        close(master);
        close(slave);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number << ": " << status;
        EXPECT_TRUE(mode.c_lflag & ECHO) << signal_number;
    }
}

TEST_F(Sfxpack, HelpExplainsItAll) {
    e2e::RunResult r = pack({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"--password-file", "--password-stdin", "65536", "73728", "81920", "5 to 16",
                             "1 to 1023 bytes", "--kdf-memory MIB", "8 to 1024 MiB", "--kdf-passes", "--kdf-lanes",
                             "--legacy-payload", "SOURCE_DATE_EPOCH", "4294967295 bytes", "2147450880 bytes",
                             "--version", ".exe", "2 on a usage error", "--arch ARCH", "aarch64"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    r = pack({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("sfxpack 1.", 0), 0u) << r.out;
}

// A run that cannot end in an output fails at once, in one line: before the password
// is asked for (there is no terminal here, so asking would fail another way) and before
// anything is packed.
TEST_F(Sfxpack, OutputPathIsJudgedBeforeAnyWork) {
    mkdir((dir / "in").c_str(), 0755);
    e2e::write_file(dir / "in/file.txt", "x");
    mkdir((dir / "folder").c_str(), 0755);
    mkdir((dir / "locked").c_str(), 0555);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
        bool root_writes = false;  // root may write there all the same
    } cases[] = {
        {"an existing folder", {"-o", dir / "folder", dir / "in"}, "is a folder; name the file to make"},
        {"a folder that is not there", {"-o", dir / "absent/setup", dir / "in"}, "cannot be made in"},
        {"an input file", {"-o", dir / "in/file.txt", dir / "in/file.txt"}, "which it would replace"},
        {"a file in an input folder", {"--zip", "-o", dir / "in/file.txt", dir / "in"}, "which it would replace"},
        {"a ready archive's folder", {e2e::stub("zipsfx-crypt"), dir / "archive", dir / "folder"}, "is a folder"},
        {"a locked folder", {"-o", dir / "locked/setup", dir / "in"}, "cannot be made in", true},
    };
    for (const Case& c : cases) {
        if (c.root_writes && geteuid() == 0) continue;
        SCOPED_TRACE(c.name);
        e2e::RunResult r = pack(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    for (const auto& entry : e2e::read_tree(dir.path()))
        EXPECT_EQ(entry.first.find("sfxpack-"), std::string::npos) << entry.first;
}

// Options that do not go together, or do not fit the job or the stub, are usage errors.
TEST_F(Sfxpack, UsageErrorsExitTwo) {
    mkdir((dir / "in").c_str(), 0755);
    e2e::write_file(dir / "in/file.txt", "x");
    const std::string plain = e2e::stub("zipsfx"), crypt = e2e::stub("zipsfx-crypt");
    const std::string pw = dir / "password", out = dir / "out";
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--zip", "--password-file", pw, "-o", out, dir / "in"}, "takes no password"},
        {{"--zip", "--stub", crypt, "-o", out, dir / "in"}, "not zipsfx"},
        {{"--windows", "--stub", crypt, "-o", out, dir / "in"}, "not a Windows stub"},
        {{"--zip", crypt, dir / "archive", out}, "not zipsfx"},
        {{"--force", "-o", out, dir / "in"}, "--force is for a ready archive"},
        {{"--level", "3", plain, dir / "archive", out}, "are for packing files"},
        {{"--list", "-o", out, dir / "archive"}, "nothing else"},
        {{"--test", "--zip", dir / "archive"}, "nothing else"},
        {{"--kdf-memory", "7", "-o", out, dir / "in"}, "--kdf-memory takes 8 to 1024, not 7"},
        {{"--kdf-memory", "1025", "-o", out, dir / "in"}, "--kdf-memory takes 8 to 1024, not 1025"},
        {{"--kdf-memory", "64M", "-o", out, dir / "in"}, "--kdf-memory takes 8 to 1024, not 64M"},
        {{"--kdf-passes", "0", "-o", out, dir / "in"}, "--kdf-passes takes 1 to 16, not 0"},
        {{"--kdf-passes", "17", crypt, dir / "archive", out}, "--kdf-passes takes 1 to 16, not 17"},
        {{"--kdf-lanes", "0", "-o", out, dir / "in"}, "--kdf-lanes takes 1 to 16, not 0"},
        {{"--kdf-lanes", "17", "-o", out, dir / "in"}, "--kdf-lanes takes 1 to 16, not 17"},
        {{"--kdf-lanes", "-o", out, dir / "in"}, "--kdf-lanes takes 1 to 16, not -o"},
        {{"--legacy-payload", "--kdf-memory", "64", "-o", out, dir / "in"}, "--legacy-payload has no key derivation"},
        {{"--zip", "--legacy-payload", "-o", out, dir / "in"}, "are for the encrypted kinds, not --zip"},
        {{"--zip", "--kdf-passes", "2", "-o", out, dir / "in"}, "are for the encrypted kinds, not --zip"},
        {{"--kdf-lanes", "2", "--stub", plain, "-o", out, dir / "in"}, "is the plain stub: --legacy-payload and the --kdf"},
        {{"--legacy-payload", plain, dir / "archive", out}, "is the plain stub: --legacy-payload and the --kdf"},
        {{"--list", "--kdf-passes", "2", dir / "archive"}, "nothing else"},
        {{"--test", "--legacy-payload", dir / "archive"}, "nothing else"},
        {{"--bogus", "-o", out, dir / "in"}, "unknown option"},
        {{"--arch", "arm", "-o", out, dir / "in"}, "--arch takes x86-64 or aarch64, not arm"},
        {{"--windows", "--arch", "aarch64", "-o", out, dir / "in"}, "--arch is for the Linux stubs"},
        {{"--arch", "aarch64", "--stub", crypt, "-o", out, dir / "in"}, "is not a stub for Linux aarch64"},
        {{"--arch", "aarch64", crypt, dir / "archive", out}, "is not a stub for Linux aarch64"},
        {{"--list", "--arch", "x86-64", dir / "archive"}, "nothing else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        e2e::RunResult r = pack(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--help explains"), std::string::npos) << r.err;
        EXPECT_FALSE(e2e::exists(out));
    }
}

// A Windows self-extractor named without .exe is packed, with one line of advice; a
// stand-in Windows stub of the plain stub's size will do, as nothing runs it.
TEST_F(Sfxpack, WindowsNameWithoutExeIsAdvised) {
    mkdir((dir / "in").c_str(), 0755);
    e2e::write_file(dir / "in/file.txt", "x");
    const std::string marker = "[cryptsfx stub zipsfx]";
    e2e::write_file(dir / "windows-stub.exe", "MZ" + std::string(65536 - 2 - marker.size(), '\0') + marker);
    const std::string stub = dir / "windows-stub.exe";
    struct Case {
        std::string output;
        std::vector<std::string> args;
        bool advised;
    } cases[] = {
        {dir / "setup", {"-q", "--windows", "--stub", stub, "-o", dir / "setup", dir / "in"}, true},
        {dir / "SETUP.EXE", {"-q", "--windows", "--stub", stub, "-o", dir / "SETUP.EXE", dir / "in"}, false},
        {dir / "setup.tar.gz", {"-q", "--stub", stub, "-o", dir / "setup.tar.gz", dir / "in"}, true},
        {dir / "ready", {stub, dir / "archive", dir / "ready"}, true},
        {dir / "linux", {"-q", "--stub", e2e::stub("zipsfx"), "-o", dir / "linux", dir / "in"}, false},
    };
    for (const Case& c : cases) {
        const std::string& output = c.output;
        SCOPED_TRACE(output);
        e2e::RunResult r = pack(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(e2e::exists(output));
        if (c.advised) {
            EXPECT_EQ(r.err, "sfxpack: warning: " + output + " does not end in .exe, which Windows needs to run it (-o " +
                                 output + ".exe)\n");
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

}  // namespace
