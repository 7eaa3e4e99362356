// A file written under a temporary name beside its final one and renamed into place
// only when complete, so a failure leaves nothing half-made under either name.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

class OutputFile {
public:
    // Creates the temporary file (private: mode 0600 until commit) beside path.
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
    bool done_ = false;
};

// A private temporary file in the system's temporary folder, removed when the object
// goes. For the archive between packing and payload, and decrypted archives.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    FILE* stream() { return file_; }
    const std::string& path() const { return path_; }
    // Flushes; fails on a write error.
    void finish();

private:
    std::string path_;
    FILE* file_ = nullptr;
};

// The system's temporary folder ($TMPDIR or /tmp).
std::string temporary_folder();
