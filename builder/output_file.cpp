#include "builder/output_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/failure.h"

OutputFile::OutputFile(const std::string& path) : path_(path), temporary_(path + ".sfxpack-XXXXXX") {
    int fd = mkstemp(&temporary_[0]);
    if (fd < 0) fail("cannot create " + path + ": " + errno_text());
    file_ = fdopen(fd, "wb");
    if (!file_) {
        close(fd);
        unlink(temporary_.c_str());
        fail("cannot create " + path + ": " + errno_text());
    }
}

OutputFile::~OutputFile() {
    if (file_) fclose(file_);
    if (!done_) unlink(temporary_.c_str());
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
    if (rename(temporary_.c_str(), path_.c_str()) != 0)
        fail("cannot rename into " + path_ + ": " + errno_text());
    done_ = true;
}

std::string temporary_folder() {
    const char* base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

ScratchFile::ScratchFile() : path_(temporary_folder() + "/sfxpack-XXXXXX") {
    int fd = mkstemp(&path_[0]);
    if (fd < 0) fail("cannot create a temporary file in " + temporary_folder() + ": " + errno_text());
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        close(fd);
        unlink(path_.c_str());
        fail("cannot create a temporary file: " + errno_text());
    }
}

ScratchFile::~ScratchFile() {
    if (file_) fclose(file_);
    unlink(path_.c_str());
}

void ScratchFile::finish() {
    if (fflush(file_) != 0 || ferror(file_))
        fail("cannot write the temporary file " + path_ + ": " + errno_text());
}
