// The shared lock on Linux: a pthread mutex and conditions.
#include "platform/guard.h"

#include <pthread.h>
#include <stdlib.h>

// Pairs one mutex with GUARD_CONDITIONS condition variables, so threads waiting for different
// events share a lock yet are woken separately. A caller holds the lock around guard_wait, which
// releases it while asleep and retakes it before returning; since a wait can end without a wake,
// the awaited state has to be tested again.
struct Guard {
    pthread_mutex_t lock;
    pthread_cond_t changed[GUARD_CONDITIONS];
};

Guard* guard_create() {
    Guard* guard = static_cast<Guard*>(malloc(sizeof(Guard)));
    if (!guard) return nullptr;
    int made = 0;
    bool locked = pthread_mutex_init(&guard->lock, nullptr) == 0;
    while (locked && made < GUARD_CONDITIONS && pthread_cond_init(&guard->changed[made], nullptr) == 0) made++;
    // A failure at condition 2 leaves made at 2, so only conditions 1 and 0 are destroyed.
    if (made == GUARD_CONDITIONS) return guard;
    while (made > 0) pthread_cond_destroy(&guard->changed[--made]);
    if (locked) pthread_mutex_destroy(&guard->lock);
    free(guard);
    return nullptr;
}

void guard_destroy(Guard* guard) {
    if (!guard) return;
    for (pthread_cond_t& condition : guard->changed) pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&guard->lock);
    free(guard);
}

void guard_lock(Guard* guard) { pthread_mutex_lock(&guard->lock); }
void guard_unlock(Guard* guard) { pthread_mutex_unlock(&guard->lock); }
void guard_wait(Guard* guard, int condition) { pthread_cond_wait(&guard->changed[condition], &guard->lock); }
void guard_wake_all(Guard* guard, int condition) { pthread_cond_broadcast(&guard->changed[condition]); }
