#include "builder/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/failure.h"

namespace {

// O_TMPFILE is refused so where the kernel or the file system lacks it.
bool tmpfile_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A new empty file open for reading and writing that has no name; -1 with errno set.
int open_nameless(const std::string& folder) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || !tmpfile_unsupported(errno)) return fd;
    fd = memfd_create("sfxpack", MFD_CLOEXEC);
    if (fd >= 0) return fd;
    // Named for a moment; the signals wait until the name is gone.
    std::string path = folder + "/sfxpack-XXXXXX";
    SignalsHeld held;
    fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd >= 0) unlink(path.c_str());
    return fd;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), temporary_(path + ".sfxpack-XXXXXX") {
    SignalsHeld held;
    int fd = mkostemp(&temporary_[0], O_CLOEXEC);
    if (fd < 0) fail("cannot create " + path + ": " + errno_text());
    if (!leftover_.take(temporary_, false) || !(file_ = fdopen(fd, "wb"))) {
        std::string why = errno_text();
        close(fd);
        unlink(temporary_.c_str());
        fail("cannot create " + path + ": " + why);
    }
}

OutputFile::~OutputFile() {
    if (file_) fclose(file_);
    leftover_.remove();  // nothing once committed
}

void OutputFile::write(const uint8_t* p, size_t n) {
    if (fwrite(p, 1, n, file_) != n) fail("cannot write " + path_ + ": " + errno_text());
}

void OutputFile::commit() {
    if (fchmod(fileno(file_), 0755) != 0 || fflush(file_) != 0 || fsync(fileno(file_)) != 0)
        fail("cannot write " + path_ + ": " + errno_text());
    FILE* f = file_;
    file_ = nullptr;
    if (fclose(f) != 0) fail("cannot write " + path_ + ": " + errno_text());
    SignalsHeld held;  // from here on the file is the output, not a leftover
    if (rename(temporary_.c_str(), path_.c_str()) != 0)
        fail("cannot rename into " + path_ + ": " + errno_text());
    leftover_.release();
}

std::string temporary_folder() {
    const char* base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

ScratchFile::ScratchFile() {
    int fd = open_nameless(temporary_folder());
    if (fd < 0) fail("cannot create a temporary file in " + temporary_folder() + ": " + errno_text());
    path_ = "/proc/self/fd/" + std::to_string(fd);
    if (access(path_.c_str(), R_OK | W_OK) != 0) {
        std::string why = errno_text();
        close(fd);
        fail("cannot reach a temporary file through /proc (is it mounted?): " + why);
    }
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        close(fd);
        fail("cannot create a temporary file: " + errno_text());
    }
}

ScratchFile::~ScratchFile() {
    if (file_) fclose(file_);
}

void ScratchFile::finish() {
    if (fflush(file_) != 0 || ferror(file_)) fail("cannot write the temporary file: " + errno_text());
}
