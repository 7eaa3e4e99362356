// The temporary archive's file on a Linux without /proc, where it keeps its name: it is
// known by device and inode, so whatever is put at that name later is neither read as
// the archive nor removed with it. /proc is hidden by a tmpfs in a mount namespace of a
// child process of its own, which needs root.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/private_files.h"
#include "support/e2e.h"

namespace {

const std::string SKIP = "skip: ";

// Runs body in a child whose /proc is an empty tmpfs and returns what body reported;
// SKIP and why where /proc cannot be hidden.
std::string without_proc(const std::function<std::string()>& body) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        std::string report;
        if (unshare(CLONE_NEWNS) != 0)
            report = SKIP + "needs root for a mount namespace: " + strerror(errno);
        // Private first, so the tmpfs never reaches the machine's own /proc.
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount("none", "/proc", "tmpfs", 0, "size=16k") != 0)
            report = SKIP + "cannot hide /proc: " + strerror(errno);
        else
            report = body();
        ssize_t n = write(ends[1], report.data(), report.size());
        _exit(n == (ssize_t)report.size() ? 0 : 1);
    }
    close(ends[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, (size_t)n);
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (the child ended badly)";
    return report;
}

// What stands at a path: "nothing", "link to <target>", or a file's bytes.
std::string standing_at(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        return "link to " + std::string(target, n > 0 ? (size_t)n : 0);
    }
    return e2e::read_file(path);
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, (size_t)n);
    close(fd);
    return bytes;
}

struct Swap {
    const char* what;
    // Puts other (beside it) at the archive's name, or leaves it; -1 when that failed.
    int (*put)(const std::string& name, const std::string& other);
    const char* read;  // what a reader then gets ("refused": no descriptor)
    const char* left;  // what stands at the name after the removal, as standing_at
};

const Swap SWAPS[] = {
    {"nothing", [](const std::string&, const std::string&) { return 0; }, "archive", "nothing"},
    {"another file moved over it",
     [](const std::string& name, const std::string& other) { return rename(other.c_str(), name.c_str()); },
     "refused", "not the archive"},
    {"a link to another file",
     [](const std::string& name, const std::string&) {
         return unlink(name.c_str()) == 0 ? symlink("other", name.c_str()) : -1;
     },
     "refused", "link to other"},
};

// Made under its name, mode 0600, read back through it while it is the same file; once
// the name leads elsewhere, no reader is given that, and the removal leaves it alone.
TEST(PrivateFilesWithoutProc, NameThatNoLongerLeadsToTheArchive) {
    for (const Swap& s : SWAPS) {
        e2e::ScratchDir dir;
        const std::string name = dir / "setup.zip", other = dir / "other";
        e2e::write_file(other, "not the archive");
        std::string report = without_proc([&] {
            FILE* made = create_private_file(name.c_str());
            if (!made) return std::string("not made: ") + strerror(errno);
            bool written = fputs("archive", made) >= 0;
            if (fclose(made) != 0 || !written) return std::string("not written");
            struct stat st;
            if (lstat(name.c_str(), &st) != 0) return std::string("made without a name");
            char mode[16];
            snprintf(mode, sizeof mode, "%03o", (unsigned)(st.st_mode & 0777));
            std::string seen = "mode " + std::string(mode) + ", ";
            if (s.put(name, other) != 0) return std::string("swap failed: ") + strerror(errno);
            int fd = open_private_file();
            seen += fd < 0 ? "refused" : read_all(fd);
            remove_private_files();
            return seen;
        });
        if (report.rfind(SKIP, 0) == 0) GTEST_SKIP() << report.substr(SKIP.size());
        EXPECT_EQ(report, std::string("mode 600, ") + s.read) << s.what;
        EXPECT_EQ(standing_at(name), s.left) << s.what;
    }
}

}  // namespace
