// Holding a test's own thread, and so the workers it starts, to some of its processors.
#pragma once

#include <sched.h>

// Keeps this thread to the first `count` of the processors it may use while it lives.
class HeldProcessors {
public:
    explicit HeldProcessors(int count) {
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; cpu++) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &some);
            kept++;
        }
        sched_setaffinity(0, sizeof some, &some);
    }
    ~HeldProcessors() { sched_setaffinity(0, sizeof saved_, &saved_); }
    HeldProcessors(const HeldProcessors&) = delete;
    HeldProcessors& operator=(const HeldProcessors&) = delete;

private:
    cpu_set_t saved_;
};
