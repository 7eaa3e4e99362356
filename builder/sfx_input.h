// The self-extractor file as the readers see it: one stream, its size taken once, read
// at an offset or onward from a seek.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

class SfxInput {
public:
    // Fails when the file cannot be opened.
    explicit SfxInput(const std::string& path);
    ~SfxInput();
    SfxInput(const SfxInput&) = delete;
    SfxInput& operator=(const SfxInput&) = delete;

    long long size() const { return size_; }
    // Up to n bytes at offset at: fewer at the end of the file.
    std::vector<uint8_t> read(long long at, size_t n);
    // Moves to offset at for read_next.
    void seek(long long at);
    // The next n bytes into p; false when the file ends first. Fails on a read error.
    bool read_next(uint8_t* p, size_t n);
    FILE* stream() { return f_; }

private:
    std::string path_;
    FILE* f_;
    long long size_ = 0;
};
