// The monitor on Windows: a slim reader/writer lock and a condition variable (Windows
// Vista and later).
#include "platform/monitor.h"

#include <stdlib.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Joins one lock, taken only exclusively, with one condition variable, so that threads can guard
// shared data and sleep until another changes it.
struct Monitor {
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
};

Monitor* monitor_create() {
    Monitor* monitor = static_cast<Monitor*>(malloc(sizeof(Monitor)));
    if (!monitor) return nullptr;
    InitializeSRWLock(&monitor->lock);
    InitializeConditionVariable(&monitor->changed);
    return monitor;
}

void monitor_destroy(Monitor* monitor) { free(monitor); }

void monitor_enter(Monitor* monitor) { AcquireSRWLockExclusive(&monitor->lock); }
void monitor_leave(Monitor* monitor) { ReleaseSRWLockExclusive(&monitor->lock); }
// Call with the lock held: sleeping releases it and returning retakes it. Wake-ups can be
// spurious, so recheck the condition in a loop.
void monitor_wait(Monitor* monitor) {
    SleepConditionVariableSRW(&monitor->changed, &monitor->lock, INFINITE, 0);
}
void monitor_wake(Monitor* monitor) { WakeAllConditionVariable(&monitor->changed); }
