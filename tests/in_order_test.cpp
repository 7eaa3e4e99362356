// The in-order jobs (ahead/in_order.h) on their own: each job done once and in order,
// by the worker or by the run when nobody has begun it, with no worker at all, and
// settled or stopped with jobs handed over or one running. Run under ThreadSanitizer
// too.
#include "ahead/in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/worker.h"

namespace {

constexpr int JOBS = 64;

// What the jobs leave: who did each, and in which turn.
struct Record {
    std::thread::id by[JOBS]{};
    std::atomic<int> turns{0};
    int turn[JOBS]{};
    std::atomic<bool> begun[JOBS]{};
    std::atomic<bool> gate{true};  // false: job 0 waits until it opens
};

void do_job(void* context, int64_t n) {
    Record* r = static_cast<Record*>(context);
    r->begun[n] = true;
    if (n == 0)
        while (!r->gate) std::this_thread::yield();
    r->by[n] = std::this_thread::get_id();
    r->turn[n] = r->turns++;
}

void wait_until_begun(Record* r, int n) {
    while (!r->begun[n]) std::this_thread::yield();
}

// Opens job 0's gate a little later, from a thread of its own.
std::thread open_gate_later(Record* r) {
    return std::thread([r] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r->gate = true;
    });
}

class InOrderTest : public testing::Test {
protected:
    void SetUp() override {
        set_processors_available(2);
        worker = worker_start();
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override {
        worker_stop(worker);
        set_processors_available(0);
    }
    Worker* worker = nullptr;
    Record record;
    InOrder q;
};

TEST(InOrder, WithNoWorkerTheRunDoesEachJobWhenItAwaitsIt) {
    Record r;
    InOrder q;
    in_order_start(&q, nullptr, do_job, &r);
    for (int n = 0; n < 3; n++) in_order_hand_over(&q);
    EXPECT_FALSE(r.begun[0]);  // nothing runs ahead
    for (int n = 0; n < 3; n++) {
        in_order_await(&q, n);
        EXPECT_EQ(r.by[n], std::this_thread::get_id());
        EXPECT_EQ(r.turn[n], n);
    }
    in_order_stop(&q);
}

TEST_F(InOrderTest, TheWorkerDoesJobsHandedOverAheadInOrder) {
    in_order_start(&q, worker, do_job, &record);
    for (int n = 0; n < JOBS; n++) in_order_hand_over(&q);
    wait_until_begun(&record, JOBS - 1);  // the run awaits nothing before
    for (int n = 0; n < JOBS; n++) {
        in_order_await(&q, n);
        EXPECT_NE(record.by[n], std::this_thread::get_id());
        EXPECT_EQ(record.turn[n], n);
    }
    in_order_stop(&q);
    EXPECT_EQ(record.turns, JOBS);
}

// Handed over and awaited at once, a job is mostly the run's: it holds the lock again
// before the worker wakes. Each is done once and in order whoever takes it.
TEST_F(InOrderTest, TheRunDoesAJobNobodyHasBegun) {
    in_order_start(&q, worker, do_job, &record);
    bool run_did_one = false;
    for (int n = 0; n < JOBS; n++) {
        in_order_hand_over(&q);
        in_order_await(&q, n);
        EXPECT_EQ(record.turn[n], n);
        run_did_one = run_did_one || record.by[n] == std::this_thread::get_id();
    }
    in_order_stop(&q);
    EXPECT_EQ(record.turns, JOBS);
    EXPECT_TRUE(run_did_one);
}

// Settling waits for the job running and withdraws the two behind it; numbering goes
// on from the jobs done.
TEST_F(InOrderTest, SettleWithdrawsJobsHandedOverButNotBegun) {
    record.gate = false;
    in_order_start(&q, worker, do_job, &record);
    for (int n = 0; n < 3; n++) in_order_hand_over(&q);
    wait_until_begun(&record, 0);
    std::thread opener = open_gate_later(&record);
    EXPECT_EQ(in_order_settle(&q), 1);
    opener.join();
    EXPECT_EQ(record.turns, 1);
    EXPECT_FALSE(record.begun[1]);
    EXPECT_FALSE(record.begun[2]);

    in_order_hand_over(&q);  // job 1 again, now to be done
    in_order_await(&q, 1);
    EXPECT_EQ(record.turns, 2);
    EXPECT_FALSE(record.begun[2]);
    in_order_stop(&q);
}

TEST_F(InOrderTest, StopWhileAJobRunsWaitsForItAndDoesNoMore) {
    record.gate = false;
    in_order_start(&q, worker, do_job, &record);
    for (int n = 0; n < 3; n++) in_order_hand_over(&q);
    wait_until_begun(&record, 0);
    std::thread opener = open_gate_later(&record);
    in_order_stop(&q);
    opener.join();
    EXPECT_EQ(record.turns, 1);
    EXPECT_NE(record.by[0], std::this_thread::get_id());
    EXPECT_FALSE(record.begun[1]);
}

TEST_F(InOrderTest, StopWithNothingHandedOver) {
    in_order_start(&q, worker, do_job, &record);
    in_order_stop(&q);
    EXPECT_EQ(record.turns, 0);
}

// A claim takes the job for one thread; those it skips are nobody's.
TEST(InOrder, EachJobIsClaimedOnceAndSkippedOnesAreNobodys) {
    Claims claims{0};
    EXPECT_TRUE(claim_job(&claims, 0));
    EXPECT_FALSE(claim_job(&claims, 0));
    EXPECT_TRUE(claim_job(&claims, 3));
    EXPECT_FALSE(claim_job(&claims, 2));
    EXPECT_FALSE(claim_job(&claims, 3));
    EXPECT_TRUE(claim_job(&claims, 4));
}

}  // namespace
