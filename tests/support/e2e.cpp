#include "e2e.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace e2e {

// mkdtemp replaces the X's in place, hence the writable, NUL-ended buffer. An empty TMPDIR counts
// as unset.
ScratchDir::ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cryptsfx-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) abort();
    path_ = buffer.data();
}

// Uses lstat, so a symbolic link is removed itself and its target is left alone. Errors are
// ignored: what cannot be removed stays.
static void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // Tests may leave folders without read or write permission, which could not be listed or
        // emptied otherwise.
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") remove_tree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

namespace {

// Feeds input and collects output until the child has ended and its output is read.
// Once the child is gone, output still pending is taken and the pipes are left: programs
// it started may hold them open for long (Wine's services do). Returns the wait status.
int drain(pid_t pid, int out_fd, int err_fd, const std::string& input, int in_fd,
          int timeout_seconds, RunResult* result) {
    const time_t deadline = time(nullptr) + timeout_seconds;
    size_t written = 0;
    int status = 0;
    bool exited = false;
    // Closing at once lets a child that reads see end of input instead of waiting.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    char buffer[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_fd >= 0) { out_i = n; fds[n++] = {out_fd, POLLIN, 0}; }
        if (err_fd >= 0) { err_i = n; fds[n++] = {err_fd, POLLIN, 0}; }
        if (in_fd >= 0) { in_i = n; fds[n++] = {in_fd, POLLOUT, 0}; }
        // Waits in slices of 100 ms so that the child's state and the deadline get looked at.
        // After the exit it does not wait at all and only takes what is already in the pipes.
        int ready = poll(fds, (nfds_t)n, exited ? 0 : 100);
        if (ready < 0) continue;
        if (ready == 0) {
            if (exited) break;
            exited = waitpid(pid, &status, WNOHANG) == pid;
            // The kill does not leave the loop: a later round reaps the child, and its status then
            // shows SIGKILL.
            if (!exited && timeout_seconds > 0 && time(nullptr) > deadline) kill(pid, SIGKILL);
            continue;
        }
        // Any event counts, not just POLLOUT: when the child has closed its end, the write fails
        // and the pipe is closed here. This relies on run having set SIGPIPE to be ignored.
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = write(in_fd, input.data() + written, input.size() - written);
            if (w > 0) written += (size_t)w;
            if (w <= 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        int* fd_of[2] = {&out_fd, &err_fd};
        int index_of[2] = {out_i, err_i};
        std::string* sink[2] = {&result->out, &result->err};
        for (int k = 0; k < 2; k++) {
            // A hangup also sets revents; read then returns the remaining bytes first and 0 at the
            // end, which closes this side.
            if (index_of[k] < 0 || !fds[index_of[k]].revents) continue;
            ssize_t r = read(*fd_of[k], buffer, sizeof buffer);
            if (r > 0) {
                sink[k]->append(buffer, (size_t)r);
            } else {
                close(*fd_of[k]);
                *fd_of[k] = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    // Both outputs can end before the loop has seen the exit, so the child is still to be reaped.
    if (!exited) waitpid(pid, &status, 0);
    return status;
}

std::string env_value(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// A file that cannot be opened or is shorter than two bytes is not one.
bool is_windows_program(const std::string& path) {
    char magic[2] = {0, 0};
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    size_t n = fread(magic, 1, sizeof magic, f);
    fclose(f);
    return n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// The ELF machine field of the file, or -1 for a file that is not ELF.
int elf_machine(const std::string& path) {
    unsigned char header[20] = {};
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    size_t n = fread(header, 1, sizeof header, f);
    fclose(f);
    if (n != sizeof header || memcmp(header, "\177ELF", 4) != 0) return -1;
    return header[18] | header[19] << 8;
}

// A Linux program for another processor than the tester's (an aarch64 stub under qemu).
bool is_foreign_elf(const std::string& path) {
    int machine = elf_machine(path);
    return machine >= 0 && machine != elf_machine("/proc/self/exe");
}

// The path as an absolute one without "." or ".." parts, as Wine hands it to a program.
std::string absolute_path(const std::string& path, const std::string& cwd) {
    // Works on the text alone and resolves no symbolic links. "./setup.exe" with cwd "/tmp/x"
    // becomes "/tmp/x/./setup.exe" and then "/tmp/x/setup.exe".
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::string base = cwd;
        if (base.empty() || base[0] != '/') {
            char here[4096];
            if (!getcwd(here, sizeof here)) abort();
            base = base.empty() ? here : std::string(here) + "/" + base;
        }
        full = base + "/" + full;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        std::string part = full.substr(start, end - start);
        if (part == "..") {
            // At the root ".." has nothing to remove and stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) normal += "/" + part;
    return normal.empty() ? "/" : normal;
}

// Everything up to and including the last "/", or "".
std::string folder_prefix(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Wine's drive Z: is the Linux root.
std::string dos_path(const std::string& absolute) {
    std::string dos = "Z:" + absolute;
    for (char& c : dos)
        if (c == '/') c = '\\';
    return dos;
}

void replace_all(std::string* text, const std::string& from, const std::string& to) {
    // An empty search text would match at every position and never finish. The loop goes on after
    // the inserted text, so a replacement that contains the search text is not replaced again.
    if (from.empty()) return;
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

}  // namespace

void exec_program(const std::string& program, const std::string& argv0) {
    const std::string runner = env_value("SFX_STUB_RUNNER");
    if (!runner.empty() && is_foreign_elf(program))
        execlp(runner.c_str(), runner.c_str(), "-0", argv0.c_str(), program.c_str(), (char*)nullptr);
    else
        execl(program.c_str(), argv0.c_str(), (char*)nullptr);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) abort();
    signal(SIGPIPE, SIG_IGN);

    const std::string runner = env_value("SFX_STUB_RUNNER");
    const bool windows_program = is_windows_program(program);
    const bool through_runner = !runner.empty() && (windows_program || is_foreign_elf(program));
    std::vector<std::string> argv_strings;
    if (through_runner && !windows_program) {
        // qemu's user mode: -0 hands the program the argv[0] it would have had.
        argv_strings = {runner, "-0", options.argv0.empty() ? program : options.argv0, program};
    } else if (through_runner) {
        argv_strings.push_back(runner);
        argv_strings.push_back(program);
    } else {
        argv_strings.push_back(options.argv0.empty() ? program : options.argv0);
    }
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; e++) {
        // An entry of options.env replaces the inherited one of its name.
        std::string name = std::string(*e).substr(0, std::string(*e).find('=') + 1);
        bool replaced = false;
        for (const std::string& entry : options.env) replaced |= entry.rfind(name, 0) == 0;
        if (!replaced) env_strings.push_back(*e);
    }
    env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    // The child shares this open file, and so its position.
    int input_file = -1;
    if (!options.input_file.empty()) {
        input_file = open(options.input_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (input_file < 0) abort();
    }
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // as from a shell; the tester ignores it
        setsid();  // no controlling terminal: nothing run here can wait on the tester's
        dup2(input_file >= 0 ? input_file : in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.processors > 0) {
            cpu_set_t allowed, held;
            CPU_ZERO(&held);
            if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
            for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < options.processors; cpu++) {
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &held);
                    kept++;
                }
            }
            if (sched_setaffinity(0, sizeof held, &held) != 0) _exit(126);
        }
        if (options.address_space_limit >= 0) {
            struct rlimit limit = {(rlim_t)options.address_space_limit, (rlim_t)options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size_limit >= 0) {
            struct rlimit limit = {(rlim_t)options.file_size_limit, (rlim_t)options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            // The Linux stubs ignore SIGXFSZ themselves (so the limit tests that); Wine may not.
            if (through_runner && windows_program) signal(SIGXFSZ, SIG_IGN);
        }
        if (through_runner)
            execvpe(runner.c_str(), argv.data(), envp.data());
        else
            execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    int status = drain(pid, out_pipe[0], err_pipe[0], options.input, in_pipe[1],
                       options.timeout_seconds, &result);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (input_file >= 0) {
        result.input_read = (long)lseek(input_file, 0, SEEK_CUR);
        close(input_file);
    }
    if (through_runner && windows_program) {
        std::string shown_folder = folder_prefix(options.argv0.empty() ? program : options.argv0);
        replace_all(&result.out, dos_path(folder_prefix(absolute_path(program, options.cwd))),
                    shown_folder);
        replace_all(&result.out, "\r\n", "\n");  // standard output is in text mode there
    }
    return result;
}

bool windows_stubs() { return !env_value("SFX_STUB_DIR").empty(); }

std::string windows_helper(const std::string& name) {
    return env_value("SFX_STUB_DIR") + "/test-helpers/" + name;
}

bool emulated_stubs() { return !env_value("SFX_LINUX_STUB_DIR").empty(); }

std::string stub(const std::string& name) {
    if (windows_stubs()) return env_value("SFX_STUB_DIR") + "/" + name + ".exe";
    if (emulated_stubs()) return env_value("SFX_LINUX_STUB_DIR") + "/" + name;
    return std::string(SFX_BIN_DIR) + "/" + name;
}

bool stub_built(const std::string& name) { return !emulated_stubs() || exists(stub(name)); }

std::string linux_target_name() { return emulated_stubs() ? "Linux aarch64" : "Linux x86-64"; }

// Comes from the build's own folder even when the stubs are Windows ones.
std::string sfxpack() { return std::string(SFX_BIN_DIR) + "/sfxpack"; }

const std::vector<std::string> CHEAP_DERIVATION = {"--kdf-memory", "8", "--kdf-passes", "1", "--kdf-lanes", "1"};

void pack(const std::string& stub_name, const std::string& archive, const std::string& output,
          const std::string& password, const std::vector<std::string>& pack_options) {
    // --force: tests pack damaged and hostile archives on purpose.
    std::vector<std::string> args = {"--force"};
    RunOptions options;
    if (stub_name != "zipsfx" && stub_name.rfind("zipsfx.", 0) != 0) {
        args.push_back("--password-stdin");
        args.insert(args.end(), pack_options.begin(), pack_options.end());
        options.input = password + "\n";
    }
    args.push_back(stub(stub_name));
    args.push_back(archive);
    args.push_back(output);
    RunResult r = run(sfxpack(), args, options);
    ASSERT_EQ(r.status, 0) << "sfxpack failed: " << r.err;
}

// A missing file and an empty one both give ""; exists tells them apart.
std::string read_file(const std::string& path) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path << ": " << strerror(errno);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(fclose(f), 0);
}

// lstat makes a dangling symbolic link count as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Keys are relative to root, such as "a/b.txt". A symbolic link is not walked into, even when it
// points to a folder, but read_file follows it, so its entry holds the target's bytes.
static void walk(const std::string& root, const std::string& relative, std::map<std::string, Entry>* tree) {
    std::string dir_path = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(dir_path.c_str());
    if (!dir) return;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::string rel = relative.empty() ? name : relative + "/" + name;
        std::string full = root + "/" + rel;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        Entry entry;
        entry.is_directory = S_ISDIR(st.st_mode);
        entry.mtime = st.st_mtime;
        // True only when owner, group and others all lack write permission: mode 0444 is
        // read-only, 0644 is not.
        entry.read_only = (st.st_mode & 0222) == 0;
        if (!entry.is_directory) entry.bytes = read_file(full);
        (*tree)[rel] = entry;
        if (entry.is_directory) walk(root, rel, tree);
    }
    closedir(dir);
}

// The root has no entry of its own, and a root that cannot be opened gives an empty map.
std::map<std::string, Entry> read_tree(const std::string& root) {
    std::map<std::string, Entry> tree;
    walk(root, "", &tree);
    return tree;
}

std::string fixtures_dir() {
    struct stat st;
    // stat follows links, so the fixtures folder may itself be a symbolic link.
    return stat(SFX_FIXTURES_DIR, &st) == 0 && S_ISDIR(st.st_mode) ? SFX_FIXTURES_DIR : "";
}

}  // namespace e2e
