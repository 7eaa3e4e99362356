// The temporary archive's file and folder on Linux. Their paths are kept in static
// buffers so that a signal handler can remove them.
#include "platform/private_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/native_path.h"

namespace {

const int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

char file_path[PATH_MAX];
char folder_path[PATH_MAX];
volatile sig_atomic_t have_file = 0;
volatile sig_atomic_t have_folder = 0;

const char FOLDER_TEMPLATE[] = "/cryptsfx-XXXXXX";

// Keeps the interrupt signals away while a file is made and remembered, so that none
// can end the run between the two.
struct InterruptsHeld {
    sigset_t previous;
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : INTERRUPT_SIGNALS) sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
};

}  // namespace

FILE* create_private_file(const char* path) {
    char native[PATH_MAX];
    if (!native_path(path, native, sizeof native)) return nullptr;
    InterruptsHeld held;
    unlink(native);  // a leftover, or a link planted at the name: never its target
    int fd = open(native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    memcpy(file_path, native, strlen(native) + 1);
    have_file = 1;
    FILE* stream = fdopen(fd, "wb");
    if (!stream) close(fd);
    return stream;
}

bool make_private_folder(char* folder, size_t size) {
    const char* base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    size_t length = strlen(base);
    if (length + sizeof FOLDER_TEMPLATE + 1 > size || length + sizeof FOLDER_TEMPLATE > PATH_MAX)
        return false;
    memcpy(folder, base, length);
    memcpy(folder + length, FOLDER_TEMPLATE, sizeof FOLDER_TEMPLATE);
    InterruptsHeld held;
    if (!mkdtemp(folder)) return false;  // mode 0700
    memcpy(folder_path, folder, strlen(folder) + 1);
    have_folder = 1;
    strcat(folder, "/");
    return true;
}

void remove_private_files() {
    if (have_file) {
        unlink(file_path);
        have_file = 0;
    }
    if (have_folder) {
        rmdir(folder_path);
        have_folder = 0;
    }
}
