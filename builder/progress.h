// A one-line progress display on standard error: bytes done of total, rate and time
// left. Silent when standard error is not a terminal or when quiet.
#pragma once

#include <stdint.h>

#include <string>

class Progress {
public:
    Progress(const std::string& what, uint64_t total, bool quiet);
    ~Progress();  // ends the line, if one was shown
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Adds bytes to the done count; redraws at most a few times a second.
    void advance(uint64_t bytes);

private:
    void draw();
    std::string what_;
    uint64_t total_, done_ = 0;
    double start_, last_draw_ = 0;
    bool shown_;
    bool drawn_ = false;
};
