/*
 * Counts the bytes done and repaints a single status line on standard error, no more often than a
 * monotonic clock allows; the destructor paints the final figures and ends the line if anything
 * was drawn.
 */
#include "builder/progress.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double REDRAW_SECONDS = 0.2;
constexpr double MEGABYTE = 1e6;

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

}  // namespace

Progress::Progress(const std::string& what, uint64_t total, bool quiet)
    : what_(what), total_(total), start_(now()), shown_(!quiet && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
    if (drawn_) {
        // Goes past the redraw interval in advance(), so the last bytes added show up too.
        draw();
        fputs("\n", stderr);
    }
}

void Progress::advance(uint64_t bytes) {
    done_ += bytes;
    if (!shown_) return;
    double t = now();
    if (t - last_draw_ < REDRAW_SECONDS) return;
    last_draw_ = t;
    draw();
}

void Progress::draw() {
    double elapsed = now() - start_;
    double rate = elapsed > 0 ? (double)done_ / elapsed : 0;
    char left[32] = "";
    // The second test also keeps the unsigned subtraction from wrapping. With 125.4 seconds to go,
    // adding 0.5 and truncating gives 125, printed as 2:05.
    if (rate > 0 && total_ > done_) {
        long seconds = (long)((double)(total_ - done_) / rate + 0.5);
        snprintf(left, sizeof left, ", %ld:%02ld left", seconds / 60, seconds % 60);
    }
    // "\033[K" clears what a longer earlier line left behind.
    fprintf(stderr, "\r%s %.1f of %.1f MB, %.1f MB/s%s\033[K", what_.c_str(),
            (double)done_ / MEGABYTE, (double)total_ / MEGABYTE, rate / MEGABYTE, left);
    fflush(stderr);
    drawn_ = true;
}
