// What the payload benchmarks time: open_payload on the own file, its dots sent to
// /dev/null, then the whole archive read through the view it makes, as an extractor
// reads it: by one reader straight on, or by several on threads, each a part.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sfxfront/payload.h"
#include "view/archive_view.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// open_payload with standard output sent to /dev/null; its result.
inline int open_quietly(int own, const char* own_path, const char* password, long offset, int helpers,
                        ArchiveView* view) {
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int result = open_payload(own, own_path, "setup.zip", password, offset, helpers, view);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    return result;
}

// Reads [from, to) of the view into out + from through a reader of its own, in the
// extractor's 64 KiB reads; false when a read gave less than asked.
inline bool read_part(const ArchiveView* view, long long from, long long to, uint8_t* out) {
    constexpr unsigned READ = 64 * 1024;
    ViewReader* reader = view_open(view);
    bool whole = reader != nullptr;
    for (long long at = from; whole && at < to; at += READ) {
        const unsigned count = to - at < READ ? (unsigned)(to - at) : READ;
        whole = view_read(reader, out + at, count, at) == (int)count;
    }
    view_close(reader);
    return whole;
}

// The whole view into out, by `readers` readers, each on a thread of its own reading
// its share (one reader: on this thread).
inline bool read_view(const ArchiveView* view, int readers, uint8_t* out) {
    if (readers <= 1) return read_part(view, 0, view->size, out);
    std::vector<std::thread> threads;
    std::vector<char> whole((size_t)readers);
    for (int i = 0; i < readers; i++)
        threads.emplace_back([=, &whole] {
            whole[(size_t)i] = read_part(view, view->size * i / readers, view->size * (i + 1) / readers, out);
        });
    for (std::thread& thread : threads) thread.join();
    for (char w : whole)
        if (!w) return false;
    return true;
}

}  // namespace bench
