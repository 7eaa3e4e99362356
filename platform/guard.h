// A lock with a condition, for state that any number of threads share (a worker's own
// lock is for it and its caller).
#pragma once

struct Guard;

// Null when none can be made.
Guard* guard_create();
// No thread may hold or wait on it any more; null does nothing.
void guard_destroy(Guard* guard);

void guard_lock(Guard* guard);
void guard_unlock(Guard* guard);
// With the lock held: gives it up until woken, then holds it again. A wait may also end
// early: check again what was waited for.
void guard_wait(Guard* guard);
// Wakes every thread waiting.
void guard_wake_all(Guard* guard);
