// The worker thread on Windows: CreateThread, a slim reader/writer lock and a condition
// variable (Windows Vista and later).
#include "platform/worker.h"

#include <stdlib.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Runs posted jobs one at a time on a second thread. worker_post stores the job and moves the
// state from idle to posted; worker_main moves it to running, calls the job and sets it back to
// idle, which worker_finish waits for. Since that last step overwrites whatever the state became
// meanwhile, worker_finish has to come before the next post or worker_stop.
enum WorkerState { WORKER_IDLE, WORKER_POSTED, WORKER_RUNNING, WORKER_STOPPING };

}  // namespace

struct Worker {
    HANDLE thread;
    SRWLOCK lock;
    CONDITION_VARIABLE changed;  // any change of state; two threads, so waking all is cheap
    WorkerState state;
    void (*job)(void*);
    void* context;
};

namespace {

// Called with the lock held.
void set_state(Worker* worker, WorkerState state) {
    worker->state = state;
    WakeAllConditionVariable(&worker->changed);
}

DWORD WINAPI worker_main(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    AcquireSRWLockExclusive(&worker->lock);
    for (;;) {
        while (worker->state == WORKER_IDLE)
            SleepConditionVariableSRW(&worker->changed, &worker->lock, INFINITE, 0);
        if (worker->state == WORKER_STOPPING) break;
        worker->state = WORKER_RUNNING;
        // The job runs without the lock, so it can take it itself through worker_lock while the
        // other thread does the same.
        ReleaseSRWLockExclusive(&worker->lock);
        worker->job(worker->context);
        AcquireSRWLockExclusive(&worker->lock);
        set_state(worker, WORKER_IDLE);
    }
    ReleaseSRWLockExclusive(&worker->lock);
    return 0;
}

LONG started_workers = 0;  // from worker_start to worker_stop

int processors_claimed = 0;  // set_processors_available's; 0: ask the system

}  // namespace

void set_processors_available(int count) { processors_claimed = count > 0 ? count : 0; }

int processors_available() {
    if (processors_claimed > 0) return processors_claimed;
    DWORD_PTR process_mask, system_mask;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    int count = 0;
    // Each pass clears the lowest set bit: 1011 becomes 1010, 1000, then 0, giving 3.
    for (; process_mask; process_mask &= process_mask - 1) count++;
    return count > 0 ? count : 1;
}

Worker* worker_start() {
    if (processors_available() < 2) return nullptr;
    Worker* worker = nullptr;
    // Counted before the test, so simultaneous starts cannot both take the last place; a start
    // that fails gives its place back.
    if (InterlockedIncrement(&started_workers) <= MAX_WORKERS)
        worker = static_cast<Worker*>(malloc(sizeof(Worker)));
    if (!worker) {
        InterlockedDecrement(&started_workers);
        return nullptr;
    }
    InitializeSRWLock(&worker->lock);
    InitializeConditionVariable(&worker->changed);
    worker->state = WORKER_IDLE;
    // The flag makes the size the stack's reservation, not its initial commit.
    worker->thread = CreateThread(nullptr, WORKER_STACK_SIZE, worker_main, worker,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!worker->thread) {
        free(worker);
        InterlockedDecrement(&started_workers);
        return nullptr;
    }
    return worker;
}

void worker_post(Worker* worker, void (*job)(void*), void* context) {
    AcquireSRWLockExclusive(&worker->lock);
    worker->job = job;
    worker->context = context;
    set_state(worker, WORKER_POSTED);
    ReleaseSRWLockExclusive(&worker->lock);
}

void worker_finish(Worker* worker) {
    AcquireSRWLockExclusive(&worker->lock);
    // A job not yet picked up is withdrawn and never runs; only a running one is waited for.
    if (worker->state == WORKER_POSTED) worker->state = WORKER_IDLE;
    while (worker->state == WORKER_RUNNING)
        SleepConditionVariableSRW(&worker->changed, &worker->lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&worker->lock);
}

void worker_stop(Worker* worker) {
    if (!worker) return;
    AcquireSRWLockExclusive(&worker->lock);
    set_state(worker, WORKER_STOPPING);
    ReleaseSRWLockExclusive(&worker->lock);
    // The thread still releases the lock inside the worker on its way out, so the memory is freed
    // only after it has ended.
    WaitForSingleObject(worker->thread, INFINITE);
    CloseHandle(worker->thread);
    free(worker);
    InterlockedDecrement(&started_workers);
}

void worker_lock(Worker* worker) { AcquireSRWLockExclusive(&worker->lock); }

void worker_unlock(Worker* worker) { ReleaseSRWLockExclusive(&worker->lock); }

// Needs the lock held. State changes wake this condition too, so a caller must retest what it
// waits for.
void worker_wait(Worker* worker) {
    SleepConditionVariableSRW(&worker->changed, &worker->lock, INFINITE, 0);
}

void worker_wake(Worker* worker) { WakeAllConditionVariable(&worker->changed); }
