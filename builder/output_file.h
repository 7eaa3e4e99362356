// A file written under a temporary name beside its final one and renamed into place
// only when complete, so a failure leaves nothing half-made under either name.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "builder/signal_cleanup.h"

class OutputFile {
public:
    // Creates the temporary file (private: mode 0600 until commit) beside path; a
    // signal removes it until commit.
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const uint8_t* p, size_t n);
    // Makes the file executable, syncs it and renames it to path.
    void commit();
    const std::string& path() const { return path_; }

private:
    std::string path_, temporary_;
    FILE* file_ = nullptr;
    Leftover leftover_;
};

// A private temporary file that never has a name: made in the system's temporary
// folder with O_TMPFILE (or as a memfd where the folder cannot, or under a name removed
// at once), so that nothing of it outlives the process however it ends. For the
// archive between packing and payload, and decrypted archives: plaintext.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    FILE* stream() { return file_; }
    // /proc/self/fd/N: opening it opens this very file, whatever happens to names in
    // the meantime, for readers that take a path. Valid while the object lives.
    const std::string& path() const { return path_; }
    // Flushes; fails on a write error.
    void finish();

private:
    std::string path_;
    FILE* file_ = nullptr;
};

// The system's temporary folder ($TMPDIR or /tmp).
std::string temporary_folder();
