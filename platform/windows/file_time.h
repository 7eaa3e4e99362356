// Unix seconds and the system's FILETIME (100 ns since 1601-01-01, UTC).
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdint.h>

constexpr int64_t FILETIME_TICKS_PER_SECOND = 10000000;
constexpr int64_t UNIX_EPOCH_AS_FILETIME = 116444736000000000LL;  // 1970-01-01 in ticks

inline FILETIME file_time_of(int64_t seconds) {
    uint64_t ticks = (uint64_t)(seconds * FILETIME_TICKS_PER_SECOND + UNIX_EPOCH_AS_FILETIME);
    return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

// Whole seconds; a DOS time has no fraction, nor does the system's zone offset.
inline int64_t unix_seconds_of(const FILETIME& t) {
    int64_t ticks = (int64_t)((uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime);
    return (ticks - UNIX_EPOCH_AS_FILETIME) / FILETIME_TICKS_PER_SECOND;
}
