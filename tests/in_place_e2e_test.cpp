// The archive read where it lies in the self-extractor's own file, run with the real
// stubs: nothing is written beside the stub or in the temporary folder, so a stub on a
// full or read-only file system extracts wherever there is room; no file ever holds the
// archive's decrypted bytes, even in the middle of a run; interrupts end a run cleanly.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cab_builder.h"
#include "support/e2e.h"

namespace {

const char SKIP_ON_WINDOWS_PTY[] =
    "a Linux terminal and Linux signals; under Wine the console is tested in windows_e2e_test";

struct StubCase {
    const char* stub;
    const char* extension;
};
const StubCase ALL_STUBS[] = {
    {"zipsfx", ".zip"}, {"zipsfx-crypt", ".zip"}, {"cabsfx-crypt", ".cab"}};

// Every kind of self-extractor: each stub, and each payload format of the encrypted ones.
struct Kind {
    const char* what;
    const char* stub;
    bool cabinet;
    bool sealed;  // else the first format (ignored by zipsfx)
};
const Kind KINDS[] = {
    {"zipsfx", "zipsfx", false, false},
    {"zipsfx-crypt, sealed", "zipsfx-crypt", false, true},
    {"zipsfx-crypt, first format", "zipsfx-crypt", false, false},
    {"cabsfx-crypt, sealed", "cabsfx-crypt", true, true},
    {"cabsfx-crypt, first format", "cabsfx-crypt", true, false},
};

const std::string PASSWORD = "secret-1";

std::string password_input(const std::string& stub) {
    return stub == "zipsfx" ? "" : PASSWORD + "\n";
}

// Every entry of a folder but "." and "..".
// qemu-aarch64 writes the core of a program it emulates itself, in the current folder,
// whatever the program asked of the kernel (PR_SET_DUMPABLE); on an aarch64 machine the
// stub's own request holds. Those files are the emulator's, not the run's.
void drop_emulator_cores(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> cores;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("qemu_", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".core") == 0)
            cores.push_back(folder + "/" + name);
    }
    closedir(d);
    for (const std::string& core : cores) unlink(core.c_str());
}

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

// The files below a folder, counted without reading them.
size_t count_files(const std::string& folder) {
    size_t count = 0;
    for (const std::string& name : entries(folder)) {
        struct stat st;
        const std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) != 0) continue;
        count += S_ISDIR(st.st_mode) ? count_files(path) : 1;
    }
    return count;
}

// An archive's members by name ("/" between folders), and their bytes.
using Tree = std::map<std::string, std::string>;

// Writes the tree under folder and packs it as a zip (Python's zipfile, stored) or a
// cabinet (gcab, stored), members in the tree's order.
void make_archive(const std::string& path, bool cabinet, const Tree& tree, const std::string& folder) {
    std::string list;
    for (const auto& [name, bytes] : tree) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            mkdir((folder + "/" + name.substr(0, slash)).c_str(), 0755);
        e2e::write_file(folder + "/" + name, bytes);
        list += name + "\n";
    }
    e2e::write_file(folder + "/.members", list);
    e2e::RunResult r = e2e::run("/usr/bin/python3", {"-c", R"(
import os, subprocess, sys, zipfile
path, cabinet, folder = sys.argv[1], sys.argv[2] == "cab", sys.argv[3]
names = open(os.path.join(folder, ".members")).read().splitlines()
if not cabinet:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name in names: z.write(os.path.join(folder, name), name)
else:
    subprocess.run(["/usr/bin/gcab", "-c", path] + names, cwd=folder, check=True)
)",
                                                path, cabinet ? "cab" : "zip", folder});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Writes the members given as (name, size) into a zip or a cabinet; member bytes are a
// fixed pattern.
void make_archive(const std::string& path, bool cabinet,
                  const std::vector<std::pair<std::string, size_t>>& members) {
    Tree tree;
    for (const auto& [name, size] : members) {
        std::string bytes;
        for (size_t i = 0; i < size; i++) bytes += (char)(i & 0xFF);
        tree[name] = bytes;
    }
    e2e::ScratchDir folder;
    make_archive(path, cabinet, tree, folder.path());
}

// Packs the tree as the kind's self-extractor at output.
void make_self_extractor(const Kind& kind, const Tree& tree, const std::string& output) {
    e2e::ScratchDir work;
    ASSERT_EQ(mkdir((work / "input").c_str(), 0755), 0);
    make_archive(work / "archive", kind.cabinet, tree, work / "input");
    if (::testing::Test::HasFatalFailure()) return;
    e2e::pack(kind.stub, work / "archive", output, PASSWORD,
              kind.sealed ? e2e::CHEAP_DERIVATION : std::vector<std::string>{"--legacy-payload"});
}

// The extracted tree is the archive's: the same files, byte for byte, and no folder
// that holds none of them.
void expect_tree(const std::string& out, const Tree& tree, const std::string& what) {
    std::map<std::string, e2e::Entry> got = e2e::read_tree(out);
    for (const auto& [name, bytes] : tree) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << what << ": " << name << " was not extracted";
            continue;
        }
        EXPECT_TRUE(!it->second.is_directory && it->second.bytes == bytes) << what << ": " << name << " differs";
    }
    for (const auto& [name, entry] : got) {
        bool expected = tree.count(name) > 0;
        for (const auto& member : tree)
            expected |= entry.is_directory && member.first.rfind(name + "/", 0) == 0;
        EXPECT_TRUE(expected) << what << ": " << name << " is not the archive's";
    }
}

// What a run ended from outside leaves: only names of the archive, the members finished
// byte for byte, at most one cut short (its bytes a prefix of the member's). A member in
// progress when the process is killed cannot be removed by the process itself.
void expect_only_archive_members(const std::string& out, const Tree& tree, const std::string& what) {
    int cut_short = 0;
    for (const auto& [name, entry] : e2e::read_tree(out)) {
        if (entry.is_directory) {
            bool holds_member = false;
            for (const auto& member : tree) holds_member |= member.first.rfind(name + "/", 0) == 0;
            EXPECT_TRUE(holds_member) << what << ": folder " << name << " is not the archive's";
            continue;
        }
        auto it = tree.find(name);
        if (it == tree.end()) {
            ADD_FAILURE() << what << ": " << name << " is not the archive's";
            continue;
        }
        if (entry.bytes == it->second) continue;
        cut_short++;
        EXPECT_TRUE(entry.bytes.size() < it->second.size() &&
                    it->second.compare(0, entry.bytes.size(), entry.bytes) == 0)
            << what << ": " << name << " holds bytes other than the member's";
    }
    EXPECT_LE(cut_short, 1) << what;
}

// ---------------------------------------------------------------- small file systems

bool running_as_root() { return geteuid() == 0; }

// A tmpfs of the given size mounted at folder (made here) while the object lives.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, size_t bytes) : folder_(folder) {
        mkdir(folder.c_str(), 0755);
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
        EXPECT_TRUE(mounted_) << "cannot mount a tmpfs at " << folder << ": " << strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    bool make_read_only() {
        return mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

// Fills the file system of folder with one file until no byte more fits.
void fill(const std::string& folder) {
    int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(65536, 'f');
    for (size_t size = block.size(); size > 0; size /= 2)
        while (write(fd, block.data(), size) == (ssize_t)size) {}
    close(fd);
}

long long free_bytes(const std::string& folder) {
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) != 0) return -1;
    return (long long)st.f_bavail * (long long)st.f_frsize;
}

void copy_program(const std::string& from, const std::string& to) {
    e2e::write_file(to, e2e::read_file(from));
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
}

// A few members of each size, in folders, one empty: bytes that do not compress, so
// the archive is as large as the tree.
Tree roomy_tree() {
    return {{"big.bin", cabtest::random_bytes(3 << 20, 1)},
            {"docs/readme.txt", cabtest::text_bytes(20000, 2)},
            {"docs/sub/deep.bin", cabtest::random_bytes(200000, 3)},
            {"empty.txt", ""}};
}

// The temporary folder of Wine's user: TEMP in the prefix the tests run in.
std::string wine_temporary_folder() {
    const char* prefix = getenv("WINEPREFIX");
    const passwd* user = getpwuid(geteuid());
    return std::string(prefix ? prefix : "") + "/drive_c/users/" + (user ? user->pw_name : "") + "/Temp";
}

// Where the self-extractor lies and what the run may use: its own folder, and the
// temporary folder the run is given.
struct Scene {
    e2e::ScratchDir dir;
    std::string packed = dir / "packed.exe";  // as sfxpack made it
    std::string own_folder;
    std::string temporary;
    std::string out = dir / "out";
    long long archive_size = 0;
    bool as_nobody = false;
    std::vector<std::unique_ptr<SmallFileSystem>> mounts;
};

struct PlaceCase {
    const char* what;
    bool under_wine;  // else skipped there, for the reason below
    const char* why_not_under_wine;
    bool through_setpriv;
    // Puts scene->packed at scene->own_folder/setup.exe; false when this machine cannot.
    bool (*place)(Scene* scene);
};

bool nearly_full(Scene* s) {
    const long long stub_bytes = (long long)e2e::read_file(s->packed).size();
    s->own_folder = s->dir / "media";
    s->temporary = s->dir / "tmp";
    s->mounts.emplace_back(new SmallFileSystem(s->own_folder, (size_t)(stub_bytes + 4095) / 4096 * 4096 + 65536));
    s->mounts.emplace_back(new SmallFileSystem(s->temporary, 1 << 20));
    if (!s->mounts[0]->mounted() || !s->mounts[1]->mounted()) return false;
    copy_program(s->packed, s->own_folder + "/setup.exe");
    fill(s->temporary);
    EXPECT_LT(free_bytes(s->own_folder), s->archive_size) << "the archive would fit beside the stub";
    EXPECT_EQ(free_bytes(s->temporary), 0);
    return true;
}

bool read_only_file_system(Scene* s) {
    const long long stub_bytes = (long long)e2e::read_file(s->packed).size();
    s->own_folder = s->dir / "media";
    s->temporary = s->own_folder + "/tmp";
    s->mounts.emplace_back(new SmallFileSystem(s->own_folder, (size_t)stub_bytes + (1 << 20)));
    if (!s->mounts[0]->mounted()) return false;
    copy_program(s->packed, s->own_folder + "/setup.exe");
    EXPECT_EQ(mkdir(s->temporary.c_str(), 0777), 0);
    EXPECT_TRUE(s->mounts[0]->make_read_only()) << strerror(errno);
    return true;
}

// Root may write anywhere: the run is nobody's.
bool folder_not_writable(Scene* s) {
    if (access("/usr/bin/setpriv", X_OK) != 0) return false;
    s->own_folder = s->dir / "media";
    s->temporary = s->dir / "tmp";
    EXPECT_EQ(chmod(s->dir.path().c_str(), 0755), 0);
    EXPECT_EQ(mkdir(s->own_folder.c_str(), 0755), 0);
    copy_program(s->packed, s->own_folder + "/setup.exe");
    EXPECT_EQ(mkdir(s->temporary.c_str(), 0755), 0);
    EXPECT_EQ(chmod(s->own_folder.c_str(), 0555), 0);
    EXPECT_EQ(chmod(s->out.c_str(), 0777), 0);
    s->as_nobody = true;
    return true;
}

const PlaceCase PLACES[] = {
    {"on a nearly full file system, the temporary folder full", true, "", false, nearly_full},
    {"on a read-only file system", true, "", false, read_only_file_system},
    {"in a folder the user may not write", false,
     "Wine runs only for the owner of its prefix, so not as nobody", true, folder_not_writable},
};

// A self-extractor where nothing can be written beside it, nor in the temporary folder,
// extracts into a folder with room all the same: the whole tree, and nothing new
// beside it or in the temporary folder.
TEST(InPlace, ExtractsWhereNothingCanBeWrittenBesideIt) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to mount small file systems and to run as nobody";
    const Tree tree = roomy_tree();
    for (const PlaceCase& place : PLACES) {
        if (e2e::windows_stubs() && !place.under_wine) {
            printf("skipped under Wine: %s: %s\n", place.what, place.why_not_under_wine);
            continue;
        }
        if (e2e::emulated_stubs() && place.through_setpriv) {
            printf("skipped: %s: another program starts the stub, which the kernel hands to no "
                   "emulator here\n", place.what);
            continue;
        }
        for (const Kind& kind : KINDS) {
            if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
            const std::string what = std::string(kind.what) + ", " + place.what;
            Scene s;
            ASSERT_EQ(mkdir(s.out.c_str(), 0755), 0);
            make_self_extractor(kind, tree, s.packed);
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << what;
            s.archive_size = (long long)e2e::read_file(s.packed).size() - 65536;
            if (!place.place(&s)) {
                printf("skipped: %s: this machine cannot set it up\n", what.c_str());
                continue;
            }
            e2e::RunOptions options;
            options.cwd = s.out;
            options.input = password_input(kind.stub);
            // Under Wine the stub's temporary folder is the prefix's: Wine keeps its
            // server's folder in TMPDIR, so the run keeps the tester's.
            const std::string temporary = e2e::windows_stubs() ? wine_temporary_folder() : s.temporary;
            if (!e2e::windows_stubs()) options.env = {"TMPDIR=" + s.temporary};
            const std::vector<std::string> own_before = entries(s.own_folder),
                                           temporary_before = entries(temporary);
            options.timeout_seconds = 120;
            const std::string own = s.own_folder + "/setup.exe";
            e2e::RunResult r = s.as_nobody
                ? e2e::run("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", own}, options)
                : e2e::run(own, {}, options);
            EXPECT_EQ(r.status, 0) << what << r.out;
            EXPECT_EQ(r.out.find("Can't"), std::string::npos) << what << r.out;
            expect_tree(s.out, tree, what);
            EXPECT_EQ(entries(s.own_folder), own_before) << what;
            EXPECT_EQ(entries(temporary), temporary_before) << what;
        }
    }
}

// ---------------------------------------------------------------- caught in the middle

// A stub started in the background with the password on a pipe and its output on
// another that the test leaves unread: a stub that prints a line a member (the zip
// ones) stops once it is full.
class Unread {
public:
    Unread(const std::string& program, const std::string& cwd, const std::string& input,
           const std::vector<std::string>& env) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        fcntl(out[1], F_SETPIPE_SZ, 4096);  // the smallest a pipe holds
        EXPECT_EQ(write(in[1], input.data(), input.size()), (ssize_t)input.size());
        close(in[1]);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ::signal(SIGPIPE, SIG_DFL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close_range(3, ~0U, 0);  // the tester's own descriptors are none of the stub's
            for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
            if (chdir(cwd.c_str()) != 0) _exit(126);
            e2e::exec_program(program, program);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        output_ = out[0];
    }
    ~Unread() {
        kill_and_reap();
        close(output_);
    }

    pid_t pid() const { return pid_; }

    // Reads what the stub prints until it ends; its exit status (128 + a signal's number).
    int drain(std::string* printed) {
        char buffer[4096];
        for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) printed->append(buffer, (size_t)n);
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Whether the stub has ended (and waits to be reaped).
    bool ended() const {
        std::ifstream stat_file("/proc/" + std::to_string(pid_) + "/stat");
        std::string pid, name, state;
        return !(stat_file >> pid >> name >> state) || state == "Z";
    }

    void kill_and_reap() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// A few thousand small members in folders, then a large one: the run is caught among
// them.
Tree crowded_tree() {
    Tree tree;
    for (int i = 0; i < 3000; i++)
        tree["f" + std::to_string(i % 10) + "/m" + std::to_string(10000 + i)] =
            cabtest::random_bytes(100 + (size_t)(i * 37 % 500), (unsigned)i);
    tree["zz/big.bin"] = cabtest::random_bytes(48 << 20, 7);
    return tree;
}

// The own file changed while the stub runs, after its payload was checked and before
// the extractor reads that part: the sealed payload's chunk fails its second check,
// the member it belongs to is removed and the run ends with status 1; the members
// before it stay. The stub is held by its output, a pipe the test does not read, while
// a byte of the last member's data is changed. On Linux the kernel refuses to write a
// running program (ETXTBSY), so there the run must go on whole; the Windows stubs' file,
// which Wine does not run as a Linux program, and the emulated ones' take the change.
TEST(InPlace, FileChangedUnderTheRunIsCaughtWhereRead) {
    if (e2e::windows_stubs())
        GTEST_SKIP() << "this test's unread-output child cannot start the Wine runner (it exits 127); "
                        "ReadFaultFlow covers the same path in process";
    e2e::ScratchDir dir, out;
    Tree tree;
    for (int i = 0; i < 2000; i++) tree["m" + std::to_string(10000 + i)] = cabtest::random_bytes(100, (unsigned)i);
    tree["zz-big.bin"] = cabtest::random_bytes(4 << 20, 9);  // last, and well beyond what is read ahead
    ASSERT_EQ(mkdir((dir / "input").c_str(), 0755), 0);
    make_archive(dir / "archive.zip", false, tree, dir / "input");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    e2e::pack("zipsfx-crypt", dir / "archive.zip", dir / "setup.exe", PASSWORD);
    // Where a byte near the big member's end lies in the own file: the sealed body's
    // 64 KiB chunks, each followed by its 32-byte tag, after the 512-byte header.
    const std::string archive = e2e::read_file(dir / "archive.zip");
    const std::string& big = tree.at("zz-big.bin");
    const size_t data = archive.find(big.substr(0, 256));
    ASSERT_NE(data, std::string::npos);
    const uint64_t plain = data + big.size() - 4096;
    const long long at = 73728 + 512 + (long long)(plain / 65536) * (65536 + 32) + (long long)(plain % 65536);

    Unread run(dir / "setup.exe", out.path(), PASSWORD + "\n", {});
    bool held = false;
    for (int i = 0; i < 60000 && !(held = count_files(out.path()) >= 50) && !run.ended(); i++) usleep(500);
    if (!held) {
        std::string printed;
        FAIL() << "the stub did not get to its members: " << run.drain(&printed) << " " << printed;
    }
    std::string bytes = e2e::read_file(dir / "setup.exe");
    int fd = open((dir / "setup.exe").c_str(), O_WRONLY);
    const bool changed = fd >= 0;
    if (changed) {
        const char byte = (char)(bytes[(size_t)at] ^ 0x20);
        EXPECT_EQ(pwrite(fd, &byte, 1, at), 1);
        close(fd);
    } else {
        EXPECT_EQ(errno, ETXTBSY);
        EXPECT_FALSE(e2e::windows_stubs() || e2e::emulated_stubs()) << "the stub's file could not be changed";
    }
    std::string printed;
    const int status = run.drain(&printed);
    std::map<std::string, e2e::Entry> got = e2e::read_tree(out.path());
    for (const auto& [name, entry] : got) EXPECT_EQ(entry.bytes, tree.at(name)) << name;
    if (!changed) {
        EXPECT_EQ(status, 0) << printed;
        EXPECT_EQ(got.size(), tree.size());
        return;
    }
    EXPECT_EQ(status, 1) << printed;
    EXPECT_NE(printed.find("The payload is damaged or was modified"), std::string::npos) << printed;
    EXPECT_EQ(got.count("zz-big.bin"), 0u) << "the member cut short was left";
    EXPECT_EQ(got.size(), tree.size() - 1);
}

// Why a descriptor of the stub may not be open, or "" when it may: only the standard
// streams, the own file, folders, and member files of the output tree.
std::string unwanted(int fd, const std::string& link, const struct stat& st, const std::string& own,
                     const std::string& out, const Tree& tree) {
    const std::string deleted = " (deleted)";
    if (link.size() >= deleted.size() && link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0)
        return "a file without a name";
    if (link.rfind("/memfd:", 0) == 0) return "a file in memory";
    if (fd <= 2 && (link.rfind("pipe:", 0) == 0 || link == "/dev/null")) return "";
    if (link == own) return "";
    if (S_ISDIR(st.st_mode) && (link == out || link.rfind(out + "/", 0) == 0)) return "";
    if (S_ISREG(st.st_mode) && link.rfind(out + "/", 0) == 0 && tree.count(link.substr(out.size() + 1)))
        return "";
    return "not the run's";
}

// In the middle of a run no file holds the archive's bytes, decrypted or not, but the
// stub's own: its descriptors lead only to the standard streams, the own file, folders
// and members being written; nothing stands in the temporary folder or beside the stub.
// Killed outright there, it leaves only what it had extracted.
TEST(InPlace, NothingButTheOwnFileAndTheMembersMidRun) {
    if (e2e::windows_stubs())
        GTEST_SKIP() << "reads a Linux process's descriptors; a Wine process holds Wine's own";
    const Tree tree = crowded_tree();
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        e2e::ScratchDir dir;
        for (const char* folder : {"bin", "tmp", "out"}) ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
        const std::string own = dir / "bin/setup.exe", out = dir / "out";
        make_self_extractor(kind, tree, own);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << kind.what;
        // The cabinet stub prints nothing a member and so is not held by its output: on a
        // busy machine it may be done before it is looked at, and is tried again.
        for (int attempt = 1;; attempt++) {
            const std::string what = std::string(kind.what) + ", attempt " + std::to_string(attempt);
            Unread run(own, out, password_input(kind.stub), {"TMPDIR=" + dir / "tmp"});
            for (int i = 0; i < 60000 && count_files(out) < 20 && !run.ended(); i++) usleep(500);
            kill(run.pid(), SIGSTOP);
            const std::map<std::string, e2e::Entry> so_far = e2e::read_tree(out);
            const bool mid_run = !run.ended() && (so_far.count("zz/big.bin") == 0 ||
                                                  so_far.at("zz/big.bin").bytes != tree.at("zz/big.bin"));
            if (!mid_run && attempt < 3) {
                run.kill_and_reap();
                e2e::run("/usr/bin/find", {out, "-mindepth", "1", "-delete"});
                continue;
            }
            ASSERT_TRUE(mid_run) << what << ": never caught in the middle";
            EXPECT_GE(so_far.size(), 20u) << what;
            const std::string fds = "/proc/" + std::to_string(run.pid()) + "/fd";
            const std::vector<std::string> open_fds = entries(fds);
            EXPECT_GE(open_fds.size(), 4u) << what << ": the own file was not among them";
            for (const std::string& fd : open_fds) {
                char target[4096];
                ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
                struct stat st;
                if (n <= 0 || stat((fds + "/" + fd).c_str(), &st) != 0) continue;  // closed meanwhile
                const std::string link(target, (size_t)n);
                const std::string why = unwanted(std::stoi(fd), link, st, own, out, tree);
                EXPECT_EQ(why, "") << what << ": descriptor " << fd << " leads to " << link;
            }
            EXPECT_EQ(entries(dir / "tmp"), std::vector<std::string>{}) << what;
            EXPECT_EQ(entries(dir / "bin"), std::vector<std::string>{"setup.exe"}) << what;
            run.kill_and_reap();
            expect_only_archive_members(out, tree, what);
            EXPECT_EQ(entries(dir / "tmp"), std::vector<std::string>{}) << what;
            EXPECT_EQ(entries(dir / "bin"), std::vector<std::string>{"setup.exe"}) << what;
            break;
        }
    }
}

// ---------------------------------------------------------------- names beside the stub

class BesideTheStub : public ::testing::Test {
protected:
    // Packs a one-member archive (a.txt) onto the stub as path.
    void make_setup(const std::string& stub, const std::string& path, size_t size = 1000) {
        bool cabinet = std::string(stub) == "cabsfx-crypt";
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

// The name the messages give the archive (setup.zip beside setup.exe) is only a name:
// whatever stands there (a user's archive, a planted link or pipe, a folder) is never
// opened, extracted, truncated or deleted. A right password extracts the stub's own
// payload; a wrong or empty one extracts nothing.
TEST_F(BesideTheStub, WhateverStandsAtTheArchiveNameIsLeftAlone) {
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

// A self-extractor named like the archive its messages name, or started through a link
// so named, stays as it is, and extracts.
TEST_F(BesideTheStub, SelfExtractorNamedLikeItsArchiveStays) {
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

// A member named like the archive's name in the messages, extracted beside the stub, is
// a member like any other: nothing holds that name, on Windows either.
TEST_F(BesideTheStub, MemberNamedLikeTheArchiveIsExtracted) {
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
        EXPECT_EQ(r.status, 0) << c.stub << r.out;
        EXPECT_EQ(e2e::read_file(dir / "a.txt").size(), 1000u) << c.stub;
        EXPECT_EQ(e2e::read_file(dir / member).size(), 4321u) << c.stub << r.out;
        unlink((dir / member).c_str());
        unlink((dir / "a.txt").c_str());
    }
}

// Two runs of one self-extractor at once (a shared folder, two users): both read the
// one file, extract the whole tree and leave nothing beside it.
TEST_F(BesideTheStub, TwoRunsAtOnce) {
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

// A payload cut short inside its body is never extracted: the run ends before its first
// member, with nothing extracted and nothing left.
TEST_F(BesideTheStub, DecryptionFailingMidwayExtractsNothing) {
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
TEST_F(BesideTheStub, BackslashInSystemPathsIsAnOrdinaryCharacter) {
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

// ---------------------------------------------------------------- interrupts

// A stub started in the background on a terminal of its own, where the password is
// typed (or not yet).
class Running {
public:
    // With ignore_hangup the stub starts with SIGHUP ignored, as under nohup. With type,
    // input is typed once the stub reads keys raw.
    Running(const std::string& program, const std::string& cwd, const std::string& input,
            const std::vector<std::string>& env = {}, bool ignore_hangup = false, bool type = true) {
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
        if (input.empty() || !type) return;
        EXPECT_TRUE(wait_for_raw_keys());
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

    // Waits up to five seconds for the stub to read keys raw (at the password prompt).
    bool wait_for_raw_keys() const {
        termios mode;
        for (int i = 0; i < 500; i++, usleep(10000))
            if (tcgetattr(master_, &mode) == 0 && !(mode.c_lflag & ICANON)) return true;
        return false;
    }

    // Waits up to ten seconds for path to exist (and, with minimum_size, to be that big).
    bool wait_for(const std::string& path, off_t minimum_size = 0) const {
        struct stat st;
        for (int i = 0; i < 10000; i++) {
            if (lstat(path.c_str(), &st) == 0 && st.st_size >= minimum_size) return true;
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

struct InterruptCase {
    const char* stub;
    bool at_prompt;  // the terminal raw while the password is read; else extracting
    int signal_number;
};

// An interrupt at any moment of the run: the stub dies of that signal, with the
// terminal's mode put back and nothing new beside it or in the temporary folder; what
// it had extracted is the archive's. While it extracts, the stub is stopped while the
// test checks that it is still at work, then signalled and let go.
TEST(InPlaceInterrupts, EndTheRunCleanly) {
    if (e2e::windows_stubs()) GTEST_SKIP() << SKIP_ON_WINDOWS_PTY;
    const InterruptCase cases[] = {
        {"zipsfx-crypt", true, SIGINT},   {"zipsfx-crypt", true, SIGTERM},
        {"zipsfx-crypt", true, SIGHUP},   {"zipsfx-crypt", true, SIGQUIT},
        {"zipsfx-crypt", false, SIGINT},  {"zipsfx-crypt", false, SIGTERM},
        {"zipsfx-crypt", false, SIGHUP},  {"zipsfx", false, SIGTERM},
        {"zipsfx", false, SIGINT},        {"cabsfx-crypt", true, SIGHUP},
        {"cabsfx-crypt", false, SIGTERM}, {"zipsfx-crypt", false, SIGPIPE},
        {"cabsfx-crypt", true, SIGPIPE},  {"cabsfx-crypt", false, SIGQUIT},
    };
    // Small members first: the big one keeps the extractor busy after they appear.
    const size_t BIG = 8 << 20;
    Tree zip_tree, cab_tree;
    for (int i = 0; i < 300; i++) zip_tree["m" + std::to_string(1000 + i)] = cabtest::random_bytes(100, (unsigned)i);
    zip_tree["z-big.bin"] = cabtest::random_bytes(BIG, 1);
    cab_tree["m1000"] = zip_tree["m1000"];
    cab_tree["z-big.bin"] = cabtest::random_bytes(BIG / 2, 2);
    e2e::ScratchDir dir, out;
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);
    const std::vector<std::string> env = {"TMPDIR=" + dir / "tmp"};
    std::string packed;  // the stub setup.exe is made of
    for (const InterruptCase& c : cases) {
        if (!e2e::stub_built(c.stub)) continue;  // not built for the processor under test
        std::string what = std::string(c.stub) + (c.at_prompt ? " at the prompt" : " extracting") +
                           " signal " + std::to_string(c.signal_number);
        bool cabinet = std::string(c.stub) == "cabsfx-crypt";
        const Tree& tree = cabinet ? cab_tree : zip_tree;
        const Kind kind = {c.stub, c.stub, cabinet, true};
        if (packed != c.stub) make_self_extractor(kind, tree, dir / "setup.exe");
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << what;
        packed = c.stub;
        // On a loaded machine the stub may be done before it is stopped; then it is tried
        // again.
        for (int attempt = 1;; attempt++) {
            Running run(dir / "setup.exe", out.path(), password_input(c.stub), env, false, !c.at_prompt);
            bool in_step;
            if (c.at_prompt) {
                in_step = run.wait_for_raw_keys();
            } else {
                ASSERT_TRUE(run.wait_for(out / "m1000", 1)) << what;
                run.signal(SIGSTOP);
                const std::string big = e2e::read_file(out / "z-big.bin");
                in_step = !run.ended() && big != tree.at("z-big.bin");
            }
            if (!in_step && attempt < 3) {
                e2e::run("/usr/bin/find", {out.path(), "-mindepth", "1", "-delete"});
                continue;  // the destructor kills it
            }
            EXPECT_TRUE(in_step) << what;
            run.signal(c.signal_number);
            run.signal(SIGCONT);
            int status = run.finish();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
                << what << " " << status;
            EXPECT_FALSE(WCOREDUMP(status)) << what;  // a core would hold the password
            if (e2e::emulated_stubs()) drop_emulator_cores(out.path());
            EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"setup.exe", "tmp"})) << what;
            EXPECT_EQ(entries(dir / "tmp"), std::vector<std::string>{}) << what;
            EXPECT_TRUE(run.terminal_restored()) << what;
            if (c.at_prompt) {
                EXPECT_EQ(entries(out.path()), std::vector<std::string>{}) << what;
            }
            expect_only_archive_members(out.path(), tree, what);
            e2e::run("/usr/bin/find", {out.path(), "-mindepth", "1", "-delete"});
            break;
        }
    }
}

// A hangup the caller chose to ignore (nohup) stays ignored: the run goes on and
// extracts everything.
TEST(InPlaceInterrupts, IgnoredHangupStaysIgnored) {
    if (e2e::windows_stubs()) GTEST_SKIP() << SKIP_ON_WINDOWS_PTY;
    const Tree tree = {{"m1000", "first"}, {"z-big.bin", cabtest::random_bytes(8 << 20, 3)}};
    for (const Kind& kind : KINDS) {
        if (!e2e::stub_built(kind.stub)) continue;  // not built for the processor under test
        e2e::ScratchDir dir, out;
        make_self_extractor(kind, tree, dir / "setup.exe");
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << kind.what;
        Running run(dir / "setup.exe", out.path(), password_input(kind.stub), {}, true);
        ASSERT_TRUE(run.wait_for(out / "m1000", 1)) << kind.what;
        run.signal(SIGHUP);
        int status = run.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kind.what << " " << status;
        expect_tree(out.path(), tree, kind.what);
    }
}

// ---------------------------------------------------------------- however it is started

// However it is started, the stub finds its own file, and leaves nothing beside it or
// in the temporary folder.
class StartedAnyHow : public BesideTheStub {
protected:
    void SetUp() override {
        if (e2e::windows_stubs())
            GTEST_SKIP() << "Linux ways of starting a program; under Wine the stub is started "
                            "through cmd in windows_e2e_test";
        for (const char* folder : {"out", "tmp"}) ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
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
    // Both once made the archive's name one in the current folder (".zip", "..zip"),
    // which the cabinet stub's reads go by.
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

}  // namespace
