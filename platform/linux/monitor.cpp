// The monitor on Linux: a pthread mutex and condition variable.
#include "platform/monitor.h"

#include <pthread.h>
#include <stdlib.h>

// Pairs one lock with one condition, so a thread can enter, wait for a change and leave, while
// another changes the shared state and wakes it.
struct Monitor {
    pthread_mutex_t lock;
    pthread_cond_t changed;
};

Monitor* monitor_create() {
    Monitor* monitor = static_cast<Monitor*>(malloc(sizeof(Monitor)));
    if (!monitor) return nullptr;
    if (pthread_mutex_init(&monitor->lock, nullptr) != 0) {
        free(monitor);
        return nullptr;
    }
    // The mutex already exists here, so it is undone before the memory goes.
    if (pthread_cond_init(&monitor->changed, nullptr) != 0) {
        pthread_mutex_destroy(&monitor->lock);
        free(monitor);
        return nullptr;
    }
    return monitor;
}

void monitor_destroy(Monitor* monitor) {
    if (!monitor) return;
    pthread_cond_destroy(&monitor->changed);
    pthread_mutex_destroy(&monitor->lock);
    free(monitor);
}

void monitor_enter(Monitor* monitor) { pthread_mutex_lock(&monitor->lock); }
void monitor_leave(Monitor* monitor) { pthread_mutex_unlock(&monitor->lock); }
// Called with the lock held; it is released while sleeping and held again on return. Wake-ups can
// be spurious, so callers must test their condition again.
void monitor_wait(Monitor* monitor) { pthread_cond_wait(&monitor->changed, &monitor->lock); }
void monitor_wake(Monitor* monitor) { pthread_cond_broadcast(&monitor->changed); }
