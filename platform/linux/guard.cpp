// The shared lock on Linux: a pthread mutex and condition.
#include "platform/guard.h"

#include <pthread.h>
#include <stdlib.h>

struct Guard {
    pthread_mutex_t lock;
    pthread_cond_t changed;
};

Guard* guard_create() {
    Guard* guard = static_cast<Guard*>(malloc(sizeof(Guard)));
    if (!guard) return nullptr;
    if (pthread_mutex_init(&guard->lock, nullptr) != 0) {
        free(guard);
        return nullptr;
    }
    if (pthread_cond_init(&guard->changed, nullptr) != 0) {
        pthread_mutex_destroy(&guard->lock);
        free(guard);
        return nullptr;
    }
    return guard;
}

void guard_destroy(Guard* guard) {
    if (!guard) return;
    pthread_cond_destroy(&guard->changed);
    pthread_mutex_destroy(&guard->lock);
    free(guard);
}

void guard_lock(Guard* guard) { pthread_mutex_lock(&guard->lock); }
void guard_unlock(Guard* guard) { pthread_mutex_unlock(&guard->lock); }
void guard_wait(Guard* guard) { pthread_cond_wait(&guard->changed, &guard->lock); }
void guard_wake_all(Guard* guard) { pthread_cond_broadcast(&guard->changed); }
