// The writer publishes under its worker's lock and wakes the waiting reader; the reader
// looks without the lock first, since most reads find their bytes long written.
#include "platform/filling_archive.h"

#include <atomic>

#include "platform/worker.h"

namespace {

Worker* writer;  // set by the reader's thread before the writer starts
uint32_t full_length;
std::atomic<uint32_t> written{0};
std::atomic<bool> writing{false};

void await(long long end) {
    worker_lock(writer);
    while (writing.load(std::memory_order_relaxed) && written.load(std::memory_order_relaxed) < end)
        worker_wait(writer);
    worker_unlock(writer);
}

}  // namespace

void filling_begin(Worker* worker, uint32_t length) {
    writer = worker;
    full_length = length;
    written.store(0, std::memory_order_relaxed);
    writing.store(true, std::memory_order_relaxed);  // the job's posting publishes both
}

void filling_published(uint32_t bytes) {
    worker_lock(writer);
    written.store(bytes, std::memory_order_release);
    worker_wake(writer);
    worker_unlock(writer);
}

void filling_end() {
    worker_lock(writer);
    writing.store(false, std::memory_order_release);
    worker_wake(writer);
    worker_unlock(writer);
}

bool filling_now() { return writing.load(std::memory_order_acquire); }

uint32_t filling_length() { return full_length; }

// Bytes past the archive's length never come: a read reaching there waits only for the
// bytes before it.
unsigned filling_readable(long long position, unsigned count) {
    long long end = position < 0 ? 0x100000000ll : position + count;
    if (end > full_length && position >= 0) end = full_length;
    if (written.load(std::memory_order_acquire) >= end) return count;
    if (writing.load(std::memory_order_acquire)) await(end);
    long long have = written.load(std::memory_order_acquire);
    if (position < 0 || have >= end) return count;
    return position < have ? (unsigned)(have - position) : 0;
}

void filling_await_end() {
    if (writing.load(std::memory_order_acquire)) await(0x100000000ll);
}
