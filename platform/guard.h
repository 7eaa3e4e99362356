// A lock with two conditions, for state that any number of threads share (a worker's
// own lock is for it and its caller): threads that wait for different things wait on
// different conditions, so that waking one kind does not wake the other.
#pragma once

struct Guard;

constexpr int GUARD_CONDITIONS = 2;

// Null when none can be made.
Guard* guard_create();
// No thread may hold or wait on it any more; null does nothing.
void guard_destroy(Guard* guard);

void guard_lock(Guard* guard);
void guard_unlock(Guard* guard);
// With the lock held: gives it up until condition (0 or 1) is woken, then holds it
// again. A wait may also end early: check again what was waited for.
void guard_wait(Guard* guard, int condition);
// Wakes every thread waiting on condition.
void guard_wake_all(Guard* guard, int condition);
