// One thread-local storage slot holding a pointer; and a variable of one engine run.
#pragma once

// A run's own variable: per thread where runs may go on at once on several threads
// (sfxpack and the tests, all on Linux). A Windows stub makes one run a process, and a
// plain variable there spares the runtime's emulated thread-local storage (1.5 KB of a
// stub). Only the run's own thread writes it.
#ifdef _WIN32
#define RUN_LOCAL
#else
#define RUN_LOCAL thread_local
#endif

struct ThreadSlot;

// Creates a slot, or returns null when the system has none left.
ThreadSlot* thread_slot_create();

// Reads the calling thread's value into *value (null when never set). False when the
// slot cannot be read.
bool thread_slot_get(ThreadSlot* slot, void** value);

// Stores value as the calling thread's. False when it cannot be stored.
bool thread_slot_set(ThreadSlot* slot, void* value);
