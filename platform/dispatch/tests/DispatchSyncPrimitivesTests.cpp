/*
 * Tests the dispatch sync primitives from the test thread, queue workers and plain threads:
 * nanosecond conversion, groups, semaphores, once tokens, cancellable blocks and very far
 * deadlines. Most tests queue work on the global queue or a private serial queue, then spin the
 * main run loop with spinMainRunLoopUntil until a counter reaches its goal, failing after kTimeout
 * seconds. Zero-count semaphores act as gates that hold a queue or group member busy at a chosen
 * point, so a state can be checked before the gate opens. The last test measures the processor
 * time of waiting threads and of the timer thread, to show that waits on unreachable deadlines
 * sleep.
 */
#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/DispatchNanoseconds.h>
#include <platform_dispatch/NSOperationQueue.h>
#include <platform_dispatch/RunLoopSpin.h>

#include <gtest/gtest.h>

#include "OverlapMeter.h"
#include "ThreadCpuTime.h"
#include "DispatchTestTimes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Default-priority global queue, so blocks can run at once on several pool threads.
dispatch_queue_t global() { return dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0); }

// Spans of seconds become nanosecond counts that saturate instead of overflowing into the past.
TEST(DispatchNanoseconds, SaturatesAndTreatsNonPositiveSpansAsNone) {
    // Worked values: 1.5 s gives 1500000000 ns; 9.3e9 s would be 9.3e18 ns, past INT64_MAX (about
    // 9.22e18), so it saturates; zero, negative and NaN spans all give 0.
    const struct {
        double seconds;
        int64_t ns;
    } cases[] = {{1.5, 1500000000},
                 {0, 0},
                 {-2, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {9.3e9, std::numeric_limits<int64_t>::max()},
                 {1e300, std::numeric_limits<int64_t>::max()},
                 {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()}};
    for (const auto& c : cases) {
        // Labels a failing EXPECT with the input, since the loop reports every case from one line.
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(DispatchNanoseconds(c.seconds), c.ns);
    }
}

TEST(DispatchGroup, NotifyRunsOnceAfterEveryMemberFinished) {
    auto group = dispatch_group_create();
    auto q = dispatch_queue_create("test.group.notify", DISPATCH_QUEUE_SERIAL);
    std::atomic<int> finished{0};
    int finishedSeenByNotify = -1;
    std::atomic<int> notified{0};
    constexpr int kMembers = 20;
    // Twenty blocks go to the concurrent global queue, so they may finish in any order and at the
    // same time; only the count matters.
    for (int i = 0; i < kMembers; ++i) dispatch_group_async(group, global(), [&] { ++finished; });
    dispatch_group_enter(group);  // a member that is not a block
    dispatch_group_notify(group, q, [&] {
        finishedSeenByNotify = finished.load();
        ++notified;
    });
    // Every block member has now finished, but the manual enter still holds the group, so notify
    // must not have fired yet.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return finished.load() == kMembers; }, kTimeout));
    EXPECT_EQ(notified.load(), 0);
    dispatch_group_leave(group);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return notified.load() == 1; }, kTimeout));
    // dispatch_sync on the serial q returns only after the notify block queued earlier on q has
    // returned, so finishedSeenByNotify is fully written before it is read.
    dispatch_sync(q, [] {});
    EXPECT_EQ(finishedSeenByNotify, kMembers);
    EXPECT_EQ(notified.load(), 1);
}

TEST(DispatchGroup, NotifyOnAnEmptyGroupRunsAtOnce) {
    auto group = dispatch_group_create();
    bool ran = false;
    dispatch_group_notify(group, dispatch_get_main_queue(), [&] { ran = true; });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return ran; }, kTimeout));
}

TEST(DispatchGroup, WaitTimesOutWhileAMemberRunsAndSucceedsAfter) {
    auto group = dispatch_group_create();
    auto gate = dispatch_semaphore_create(0);
    dispatch_group_async(group, global(), [&] { dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER); });
    // A wait with DISPATCH_TIME_NOW only polls: non-zero means the group still has a member.
    EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    auto before = dispatch_time(DISPATCH_TIME_NOW, 0);
    EXPECT_NE(dispatch_group_wait(group, inMs(20)), 0);
    // The bounded wait must really have slept for its whole 20 ms before giving up, not come back
    // early.
    EXPECT_GE(dispatch_time(DISPATCH_TIME_NOW, 0), before + 20 * NSEC_PER_MSEC);
    dispatch_semaphore_signal(gate);
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
    // After a successful forever-wait, the emptied group answers at once without blocking.
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
}

TEST(DispatchGroup, AnUnmatchedLeaveIsIgnored) {
    auto group = dispatch_group_create();
    // A leave with no matching enter; the group must stay empty and usable afterwards.
    dispatch_group_leave(group);
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    // The count did not go negative: one enter still makes the group busy.
    dispatch_group_enter(group);
    EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    dispatch_group_leave(group);
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
}

TEST(DispatchGroup, TheGroupCanBeReusedAfterItEmptied) {
    auto group = dispatch_group_create();
    std::atomic<int> notified{0};
    for (int round = 1; round <= 3; ++round) {
        dispatch_group_async(group, global(), [] {});
        dispatch_group_notify(group, global(), [&] { ++notified; });
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return notified.load() == round; }, kTimeout));
    }
}

TEST(DispatchSemaphore, CountsUnitsAndTimesOut) {
    // Starts with two units: the first two NOW-waits take them, and the third finds none.
    auto sem = dispatch_semaphore_create(2);
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    auto before = dispatch_time(DISPATCH_TIME_NOW, 0);
    // With no units left, the 20 ms wait must time out only after at least 20 ms have passed.
    EXPECT_NE(dispatch_semaphore_wait(sem, inMs(20)), 0);
    EXPECT_GE(dispatch_time(DISPATCH_TIME_NOW, 0), before + 20 * NSEC_PER_MSEC);
    EXPECT_EQ(dispatch_semaphore_signal(sem), 0);  // nobody waited
    // The unit put back by the signal is taken again at once.
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
}

TEST(DispatchSemaphore, ANegativeStartGivesNoSemaphore) { EXPECT_EQ(dispatch_semaphore_create(-1), nullptr); }

TEST(DispatchSemaphore, SignalWakesAWaiterThatWaitsForever) {
    auto sem = dispatch_semaphore_create(0);
    std::atomic<bool> woke{false};
    // The waiter may block before or after the signal; either way the wait must return 0, because
    // a signal given first is kept as a unit.
    std::thread waiter([&] { woke = dispatch_semaphore_wait(sem, DISPATCH_TIME_FOREVER) == 0; });
    dispatch_semaphore_signal(sem);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return woke.load(); }, kTimeout));
    waiter.join();
}

TEST(DispatchSemaphore, GuardsAResourceAcrossManyBlocks) {
    auto sem = dispatch_semaphore_create(3);
    OverlapMeter meter;
    std::atomic<int> done{0};
    constexpr int kBlocks = 40;
    for (int i = 0; i < kBlocks; ++i)
        dispatch_async(global(), [&] {
            dispatch_semaphore_wait(sem, DISPATCH_TIME_FOREVER);
            meter.enter();
            // Yields while holding the unit, so other blocks get a chance to overlap and would
            // show any excess in the meter.
            std::this_thread::yield();
            meter.leave();
            dispatch_semaphore_signal(sem);
            ++done;
        });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load() == kBlocks; }, kTimeout));
    // The meter's highest overlap must never exceed the semaphore's three units.
    EXPECT_LE(meter.most.load(), 3);
}

TEST(DispatchOnce, RunsTheBlockOnceUnderContentionAndEveryCallerSeesItsEffect) {
    dispatch_once_t token = 0;
    std::atomic<int> runs{0};
    std::atomic<bool> go{false};
    int value = 0;
    constexpr int kThreads = 16;
    std::vector<int> seen(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            dispatch_once(&token, [&] {
                ++runs;
                // Stretches the once-block so that other threads arrive while it is still running
                // and have to wait for it.
                std::this_thread::yield();
                value = 42;
            });
            // value is a plain int: each thread can read 42 only if dispatch_once makes the
            // block's write visible to every caller that returns.
            seen[t] = value;
        });
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(runs.load(), 1);
    for (int v : seen) EXPECT_EQ(v, 42);
    // The token is already spent, so this block must not run.
    dispatch_once(&token, [&] { ++runs; });
    EXPECT_EQ(runs.load(), 1);
}

TEST(DispatchOnce, AThrowingBlockLeavesTheTokenForTheNextCaller) {
    dispatch_once_t token = 0;
    // The exception passes out of dispatch_once and leaves the token unspent.
    EXPECT_THROW(dispatch_once(&token, [] { throw std::runtime_error("first"); }), std::runtime_error);
    int runs = 0;
    // This caller finds the token unspent and runs; the one after finds it spent.
    dispatch_once(&token, [&] { ++runs; });
    dispatch_once(&token, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(DispatchBlock, ACancelledBlockDoesNothingThroughAnyCopy) {
    auto q = dispatch_queue_create("test.block.cancel", DISPATCH_QUEUE_SERIAL);
    auto gate = dispatch_semaphore_create(0);
    // The gate holds the serial queue, so the copy queued next stays queued until the cancel has
    // happened.
    dispatch_async(q, [&] { dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER); });
    int runs = 0;
    dispatch_block_t block = dispatch_block_create(0, [&] { ++runs; });
    // Copy and original share one cancel state: cancelling through block must stop the queued
    // copy.
    dispatch_block_t copy = block;
    dispatch_async(q, copy);
    EXPECT_EQ(dispatch_block_testcancel(block), 0);
    dispatch_block_cancel(block);
    EXPECT_NE(dispatch_block_testcancel(copy), 0);
    dispatch_semaphore_signal(gate);
    // Queued behind the copy, this sync returns only after the cancelled copy was dequeued, so
    // runs can be checked.
    dispatch_sync(q, [] {});
    EXPECT_EQ(runs, 0);
}

TEST(DispatchBlock, AnUncancelledBlockRunsAndPlainBlocksIgnoreCancel) {
    int runs = 0;
    dispatch_block_t block = dispatch_block_create(0, [&] { ++runs; });
    auto q = dispatch_queue_create("test.block.run", DISPATCH_QUEUE_SERIAL);
    // Uncancelled, the created block runs on the queue, and dispatch_sync returns after it has.
    dispatch_sync(q, block);
    EXPECT_EQ(runs, 1);
    dispatch_block_cancel(block);  // after it ran: later runs do nothing
    block();
    EXPECT_EQ(runs, 1);

    // A block not made by dispatch_block_create has no cancel state: cancel has no effect and
    // testcancel reports 0.
    dispatch_block_t plain = [&] { ++runs; };
    dispatch_block_cancel(plain);
    EXPECT_EQ(dispatch_block_testcancel(plain), 0);
    plain();
    EXPECT_EQ(runs, 2);
}

// Deadlines hundreds of years away (a time-out worked out from a huge interval) are waited for
// like any other: the span of such a wait overflowed the clock, the wait came back at once and the
// waiting thread spun, whether it was the timer thread or a caller of a bounded wait.
TEST(DispatchTime, FarDeadlinesAreWaitedForWithoutSpinning) {
    // A deadline INT64_MAX nanoseconds from now; neither the dispatch_after nor the timer below
    // may fire during the test.
    const dispatch_time_t far = dispatch_time(DISPATCH_TIME_NOW, INT64_MAX);
    constexpr double kWindow = 0.3;     // seconds the waits are watched
    constexpr double kSpinning = 0.05;  // processor seconds no waiting thread uses in that window

    auto queue = dispatch_queue_create("test.far", DISPATCH_QUEUE_SERIAL);
    // Shared, and captured by value, so blocks that outlive the test still point at a live
    // counter.
    auto ran = std::make_shared<std::atomic<int>>(0);
    dispatch_after(far, queue, [ran] { ++*ran; });
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
    dispatch_source_set_event_handler(timer, [ran] { ++*ran; });
    dispatch_source_set_timer(timer, far, NSEC_PER_SEC, 0);
    dispatch_resume(timer);
    // Waits until the timer threads can be measured (a reading of at least 0) before measuring
    // starts.
    ASSERT_TRUE(spinMainRunLoopUntil([] { return cpuSecondsOfThreadsNamed("dispatch-timers") >= 0; }, kTimeout));

    auto semaphore = dispatch_semaphore_create(0);
    auto group = dispatch_group_create();
    // A manual enter keeps the group busy until its release below leaves it.
    dispatch_group_enter(group);
    auto operations = NSOperationQueue::create();
    auto finishOperation = dispatch_semaphore_create(0);
    // This operation blocks until finishOperation is signalled, so the operation queue cannot
    // drain before release.
    operations->addOperationWithBlock([finishOperation] { dispatch_semaphore_wait(finishOperation, DISPATCH_TIME_FOREVER); });
    struct Waiter {
        const char* what;
        std::function<long()> wait;
        std::function<void()> release;
    };
    const std::vector<Waiter> waiters = {
        {"semaphore", [&] { return dispatch_semaphore_wait(semaphore, far); }, [&] { dispatch_semaphore_signal(semaphore); }},
        {"group", [&] { return dispatch_group_wait(group, far); }, [&] { dispatch_group_leave(group); }},
        {"operation queue", [&] { return operations->waitUntilAllOperationsAreFinished(far) ? 0L : 1L; },
         [&] { dispatch_semaphore_signal(finishOperation); }},
    };
    std::vector<long> results(waiters.size(), -1);
    std::vector<std::thread> threads;
    // Thread i runs waiter i, so results, spent and the threads share one index order.
    for (std::size_t i = 0; i < waiters.size(); ++i) threads.emplace_back([&, i] { results[i] = waiters[i].wait(); });

    // The processor time each watched thread used since the start; the timer thread's comes last.
    std::vector<double> start;
    // On the first call start is empty, so the raw totals are returned and become the baseline.
    auto used = [&] {
        std::vector<double> now;
        for (auto& thread : threads) now.push_back(cpuSecondsOf(thread.native_handle()));
        now.push_back(cpuSecondsOfThreadsNamed("dispatch-timers"));
        for (std::size_t i = 0; i < start.size(); ++i) now[i] -= start[i];
        return now;
    };
    start = used();
    // Stops early once any thread uses more than kSpinning; otherwise it runs for the whole
    // kWindow. Its result is ignored, because running out of time is the passing outcome.
    spinMainRunLoopUntil(
        [&] {
            for (double seconds : used())
                if (seconds > kSpinning) return true;
            return false;
        },
        kWindow);
    auto spent = used();
    for (std::size_t i = 0; i < waiters.size(); ++i) {
        SCOPED_TRACE(waiters[i].what);
        EXPECT_LT(spent[i], kSpinning);
    }
    EXPECT_LT(spent.back(), kSpinning) << "the timer thread";

    // Each release lets its waiter return 0 long before the far deadline, so the joins below end.
    for (auto& waiter : waiters) waiter.release();
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < waiters.size(); ++i) {
        SCOPED_TRACE(waiters[i].what);
        EXPECT_EQ(results[i], 0);
    }
    // Neither the dispatch_after nor the timer fired on its far deadline.
    EXPECT_EQ(ran->load(), 0);
    // Cancels the timer so that it is no longer armed after the test.
    dispatch_source_cancel(timer);
}

}  // namespace
