// The registry behind signal_cleanup.h. Everything the handler touches is fixed-size
// and filled before it is marked in use, with the signals held; the handler itself
// makes system calls only.
#include "builder/signal_cleanup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The output's temporary and the verifier's folder; a spare or two.
constexpr int SLOT_COUNT = 4;
// The stubs keep 259 bytes of a member's name, so an extracted tree is at most some
// 130 folders deep; deeper ones are not walked (a stack buffer each).
constexpr int FOLDER_DEPTH_LIMIT = 160;

struct Slot {
    volatile sig_atomic_t used;
    bool folder;
    int parent_fd;  // the folder the entry stands in
    int self_fd;    // a folder's own descriptor, -1 for a file
    dev_t device;
    ino_t inode;
    char name[NAME_MAX + 1];
};

Slot slots[SLOT_COUNT];

volatile sig_atomic_t terminal_noted = 0;
int terminal_fd = -1;
struct termios terminal_saved;

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void remove_contents(int folder, int depth);

// One entry of folder: a file or link unlinked, a folder emptied and removed.
bool remove_entry_in(int folder, const char* name, int depth) {
    if (unlinkat(folder, name, 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    if (depth < FOLDER_DEPTH_LIMIT) {
        int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) {
            remove_contents(inner, depth + 1);
            close(inner);
        }
    }
    return unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

// Empties the open folder. A directory read that goes on while entries go may skip
// some, so passes repeat until one removes nothing.
void remove_contents(int folder, int depth) {
    fchmod(folder, 0700);  // a read-only folder member must not keep its entries
    alignas(8) char buffer[2048];
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(folder, 0, SEEK_SET) != 0) return;
        ssize_t n;
        while ((n = getdents64(folder, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const struct dirent64* d = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += d->d_reclen;
                if (!is_dot_or_dot_dot(d->d_name) && remove_entry_in(folder, d->d_name, depth)) removed = true;
            }
        }
    }
}

bool still_the_one(const Slot& s) {
    struct stat st;
    return fstatat(s.parent_fd, s.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == s.device &&
           st.st_ino == s.inode;
}

// Safe in a signal handler.
void remove_slot(Slot& s) {
    if (s.folder) remove_contents(s.self_fd, 0);
    if (still_the_one(s)) unlinkat(s.parent_fd, s.name, s.folder ? AT_REMOVEDIR : 0);
}

void on_signal(int number) {
    for (Slot& s : slots)
        if (s.used) remove_slot(s);
    if (terminal_noted) tcsetattr(terminal_fd, TCSAFLUSH, &terminal_saved);
    prctl(PR_SET_DUMPABLE, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(number, &action, nullptr);
    raise(number);  // delivered, now by default, once the handler returns
}

// The folder part of path ("." when there is none) and its last component.
void split_path(const std::string& path, std::string* folder, std::string* name) {
    size_t slash = path.find_last_of('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens and identifies what stands at path into s; false (errno set) on failure,
// with nothing left open.
bool fill_slot(Slot* s, const std::string& path, bool folder) {
    std::string parent, name;
    split_path(path, &parent, &name);
    if (name.empty() || name.size() > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    // O_PATH: enough for the *at calls, and a folder we may not list will do.
    s->parent_fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (s->parent_fd < 0) return false;
    s->self_fd = folder ? openat(s->parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct stat st;
    bool ok = (!folder || s->self_fd >= 0) &&
              (folder ? fstat(s->self_fd, &st) : fstatat(s->parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)) == 0;
    if (!ok) {
        int saved = errno;
        if (s->self_fd >= 0) close(s->self_fd);
        close(s->parent_fd);
        errno = saved;
        return false;
    }
    s->folder = folder;
    s->device = st.st_dev;
    s->inode = st.st_ino;
    memcpy(s->name, name.c_str(), name.size() + 1);
    return true;
}

}  // namespace

void clean_up_on_signal() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigfillset(&action.sa_mask);  // one clean-up at a time
    for (int s : CLEANUP_SIGNALS) {
        struct sigaction previous;
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : CLEANUP_SIGNALS) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool Leftover::take(const std::string& path, bool folder) {
    release();
    SignalsHeld held;
    for (int i = 0; i < SLOT_COUNT; i++) {
        if (slots[i].used) continue;
        if (!fill_slot(&slots[i], path, folder)) return false;
        slots[i].used = 1;
        slot_ = i;
        return true;
    }
    errno = EMFILE;
    return false;
}

void Leftover::remove() {
    if (slot_ < 0) return;
    {
        SignalsHeld held;
        remove_slot(slots[slot_]);
    }
    release();
}

void Leftover::release() {
    if (slot_ < 0) return;
    SignalsHeld held;
    Slot& s = slots[slot_];
    s.used = 0;
    if (s.self_fd >= 0) close(s.self_fd);
    close(s.parent_fd);
    slot_ = -1;
}

void note_terminal_mode(int fd, const struct termios& saved) {
    SignalsHeld held;
    terminal_fd = fd;
    terminal_saved = saved;
    terminal_noted = 1;
}

void forget_terminal_mode() { terminal_noted = 0; }
