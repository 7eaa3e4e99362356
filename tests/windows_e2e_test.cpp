// What holds for the Windows stubs only, run under Wine (SFX_STUB_DIR and
// SFX_STUB_RUNNER set; see scripts/test.sh): what the .exe files are made of, where
// cabinet.dll comes from, and a start by a name without the extension.
#include <ctype.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "support/dos_time_cases.h"
#include "support/e2e.h"

namespace {

const char SKIP_ON_LINUX[] = "runs against the Windows stubs only (SFX_STUB_DIR unset)";

#define REQUIRE_WINDOWS_STUBS()                                 \
    do {                                                        \
        if (!e2e::windows_stubs()) GTEST_SKIP() << SKIP_ON_LINUX; \
    } while (0)

uint32_t le16(const std::string& b, size_t at) {
    return at + 2 <= b.size() ? (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 : 0;
}

uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The parts of a PE image's headers these tests look at.
struct PeImage {
    uint32_t machine = 0;    // 0x14c: i386; 0x8664: x86-64
    uint32_t magic = 0;      // optional header: 0x10b PE32, 0x20b PE32+
    uint32_t subsystem = 0;  // 3: console
    std::set<std::string> imported_dlls;  // names as stored, upper-cased
};

// File offset of a relative virtual address, through the section table.
size_t rva_to_offset(const std::string& b, size_t sections, uint32_t count, uint32_t rva) {
    for (uint32_t i = 0; i < count; i++) {
        size_t s = sections + 40 * i;
        uint32_t address = le32(b, s + 12), raw_size = le32(b, s + 16), raw = le32(b, s + 20);
        if (rva >= address && rva < address + raw_size) return raw + (rva - address);
    }
    return std::string::npos;
}

PeImage read_pe(const std::string& b) {
    PeImage pe;
    if (b.compare(0, 2, "MZ") != 0) return pe;
    size_t nt = le32(b, 0x3c);
    if (b.compare(nt, 4, std::string("PE\0\0", 4)) != 0) return pe;
    size_t file_header = nt + 4, optional = file_header + 20;
    pe.machine = le16(b, file_header);
    uint32_t section_count = le16(b, file_header + 2);
    size_t sections = optional + le16(b, file_header + 16);
    pe.magic = le16(b, optional);
    pe.subsystem = le16(b, optional + 68);
    // Data directory 1; PE32+ has 16 bytes more of 64-bit fields before the directories.
    size_t directories = optional + (pe.magic == 0x20b ? 112 : 96);
    uint32_t import_rva = le32(b, directories + 8);
    size_t descriptor = rva_to_offset(b, sections, section_count, import_rva);
    for (; descriptor != std::string::npos && descriptor + 20 <= b.size(); descriptor += 20) {
        uint32_t name_rva = le32(b, descriptor + 12);
        if (name_rva == 0) break;
        size_t name = rva_to_offset(b, sections, section_count, name_rva);
        if (name == std::string::npos) break;
        std::string dll = b.substr(name, b.find('\0', name) - name);
        for (char& c : dll) c = (char)toupper((unsigned char)c);
        pe.imported_dlls.insert(dll);
    }
    return pe;
}

TEST(WindowsStubs, AreConsoleProgramsOfTheirOffsetThatImportOnlySystemDlls) {
    REQUIRE_WINDOWS_STUBS();
    // The shipped stubs are 32-bit. Where the machine cannot run 32-bit programs,
    // scripts/test-windows.sh runs 64-bit builds in their place and says so here.
    const char* arch = getenv("SFX_STUB_ARCH");
    const bool stand_in = arch && std::string(arch) == "x86_64";
    const std::pair<const char*, size_t> stubs[] = {
        {"cabsfx-crypt", 81920}, {"zipsfx-crypt", 73728}, {"zipsfx", 65536}};
    for (const auto& [name, offset] : stubs) {
        std::string bytes = e2e::read_file(e2e::stub(name));
        EXPECT_EQ(bytes.size(), offset) << name;
        PeImage pe = read_pe(bytes);
        EXPECT_EQ(pe.machine, stand_in ? 0x8664u : 0x14cu) << name;
        EXPECT_EQ(pe.magic, stand_in ? 0x20bu : 0x10bu) << name;
        EXPECT_EQ(pe.subsystem, 3u) << name;
        // msvcrt.dll and kernel32.dll are known DLLs: Windows never looks for them in the
        // program's folder.
        EXPECT_EQ(pe.imported_dlls, (std::set<std::string>{"KERNEL32.DLL", "MSVCRT.DLL"}))
            << name;
    }
}

void copy_file(const std::string& from, const std::string& to) {
    std::string bytes = e2e::read_file(from);
    ASSERT_FALSE(bytes.empty()) << from;
    e2e::write_file(to, bytes);
    chmod(to.c_str(), 0755);
}

// A self-extractor is often run from a downloads folder, where anyone may have left a
// cabinet.dll. The stub must take the system's. Control: a program that loads
// cabinet.dll the plain way gets the planted one, which shows itself by leaving a
// marker file; the stub run in the same folder leaves none and still extracts.
TEST(WindowsStubs, PlantedCabinetDllIsNotLoaded) {
    REQUIRE_WINDOWS_STUBS();
    e2e::ScratchDir dir;
    copy_file(e2e::windows_helper("cabinet.dll"), dir / "cabinet.dll");
    copy_file(e2e::windows_helper("default_dll_search.exe"), dir / "default_dll_search.exe");
    const std::string marker = dir / "PLANTED_DLL_WAS_LOADED";
    e2e::RunOptions options;
    options.cwd = dir.path();
    // Wine prefers its built-in DLLs even to one in the program's folder; native first
    // makes it search as Windows does.
    options.env = {"WINEDLLOVERRIDES=cabinet=n,b"};

    e2e::RunResult control = e2e::run(dir / "default_dll_search.exe", {}, options);
    ASSERT_EQ(control.status, 0) << control.out << control.err;
    EXPECT_EQ(control.out, dir / "cabinet.dll\n");  // the DOS path, as e2e::run shows it
    ASSERT_TRUE(e2e::exists(marker)) << "control: the planted DLL was not loaded, so the "
                                        "stub run below would prove nothing";
    unlink(marker.c_str());

    e2e::write_file(dir / "member.txt", "from the real cabinet.dll\n");
    e2e::RunOptions gcab;
    gcab.cwd = dir.path();
    ASSERT_EQ(e2e::run("/usr/bin/gcab", {"-c", "-z", dir / "payload.cab", "member.txt"}, gcab).status, 0);
    unlink((dir / "member.txt").c_str());
    e2e::pack("cabsfx-crypt", dir / "payload.cab", dir / "setup.exe", "secret-1");
    unlink((dir / "payload.cab").c_str());

    options.input = "secret-1\n";
    e2e::RunResult r = e2e::run(dir / "setup.exe", {}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(e2e::read_file(dir / "member.txt"), "from the real cabinet.dll\n") << r.out;
    EXPECT_FALSE(e2e::exists(marker)) << "the stub loaded the cabinet.dll beside it";
}

// Standard output as run() would give it: line ends made LF, no paths touched.
std::string lf(std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// A zip holding a.txt with the given text, written by Python's zipfile. The text
// comes on standard input: an argument may not exceed 128 KB.
void make_one_file_zip(const std::string& path, const std::string& text) {
    e2e::RunOptions options;
    options.input = text;
    e2e::RunResult made = e2e::run("/usr/bin/python3", {"-c",
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('a.txt', sys.stdin.buffer.read())\n",
        path}, options);
    ASSERT_EQ(made.status, 0) << made.err;
}

// Typed at a Windows prompt as "setup", the stub is found as setup.exe but gets
// "setup" as its own path, which names no file: it finds itself as setup.exe and
// extracts. Started with its full path, its messages carry that path.
TEST(WindowsStubs, OwnPathIsWhatStartedIt) {
    REQUIRE_WINDOWS_STUBS();
    const std::string runner = getenv("SFX_STUB_RUNNER") ? getenv("SFX_STUB_RUNNER") : "";
    ASSERT_FALSE(runner.empty()) << "SFX_STUB_RUNNER is not set";
    e2e::ScratchDir dir;
    make_one_file_zip(dir / "payload.zip", "a");
    e2e::RunOptions options;
    options.cwd = dir.path();
    const std::string banner = "cryptsfx: encrypted self extracting zip archive";

    e2e::pack("zipsfx", dir / "payload.zip", dir / "setup.exe");
    e2e::RunResult r = e2e::run("/usr/bin/env", {runner, "cmd", "/c", "setup"}, options);
    EXPECT_EQ(lf(r.out), banner + "\nUnzipped file a.txt of size 1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::read_file(dir / "a.txt"), "a");
    unlink((dir / "a.txt").c_str());

    e2e::pack("zipsfx-crypt", dir / "payload.zip", dir / "setup.exe", "secret-1");
    options.input = "secret-1\n";
    r = e2e::run("/usr/bin/env", {runner, "cmd", "/c", "setup"}, options);
    EXPECT_EQ(lf(r.out).find("Can't"), std::string::npos) << lf(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::read_file(dir / "a.txt"), "a");
    EXPECT_FALSE(e2e::exists(dir / "setup.zip"));

    // Straight through the runner, the stub sees its full DOS path (kept here, where
    // e2e::run would show it as the Linux path).
    options.input = "wrong password\n";
    r = e2e::run("/usr/bin/env", {runner, dir / "setup.exe"}, options);
    std::string dos_dir = "Z:" + dir.path();
    for (char& c : dos_dir)
        if (c == '/') c = '\\';
    EXPECT_EQ(lf(r.out), banner + "\npassword: \nPassword is incorrect\nCan't find " + dos_dir +
                         "\\setup.zip to extract");
    EXPECT_EQ(r.status, 1);
}

// What a terminal shows of Wine's console output: its control sequences dropped, a
// cursor moved forward (Wine's way of drawing blanks) read as that many spaces.
std::string visible(const std::string& shown) {
    std::string text;
    for (size_t i = 0; i < shown.size(); i++) {
        if (shown[i] != '\x1b' || i + 1 >= shown.size() || shown[i + 1] != '[') {
            text += shown[i];
            continue;
        }
        size_t end = i + 2;
        while (end < shown.size() && !isalpha((unsigned char)shown[end])) end++;
        if (end < shown.size() && shown[end] == 'C') text.append((size_t)std::max(1, atoi(shown.c_str() + i + 2)), ' ');
        i = end;
    }
    return text;
}

// What a run of setup.exe at a Wine console showed, and how it ended.
struct ConsoleRun {
    std::string shown;  // everything the terminal received
    int status = -1;    // waitpid's
};

// Runs dir/setup.exe at a console (Wine makes one of a terminal whose bytes are UTF-8),
// types `typed` once the prompt shows, and waits for "of size" or the end.
ConsoleRun type_at_console(const e2e::ScratchDir& dir, const std::string& typed) {
    ConsoleRun run;
    const std::string runner = getenv("SFX_STUB_RUNNER") ? getenv("SFX_STUB_RUNNER") : "";
    EXPECT_FALSE(runner.empty()) << "SFX_STUB_RUNNER is not set";
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    EXPECT_GE(pid, 0);
    if (pid < 0) return run;
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        setenv("LANG", "C.UTF-8", 1);
        execlp(runner.c_str(), runner.c_str(), "setup.exe", (char*)nullptr);
        _exit(127);
    }
    // Reads what the terminal shows until text appears, the stub ends or time runs out.
    auto read_until = [&](const std::string& text, int seconds) {
        time_t deadline = time(nullptr) + seconds;
        char buffer[4096];
        while (visible(run.shown).find(text) == std::string::npos && time(nullptr) < deadline) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            run.shown.append(buffer, (size_t)n);
        }
        return visible(run.shown).find(text) != std::string::npos;
    };
    bool prompted = read_until("password:", 60);  // the blank comes as a cursor move
    EXPECT_TRUE(prompted) << run.shown;
    if (prompted) {
        // Wine puts the terminal into raw input only when the stub first reads a key.
        termios mode;
        for (int i = 0; i < 100 && tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON); i++)
            usleep(100000);
        EXPECT_EQ(write(master, typed.data(), typed.size()), (ssize_t)typed.size());
        EXPECT_TRUE(read_until("of size", 60)) << run.shown;
    }
    for (int i = 0; i < 100 && waitpid(pid, &run.status, WNOHANG) == 0; i++) usleep(100000);
    if (waitpid(pid, &run.status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
        ADD_FAILURE() << "the stub did not end: " << run.shown;
    }
    close(master);
    return run;
}

// At a console (Wine makes one of a terminal) the password comes key by key through
// the console: not echoed, a "*" per key. Everything the console shows arrives on the
// terminal, with Wine's cursor and colour sequences in between.
TEST(WindowsStubs, ConsolePromptEchoesStars) {
    REQUIRE_WINDOWS_STUBS();
    e2e::ScratchDir dir;
    make_one_file_zip(dir / "payload.zip", "typed");
    e2e::pack("zipsfx-crypt", dir / "payload.zip", dir / "setup.exe", "typed-secret");
    ConsoleRun r = type_at_console(dir, "typed-secret\r");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.shown;
    EXPECT_EQ(std::count(r.shown.begin(), r.shown.end(), '*'), 12) << r.shown;
    EXPECT_EQ(r.shown.find("typed-secret"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(e2e::read_file(dir / "a.txt"), "typed");
}

// The sealed payload's password typed at a console: read as UTF-16 and turned into UTF-8,
// so a non-ASCII password packed on Linux opens; Backspace (the terminal's DEL) takes back
// the last character, its star with it.
TEST(WindowsStubs, ConsolePasswordIsUtf8AndBackspaceEdits) {
    REQUIRE_WINDOWS_STUBS();
    e2e::ScratchDir dir;
    make_one_file_zip(dir / "payload.zip", "typed");
    e2e::pack("zipsfx-crypt", dir / "payload.zip", dir / "setup.exe", "p\xc3\xa4ssw\xc3\xb6rd");
    ConsoleRun r = type_at_console(dir, "p\xc3\xa4ssw\xc3\xb6rx\x7f" "d\r");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.shown;
    EXPECT_EQ(std::count(r.shown.begin(), r.shown.end(), '*'), 9) << r.shown;  // one a character
    EXPECT_EQ(e2e::read_file(dir / "a.txt"), "typed");
}

// At a console, a name flagged as UTF-8 shows with its real characters (the console's
// code page could not spell them); redirected, its bytes are as stored.
TEST(WindowsStubs, ConsoleShowsUtf8NamesAsTheyAre) {
    REQUIRE_WINDOWS_STUBS();
    const std::string runner = getenv("SFX_STUB_RUNNER") ? getenv("SFX_STUB_RUNNER") : "";
    ASSERT_FALSE(runner.empty()) << "SFX_STUB_RUNNER is not set";
    e2e::ScratchDir dir;
    const std::string name = "caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.txt";  // zipfile flags it UTF-8
    e2e::RunResult made = e2e::run("/usr/bin/python3", {"-c",
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr(sys.argv[2], 'x')\n",
        dir / "payload.zip", name});
    ASSERT_EQ(made.status, 0) << made.err;
    e2e::pack("zipsfx", dir / "payload.zip", dir / "setup.exe");

    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C.UTF-8", 1);  // the terminal's characters are UTF-8
        execlp(runner.c_str(), runner.c_str(), "setup.exe", (char*)nullptr);
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (time_t deadline = time(nullptr) + 60; time(nullptr) < deadline;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
            continue;
        }
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, (size_t)n);
    }
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(master);
    EXPECT_NE(visible(shown).find("Unzipped file " + name), std::string::npos) << shown;
    EXPECT_EQ(e2e::read_file(dir / name), "x");

    // Redirected: the stored bytes.
    e2e::RunOptions options;
    options.cwd = (dir / "again");
    mkdir(options.cwd.c_str(), 0755);
    e2e::RunResult r = e2e::run(dir / "setup.exe", {}, options);
    EXPECT_NE(r.out.find("\nUnzipped file " + name + " of size 1"), std::string::npos) << r.out;
}

// A process can be killed without a chance to clean up (TerminateProcess, taskkill /f;
// here the Wine process gets SIGKILL, which the wine server turns into the same end).
// The archive is read where it lies in the stub: killed mid-run, nothing but the member
// it was extracting stands anywhere, and nothing beside the stub ever appeared.
TEST(WindowsStubs, KilledOutrightLeavesOnlyWhatItExtracted) {
    REQUIRE_WINDOWS_STUBS();
    const std::string runner = getenv("SFX_STUB_RUNNER") ? getenv("SFX_STUB_RUNNER") : "";
    ASSERT_FALSE(runner.empty()) << "SFX_STUB_RUNNER is not set";
    e2e::ScratchDir dir;
    make_one_file_zip(dir / "payload.zip", std::string(24 << 20, 'k'));
    e2e::pack("zipsfx-crypt", dir / "payload.zip", dir / "setup.exe", "secret-1");
    unlink((dir / "payload.zip").c_str());
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], "secret-1\n", 9), 9);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        if (chdir((dir / "out").c_str()) != 0) _exit(126);
        execlp(runner.c_str(), runner.c_str(), "../setup.exe", (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    // Until the member appears, nothing else may.
    std::vector<std::string> seen;
    bool started = false;
    for (int i = 0; i < 6000 && !started; i++, usleep(10000)) {
        for (const auto& entry : e2e::read_tree(dir.path()))
            if (entry.first != "setup.exe" && entry.first != "out" && entry.first.rfind("out/", 0) != 0)
                seen.push_back(entry.first);
        started = e2e::exists(dir / "out/a.txt");
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(in[1]);
    ASSERT_TRUE(started) << "the member never appeared";
    EXPECT_TRUE(seen.empty()) << seen.front();
    std::vector<std::string> left;
    for (const auto& entry : e2e::read_tree(dir.path())) left.push_back(entry.first);
    EXPECT_EQ(left, (std::vector<std::string>{"out", "out/a.txt", "setup.exe"}));
}

// Nothing is made beside the stub (here a folder stands at the name its messages give
// the archive, and is left alone) nor in the user's temporary folder.
TEST(WindowsStubs, NothingIsMadeBesideTheStubOrInTheTemporaryFolder) {
    REQUIRE_WINDOWS_STUBS();
    e2e::ScratchDir dir;
    make_one_file_zip(dir / "payload.zip", "beside");
    const char* prefix = getenv("WINEPREFIX");
    const std::string users = std::string(prefix ? prefix : "") + "/drive_c/users";
    auto leftovers = [&]() {
        // cryptsfx-* folders in any user's temporary folder of the prefix
        e2e::RunResult found = e2e::run("/usr/bin/find", {users, "-maxdepth", "5", "-name", "cryptsfx-*"});
        return found.out;
    };
    // Those not there before; stubs of tests running beside this one may hold one there
    // for a moment, while one this run left stays.
    auto new_leftovers = [&](const std::string& earlier) {
        std::string added;
        for (int i = 0; i < 500; i++, usleep(10000)) {
            std::istringstream now(leftovers());
            added.clear();
            for (std::string line; std::getline(now, line);)
                if (earlier.find(line + "\n") == std::string::npos) added += line + "\n";
            if (added.empty()) break;
        }
        return added;
    };
    const std::string before = leftovers();
    for (const char* stub : {"zipsfx", "zipsfx-crypt", "cabsfx-crypt"}) {
        bool cabinet = std::string(stub) == "cabsfx-crypt";
        if (cabinet) {
            e2e::write_file(dir / "a.txt", "beside");
            e2e::RunOptions gcab;
            gcab.cwd = dir.path();
            ASSERT_EQ(e2e::run("/usr/bin/gcab", {"-c", dir / "payload.cab", "a.txt"}, gcab).status, 0);
            unlink((dir / "a.txt").c_str());
        }
        e2e::pack(stub, dir / (cabinet ? "payload.cab" : "payload.zip"), dir / "setup.exe", "secret-1");
        const std::string beside = dir / (cabinet ? "setup.cab" : "setup.zip");
        ASSERT_EQ(mkdir(beside.c_str(), 0755), 0);
        e2e::RunOptions options;
        options.cwd = dir.path();
        options.input = std::string(stub) == "zipsfx" ? "" : "secret-1\n";
        options.argv0 = "./setup.exe";
        e2e::RunResult r = e2e::run(dir / "setup.exe", {}, options);
        EXPECT_EQ(r.status, 0) << stub << r.out;
        EXPECT_EQ(e2e::read_file(dir / "a.txt"), "beside") << stub << r.out;
        EXPECT_EQ(new_leftovers(before), "") << stub;
        rmdir(beside.c_str());
        unlink((dir / "a.txt").c_str());
    }
}

// Berlin's offset from UTC now, in seconds: what Windows takes for every date.
long berlin_offset_now() {
    const char* was = getenv("TZ");
    const std::string saved = was ? was : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    time_t now = time(nullptr);
    struct tm fields;
    localtime_r(&now, &fields);
    long offset = fields.tm_gmtoff;
    if (was)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return offset;
}

// The Windows stubs' DOS times are the system's: DosDateTimeToFileTime judges the
// fields (under Wine, February 29 of a common year too), LocalFileTimeToFileTime takes
// the offset in force now for every date, and a failure reports the system's last
// error as it was left (Wine leaves it alone).
TEST(WindowsStubs, DosTimesConvertAsTheSystemDoes) {
    REQUIRE_WINDOWS_STUBS();
    e2e::RunOptions options;
    options.env = {"TZ=Europe/Berlin"};
    e2e::RunResult r = e2e::run(e2e::windows_helper("dos_time_table.exe"), {}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const long offset = berlin_offset_now();
    std::istringstream lines(r.out);
    for (const DosTimeCase& c : DOS_TIME_CASES) {
        int result = -1, error = -1;
        long long seconds = 0;
        ASSERT_TRUE(lines >> result >> seconds >> error) << c.what << "\n" << r.out;
        if (c.windows_takes) {
            EXPECT_EQ(result, 0) << c.what;  // DOS_TIME_OK
            EXPECT_EQ(seconds, c.local - offset) << c.what;
        } else {
            EXPECT_EQ(result, 1) << c.what;  // DOS_TIME_NO_DATE
            EXPECT_EQ(seconds, -1) << c.what << ": left alone";
            EXPECT_EQ(error, 1234) << c.what << ": the last error as the system left it";
        }
    }
}

}  // namespace
