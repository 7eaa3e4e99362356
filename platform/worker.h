// A thread beside the caller's that runs one job at a time for it, so that work which
// splits can use the other processors.
#pragma once

#include <stddef.h>

// The worker's stack: its jobs are small leaf computations.
constexpr size_t WORKER_STACK_SIZE = 64 * 1024;

// Workers at once: up to seven that check a sealed payload's chunks before extracting;
// then up to four that decrypt chunks ahead of the extractor's reads beside up to three
// that decode.
constexpr int MAX_WORKERS = 8;

struct Worker;

// The processors the process may run on; at least 1.
int processors_available();
// Makes processors_available answer count whatever the machine has (0: the machine's
// answer again), so that a test can compare one processor with many in one process.
void set_processors_available(int count);

// Starts a worker when the process may run on more than one processor. Null on a single
// processor, when no thread can be made, or while MAX_WORKERS are others': the caller
// then does all the work itself.
Worker* worker_start();

// Hands job(context) to the worker. The job posted before must have been finished.
void worker_post(Worker* worker, void (*job)(void*), void* context);

// Returns once the posted job cannot run any more: at once when the worker has not begun
// it (it is withdrawn and never runs), else when it has returned. Everything the job
// wrote is then visible to the caller.
void worker_finish(Worker* worker);

// Ends the worker's thread; null does nothing. No job may be outstanding.
void worker_stop(Worker* worker);

// A job that runs long can take its work as the caller hands it over: both threads
// guard what they share with the worker's lock, and one waits (with the lock held,
// which it gives up while it sleeps) until the other wakes it. A wait may also end
// early: check again what was waited for.
void worker_lock(Worker* worker);
void worker_unlock(Worker* worker);
void worker_wait(Worker* worker);
void worker_wake(Worker* worker);
