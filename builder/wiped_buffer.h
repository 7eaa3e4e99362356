// A buffer that held plaintext or key stream: zeroed before its memory goes back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "sfxfront/wipe.h"

class WipedBuffer {
public:
    explicit WipedBuffer(size_t size) : bytes_(size) {}
    ~WipedBuffer() { wipe_secret(bytes_.data(), bytes_.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};
