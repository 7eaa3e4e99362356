// A lock with one condition, for two threads that hand work to each other: the holder
// waits until the other side has changed what they share, and wakes it when it has.
#pragma once

struct Monitor;

// Null when the system cannot make one.
Monitor* monitor_create();
void monitor_destroy(Monitor* monitor);

void monitor_enter(Monitor* monitor);
void monitor_leave(Monitor* monitor);
// Entered: leaves, sleeps until woken (or spuriously), enters again. Callers wait in a
// loop on what they need.
void monitor_wait(Monitor* monitor);
// Entered: wakes every thread waiting.
void monitor_wake(Monitor* monitor);
