/*
 * The worker's loop and a waiting run both go through do_next, so whichever gets the lock first
 * claims the next job. A rise in handed or done, or the stop, is followed by worker_wake, because
 * both loops recheck their condition after worker_wait.
 */
#include "ahead/in_order.h"

#include "platform/worker.h"

namespace {

void lock(InOrder* q) {
    if (q->worker) worker_lock(q->worker);
}

void unlock(InOrder* q) {
    if (q->worker) worker_unlock(q->worker);
}

// Entered: does the next job handed over, if no other is running.
bool do_next(InOrder* q) {
    const int64_t n = q->begun.next;
    // A claimed job may still be running: with handed 3, begun.next 2 and done 1, job 2 waits for
    // job 1 to end.
    if (n == q->handed || n != q->done || !claim_job(&q->begun, n)) return false;
    unlock(q);
    q->job(q->context, n);
    lock(q);
    q->done++;
    if (q->worker) worker_wake(q->worker);
    return true;
}

// The worker's job until the stop.
void do_handed_over(void* context) {
    InOrder* q = static_cast<InOrder*>(context);
    lock(q);
    while (!q->stop)
        if (!do_next(q)) worker_wait(q->worker);
    unlock(q);
}

}  // namespace

bool claim_job(Claims* claims, int64_t n) {
    if (n < claims->next) return false;
    claims->next = n + 1;
    return true;
}

void in_order_start(InOrder* q, Worker* worker, void (*job)(void*, int64_t), void* context) {
    *q = InOrder{worker, job, context, 0, {0}, 0, false};
    if (worker) worker_post(worker, do_handed_over, q);
}

void in_order_hand_over(InOrder* q) {
    lock(q);
    q->handed++;
    if (q->worker) worker_wake(q->worker);
    unlock(q);
}

void in_order_await(InOrder* q, int64_t n) {
    lock(q);
    while (q->done <= n)
        if (!do_next(q)) worker_wait(q->worker);
    unlock(q);
}

int64_t in_order_settle(InOrder* q) {
    lock(q);
    // Lowering handed withdraws the unclaimed jobs: with handed 5, begun.next 3 and done 2, it
    // becomes 3, job 2 is waited for and 3 is returned.
    q->handed = q->begun.next;
    while (q->begun.next != q->done) worker_wait(q->worker);
    const int64_t done = q->done;
    unlock(q);
    return done;
}

void in_order_stop(InOrder* q) {
    in_order_settle(q);
    if (!q->worker) return;
    lock(q);
    q->stop = true;
    worker_wake(q->worker);
    unlock(q);
    worker_finish(q->worker);
}
