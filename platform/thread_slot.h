// One thread-local storage slot holding a pointer.
#pragma once

struct ThreadSlot;

// Creates a slot, or returns null when the system has none left.
ThreadSlot* thread_slot_create();

// Reads the calling thread's value into *value (null when never set). False when the
// slot cannot be read.
bool thread_slot_get(ThreadSlot* slot, void** value);

// Stores value as the calling thread's. False when it cannot be stored.
bool thread_slot_set(ThreadSlot* slot, void* value);
