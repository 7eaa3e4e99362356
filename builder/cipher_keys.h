// The key and cipher state of one encryption or decryption, wiped however it ends (a
// failure throws past the code that used them).
#pragma once

#include "sfxfront/twofish.h"
#include "sfxfront/wipe.h"

struct CipherKeys {
    keyInstance key;
    cipherInstance cipher;

    CipherKeys() = default;
    ~CipherKeys() { wipe_secret(this, sizeof *this); }
    CipherKeys(const CipherKeys&) = delete;
    CipherKeys& operator=(const CipherKeys&) = delete;
};
