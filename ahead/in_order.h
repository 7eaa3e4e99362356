// Jobs done ahead in order: numbered from 0, each begun by exactly one thread, the run's
// or its worker's (platform/worker.h), whichever comes to it first, and taken in order by
// the run. The counters are guarded by the worker's lock; with no worker the run does
// every job itself and nothing locks.
#pragma once

#include <stdint.h>

struct Worker;

// Who begins each job: the first thread to claim it. Guarded by its owner's lock.
struct Claims {
    int64_t next;  // the first job nobody has claimed
};

// Claims job n for the caller when nobody has claimed it or any after it; the jobs
// skipped are then nobody's to claim.
bool claim_job(Claims* claims, int64_t n);

struct InOrder {
    Worker* worker;  // null: the run alone
    void (*job)(void* context, int64_t n);
    void* context;
    // Jobs handed over, begun and done.
    int64_t handed;
    Claims begun;
    int64_t done;
    bool stop;
};

// Makes q run job(context, n) for the jobs handed over, one at a time and in order, so
// that each may go on from the state the one before left; the worker, if any, takes them
// from here on. Not entered, as for the calls below.
void in_order_start(InOrder* q, Worker* worker, void (*job)(void*, int64_t), void* context);

// Hands the next job over (job `handed`).
void in_order_hand_over(InOrder* q);

// Returns once job n, handed over, is done; the run does it itself when nobody has
// begun it. Everything the job wrote is then visible to the caller.
void in_order_await(InOrder* q, int64_t n);

// Lets the job running end and withdraws those handed over but not begun; returns the
// number of jobs done, which the next one handed over gets.
int64_t in_order_settle(InOrder* q);

// Settles and ends the worker's part; the worker itself stays the caller's to stop.
void in_order_stop(InOrder* q);
