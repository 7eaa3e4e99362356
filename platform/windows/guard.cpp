// The shared lock on Windows: a slim reader/writer lock and condition variables.
#include "platform/guard.h"

#include <stdlib.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// One exclusive lock with an array of condition variables beside it: callers take the lock, then
// wait on a condition by its index until another thread wakes it.
struct Guard {
    SRWLOCK lock;
    CONDITION_VARIABLE changed[GUARD_CONDITIONS];
};

Guard* guard_create() {
    Guard* guard = static_cast<Guard*>(malloc(sizeof(Guard)));
    if (!guard) return nullptr;
    InitializeSRWLock(&guard->lock);
    for (CONDITION_VARIABLE& condition : guard->changed) InitializeConditionVariable(&condition);
    return guard;
}

void guard_destroy(Guard* guard) { free(guard); }

void guard_lock(Guard* guard) { AcquireSRWLockExclusive(&guard->lock); }
void guard_unlock(Guard* guard) { ReleaseSRWLockExclusive(&guard->lock); }
// Needs the lock held: the sleep releases it and takes it again before returning. Wakeups can be
// spurious, so a caller must retest its state.
void guard_wait(Guard* guard, int condition) {
    SleepConditionVariableSRW(&guard->changed[condition], &guard->lock, INFINITE, 0);
}
void guard_wake_all(Guard* guard, int condition) { WakeAllConditionVariable(&guard->changed[condition]); }
