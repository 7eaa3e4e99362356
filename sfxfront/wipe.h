// Wiping secrets (the password, key and cipher state) once they are no longer needed.
#pragma once

#include <string.h>

// Zeroes size bytes at secret; unlike a plain memset before the memory goes out of
// use, the compiler may not drop it.
inline void wipe_secret(void* secret, size_t size) {
    memset(secret, 0, size);
    __asm__ __volatile__("" : : "r"(secret) : "memory");
}
