/*
 * Wraps one stdio stream whose position is shared by read, seek, read_next and whoever uses
 * stream(). Taking the size leaves it at the end of the file, so a seek must come before the first
 * read_next.
 */
#include "builder/sfx_input.h"

#include "builder/failure.h"

SfxInput::SfxInput(const std::string& path) : path_(path), f_(fopen(path.c_str(), "rb")) {
    if (!f_) fail("cannot open " + path + ": " + errno_text());
    if (fseeko(f_, 0, SEEK_END) != 0 || (size_ = ftello(f_)) < 0) {
        // Closed by hand: the destructor does not run for an object whose constructor has not
        // finished.
        fclose(f_);
        fail("cannot read " + path + ": " + errno_text());
    }
}

SfxInput::~SfxInput() { fclose(f_); }

std::vector<uint8_t> SfxInput::read(long long at, size_t n) {
    std::vector<uint8_t> bytes(n);
    seek(at);
    // A short count is no failure in itself; ferror tells a read error from the end of the file.
    bytes.resize(fread(bytes.data(), 1, n, f_));
    if (ferror(f_)) fail("cannot read " + path_ + ": " + errno_text());
    return bytes;
}

void SfxInput::seek(long long at) {
    if (fseeko(f_, at, SEEK_SET) != 0) fail("cannot read " + path_ + ": " + errno_text());
}

bool SfxInput::read_next(uint8_t* p, size_t n) {
    size_t got = fread(p, 1, n, f_);
    if (ferror(f_)) fail("cannot read " + path_ + ": " + errno_text());
    return got == n;
}
