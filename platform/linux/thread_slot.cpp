#include "platform/thread_slot.h"

#include <pthread.h>
#include <stdlib.h>

#include "platform/linux/glibc_floor.h"

SFX_GLIBC_PIN(pthread_key_create, SFX_GLIBC_FIRST);
SFX_GLIBC_PIN(pthread_getspecific, SFX_GLIBC_FIRST);
SFX_GLIBC_PIN(pthread_setspecific, SFX_GLIBC_FIRST);

struct ThreadSlot {
    pthread_key_t key;
};

ThreadSlot* thread_slot_create() {
    ThreadSlot* slot = static_cast<ThreadSlot*>(malloc(sizeof(ThreadSlot)));
    if (slot && pthread_key_create(&slot->key, nullptr) != 0) {
        free(slot);
        slot = nullptr;
    }
    return slot;
}

// A thread that has set nothing yet gets true with a null value; false means a null slot.
bool thread_slot_get(ThreadSlot* slot, void** value) {
    if (!slot) return false;
    *value = pthread_getspecific(slot->key);
    return true;
}

bool thread_slot_set(ThreadSlot* slot, void* value) {
    return slot && pthread_setspecific(slot->key, value) == 0;
}
