// The worker thread on Linux: pthreads, with a stack of the size asked for.
#include "platform/worker.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "platform/linux/glibc_floor.h"

SFX_GLIBC_PIN(pthread_create, SFX_GLIBC_FIRST);
SFX_GLIBC_PIN(pthread_join, SFX_GLIBC_FIRST);
SFX_GLIBC_PIN(pthread_attr_setstacksize, SFX_GLIBC_FIRST);

namespace {

// Runs jobs one at a time on a second thread, taken from a fixed set of workers. worker_start
// claims a worker and creates its thread; worker_post moves the state from IDLE to POSTED, and
// worker_main takes it to RUNNING and back to IDLE. worker_finish leaves the worker idle, and
// worker_stop ends and joins the thread. One mutex and one condition per worker guard the state
// and also serve the job and its caller through worker_lock, worker_wait and worker_wake.
enum WorkerState { WORKER_IDLE, WORKER_POSTED, WORKER_RUNNING, WORKER_STOPPING };

}  // namespace

struct Worker {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed;  // any change of state; two threads, so a broadcast is cheap
    WorkerState state;
    void (*job)(void*);
    void* context;
};

namespace {

// The workers there can be; static, so they need no set-up or release calls.
Worker workers[MAX_WORKERS] = {
    {{}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, WORKER_IDLE, nullptr, nullptr},
    {{}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, WORKER_IDLE, nullptr, nullptr},
    {{}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, WORKER_IDLE, nullptr, nullptr},
    {{}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, WORKER_IDLE, nullptr, nullptr},
    {{}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, WORKER_IDLE, nullptr, nullptr},
    {{}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, WORKER_IDLE, nullptr, nullptr},
    {{}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, WORKER_IDLE, nullptr, nullptr},
    {{}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, WORKER_IDLE, nullptr, nullptr},
};
std::atomic<bool> taken[MAX_WORKERS];  // from worker_start to worker_stop

// Called with the lock held.
void set_state(Worker* worker, WorkerState state) {
    worker->state = state;
    pthread_cond_broadcast(&worker->changed);
}

void* worker_main(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    pthread_mutex_lock(&worker->lock);
    for (;;) {
        while (worker->state == WORKER_IDLE) pthread_cond_wait(&worker->changed, &worker->lock);
        if (worker->state == WORKER_STOPPING) break;
        worker->state = WORKER_RUNNING;
        // The job runs unlocked, so that it and the posting thread can both take this lock to
        // exchange data.
        pthread_mutex_unlock(&worker->lock);
        worker->job(worker->context);
        pthread_mutex_lock(&worker->lock);
        set_state(worker, WORKER_IDLE);
    }
    worker->state = WORKER_IDLE;  // ready to be started again
    pthread_mutex_unlock(&worker->lock);
    return nullptr;
}

int processors_claimed = 0;  // set_processors_available's; 0: ask the system

}  // namespace

void set_processors_available(int count) { processors_claimed = count > 0 ? count : 0; }

int processors_available() {
    if (processors_claimed > 0) return processors_claimed;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

Worker* worker_start() {
    if (processors_available() < 2) return nullptr;
    // Others' already (say, cabinets copied in other threads).
    int slot = 0;
    while (slot < MAX_WORKERS && taken[slot].exchange(true)) slot++;
    if (slot == MAX_WORKERS) return nullptr;
    Worker* worker = &workers[slot];
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstacksize(&attributes, WORKER_STACK_SIZE) == 0 &&
                  pthread_create(&worker->thread, &attributes, worker_main, worker) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) taken[slot].store(false);
    return started ? worker : nullptr;
}

// Post only to an idle worker: a job still running would end by setting IDLE over POSTED, and the
// new job would be lost.
void worker_post(Worker* worker, void (*job)(void*), void* context) {
    pthread_mutex_lock(&worker->lock);
    worker->job = job;
    worker->context = context;
    set_state(worker, WORKER_POSTED);
    pthread_mutex_unlock(&worker->lock);
}

void worker_finish(Worker* worker) {
    pthread_mutex_lock(&worker->lock);
    // A job not yet picked up is withdrawn and never runs, so returning from here does not prove
    // that the job was done.
    if (worker->state == WORKER_POSTED) worker->state = WORKER_IDLE;
    while (worker->state == WORKER_RUNNING) pthread_cond_wait(&worker->changed, &worker->lock);
    pthread_mutex_unlock(&worker->lock);
}

// Call worker_finish first, since a running job's closing IDLE would replace STOPPING and the join
// would wait forever.
void worker_stop(Worker* worker) {
    if (!worker) return;
    pthread_mutex_lock(&worker->lock);
    set_state(worker, WORKER_STOPPING);
    pthread_mutex_unlock(&worker->lock);
    pthread_join(worker->thread, nullptr);
    // Released only after the join, so no new start can take the slot while the old thread still
    // uses it.
    taken[worker - workers].store(false);
}

void worker_lock(Worker* worker) { pthread_mutex_lock(&worker->lock); }

void worker_unlock(Worker* worker) { pthread_mutex_unlock(&worker->lock); }

// Needs the lock held. State changes wake this condition too, so wait in a loop on the data
// itself.
void worker_wait(Worker* worker) { pthread_cond_wait(&worker->changed, &worker->lock); }

void worker_wake(Worker* worker) { pthread_cond_broadcast(&worker->changed); }
