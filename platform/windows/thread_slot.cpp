// The thread-local slot on Windows: one TLS index.
#include "platform/thread_slot.h"

#include <stdlib.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

struct ThreadSlot {
    DWORD index;
};

ThreadSlot* thread_slot_create() {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return nullptr;
    ThreadSlot* slot = static_cast<ThreadSlot*>(malloc(sizeof(ThreadSlot)));
    if (!slot) {
        TlsFree(index);
        return nullptr;
    }
    slot->index = index;
    return slot;
}

bool thread_slot_get(ThreadSlot* slot, void** value) {
    if (!slot) return false;
    // A stored null and a failed read both give null; TlsGetValue clears the last
    // error when it succeeds.
    void* stored = TlsGetValue(slot->index);
    if (!stored && GetLastError() != ERROR_SUCCESS) return false;
    *value = stored;
    return true;
}

bool thread_slot_set(ThreadSlot* slot, void* value) {
    return slot && TlsSetValue(slot->index, value) != 0;
}
