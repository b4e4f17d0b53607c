/*
 * Checks how dispatch queues behave: serial queues run blocks one at a time in submission order,
 * concurrent and global queues run them in parallel, and barriers split a concurrent queue into
 * before and after. It also checks that sync returns only after its block ran and that waiting on
 * oneself aborts, along with after, apply, labels, queue-specific values and time arithmetic. Many
 * tests submit blocks that update shared atomics or containers, then spin the main run loop until
 * a predicate holds within kTimeout, which also lets main-queue blocks run. Rendezvous lets two
 * blocks show that they overlapped in time.
 */
#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>

#include <gtest/gtest.h>

#include "OverlapMeter.h"
#include "DispatchTestTimes.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits (bounded) until `n` parties arrived; true when all did.
struct Rendezvous {
    explicit Rendezvous(int n) : needed(n) {}
    // Counts this party in, then yields until `needed` parties have arrived or kTimeout seconds
    // have passed (duration<double> counts in seconds). A false return means the others never ran
    // alongside, as when a queue runs the blocks one after the other.
    bool arriveAndWait() {
        ++arrived;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTimeout);
        while (arrived.load() < needed) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    const int needed;
    std::atomic<int> arrived{0};
};

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInSubmissionOrder) {
    auto q = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
    // Written from the blocks without a lock; the serial queue's one-at-a-time rule is what keeps
    // the pushes apart, and the meter checks that rule.
    std::vector<int> order;
    OverlapMeter meter;
    std::atomic<int> done{0};
    constexpr int kCount = 2000;
    for (int i = 0; i < kCount; ++i) {
        dispatch_async(q, [&, i] {
            meter.enter();
            order.push_back(i);
            meter.leave();
            ++done;
        });
    }
    // All 2000 blocks must have counted themselves before order is read below.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load() == kCount; }, kTimeout));
    ASSERT_EQ(order.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
    // The test expects the meter's most to stay at 1, so no block entered while another was
    // inside.
    EXPECT_EQ(meter.most.load(), 1);
}

// Four submitters on the global queue each enqueue 500 blocks onto one serial queue. Blocks of
// different submitters may interleave, but each submitter's own indices must arrive in order.
TEST(DispatchQueue, SerialQueuesSubmittedFromManyThreadsKeepEachSubmittersOrder) {
    auto q = dispatch_queue_create("test.serial.many", DISPATCH_QUEUE_SERIAL);
    constexpr int kThreads = 4, kEach = 500;
    // One vector per submitter, pushed to only by blocks of the serial queue, so the pushes never
    // overlap.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> done{0};
    auto group = dispatch_group_create();
    for (int t = 0; t < kThreads; ++t) {
        dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&, t] {
            for (int i = 0; i < kEach; ++i)
                dispatch_async(q, [&, t, i] {
                    seen[t].push_back(i);
                    ++done;
                });
        });
    }
    // Waits for 4 * 500 = 2000 blocks in all before reading seen.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load() == kThreads * kEach; }, kTimeout));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
}

TEST(DispatchQueue, ConcurrentAndGlobalQueuesRunBlocksInParallel) {
    struct Case {
        const char* name;
        dispatch_queue_t queue;
    };
    Case cases[] = {
        {"custom concurrent", dispatch_queue_create("test.concurrent", DISPATCH_QUEUE_CONCURRENT)},
        {"global default", dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0)},
        {"global background", dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each block waits for the other: only parallel execution lets both pass.
        Rendezvous meet(2);
        // met counts blocks whose rendezvous succeeded, and done counts blocks that ended either
        // way, so the spin ends even when a queue ran them serially.
        std::atomic<int> met{0}, done{0};
        for (int i = 0; i < 2; ++i)
            dispatch_async(c.queue, [&] {
                if (meet.arriveAndWait()) ++met;
                ++done;
            });
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load() == 2; }, kTimeout));
        // If the queue ran the two blocks one after the other, the first would time out in
        // arriveAndWait with arrived at 1, and the second would then find arrived at 2 and pass,
        // leaving met at 1.
        EXPECT_EQ(met.load(), 2);
    }
}

TEST(DispatchQueue, BarrierWaitsForEarlierBlocksAndHoldsBackLaterOnes) {
    auto q = dispatch_queue_create("test.barrier", DISPATCH_QUEUE_CONCURRENT);
    constexpr int kBefore = 6, kAfter = 6;
    // Holds the six earlier blocks inside the queue until the main thread signals six times, so
    // the barrier is queued behind blocks that are still running.
    auto gate = dispatch_semaphore_create(0);
    std::atomic<int> beforeDone{0}, afterDone{0}, afterSawBarrier{0};
    std::atomic<bool> barrierDone{false};
    OverlapMeter meter;
    // Written by the barrier block and read only after every later block is done; -1 shows that
    // the barrier never ran.
    int beforeDoneSeenByBarrier = -1;
    int activeDuringBarrier = -1;

    for (int i = 0; i < kBefore; ++i)
        dispatch_async(q, [&] {
            meter.enter();
            dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER);
            meter.leave();
            ++beforeDone;
        });
    dispatch_barrier_async(q, [&] {
        meter.enter();
        beforeDoneSeenByBarrier = beforeDone.load();
        // Includes the barrier itself, so 1 means nothing else ran beside it.
        activeDuringBarrier = meter.active.load();
        meter.leave();
        barrierDone = true;
    });
    for (int i = 0; i < kAfter; ++i)
        dispatch_async(q, [&] {
            // A later block that started before the barrier finished would miss the flag and leave
            // afterSawBarrier short of kAfter.
            if (barrierDone.load()) ++afterSawBarrier;
            ++afterDone;
        });

    // The earlier blocks run together while the barrier waits behind them.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return meter.active.load() == kBefore; }, kTimeout));
    // With all six earlier blocks parked at the gate, neither the barrier nor any later block may
    // have started yet.
    EXPECT_FALSE(barrierDone.load());
    EXPECT_EQ(afterDone.load(), 0);
    // One signal per earlier block releases them all.
    for (int i = 0; i < kBefore; ++i) dispatch_semaphore_signal(gate);
    // The later blocks run last, so waiting for them covers the barrier too.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return afterDone.load() == kAfter; }, kTimeout));
    // The barrier must have seen all 6 earlier blocks finished and run alone (active 1), and all 6
    // later blocks must have seen it done.
    EXPECT_EQ(beforeDoneSeenByBarrier, kBefore);
    EXPECT_EQ(activeDuringBarrier, 1);
    EXPECT_EQ(afterSawBarrier.load(), kAfter);
}

TEST(DispatchQueue, SyncReturnsAfterTheBlockRanOnTheQueue) {
    // Shared by two cases, so that plain sync and barrier sync are both tried on one concurrent
    // queue.
    auto concurrent = dispatch_queue_create("test.sync.concurrent", DISPATCH_QUEUE_CONCURRENT);
    struct Case {
        const char* name;
        dispatch_queue_t queue;
        bool barrier;
    };
    Case cases[] = {
        {"serial", dispatch_queue_create("test.sync.serial", DISPATCH_QUEUE_SERIAL), false},
        {"concurrent", concurrent, false},
        {"concurrent barrier", concurrent, true},
        {"global", dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        std::string label;
        // Runs before sync returns, so capturing locals by reference is enough.
        auto block = [&] {
            ran = true;
            label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        };
        if (c.barrier)
            dispatch_barrier_sync(c.queue, block);
        else
            dispatch_sync(c.queue, block);
        EXPECT_TRUE(ran);
        // The current-queue label inside the block must equal the target queue's label, showing
        // that the block ran as part of that queue.
        EXPECT_EQ(label, dispatch_queue_get_label(c.queue));
    }
}

TEST(DispatchQueue, SyncAfterAsyncOnASerialQueueSeesTheEarlierBlocksDone) {
    auto q = dispatch_queue_create("test.sync.order", DISPATCH_QUEUE_SERIAL);
    int counter = 0;
    // counter is touched only on q, and the sync below is queued behind all 100 increments, so it
    // reads 100 without a lock.
    for (int i = 0; i < 100; ++i) dispatch_async(q, [&] { ++counter; });
    int seen = -1;
    dispatch_sync(q, [&] { seen = counter; });
    EXPECT_EQ(seen, 100);
}

// A serial queue that runs and holds nothing lends itself to the caller: the block runs on the
// calling thread. What is submitted while it runs waits for it, then runs in order on a worker.
TEST(DispatchQueue, SyncOntoAnIdleSerialQueueRunsOnTheCallerAndHoldsBackLaterBlocks) {
    auto q = dispatch_queue_create("test.sync.idle", DISPATCH_QUEUE_SERIAL);
    std::vector<std::string> order;  // written on the queue only
    std::thread::id ranOn;
    // q holds nothing here, so the block is expected to run on this thread, and the two asyncs
    // submitted inside it must wait until it returns.
    dispatch_sync(q, [&] {
        ranOn = std::this_thread::get_id();
        dispatch_async(q, [&] { order.push_back("after 1"); });
        dispatch_async(q, [&] { order.push_back("after 2"); });
        order.push_back("sync");
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    std::vector<std::string> seen;
    dispatch_sync(q, [&] { seen = order; });  // queued behind the two: waits for them
    // sync comes first because the two asyncs were held back while it ran; the asyncs follow in
    // submission order.
    EXPECT_EQ(seen, (std::vector<std::string>{"sync", "after 1", "after 2"}));
}

TEST(DispatchQueue, SyncPassesTheBlocksExceptionToTheCaller) {
    auto q = dispatch_queue_create("test.sync.throw", DISPATCH_QUEUE_SERIAL);
    // The exception thrown inside the block must reach the caller of dispatch_sync with its type
    // intact.
    EXPECT_THROW(dispatch_sync(q, [] { throw std::runtime_error("boom"); }), std::runtime_error);
    bool ran = false;
    dispatch_sync(q, [&] { ran = true; });  // the queue still works
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, SyncOntoTheMainQueueFromAWorkerRunsWhenTheMainLoopSpins) {
    std::atomic<bool> returned{false};
    // Read only after returned is set, and the worker sets returned only after its sync came back.
    bool ranOnMain = false;
    // A worker, not the main thread, syncs onto the main queue, so the block can only run once the
    // main thread drains that queue while it spins below.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
        dispatch_sync(dispatch_get_main_queue(), [&] { ranOnMain = NSThread::isMainThread(); });
        returned = true;
    });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return returned.load(); }, kTimeout));
    EXPECT_TRUE(ranOnMain);
}

using DispatchQueueDeathTest = ::testing::Test;

TEST_F(DispatchQueueDeathTest, SyncOntoTheQueueTheThreadIsRunningAbortsInsteadOfHanging) {
    // The threadsafe style re-runs the test binary for each death statement, which suits a process
    // that already has dispatch worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Syncing onto the queue whose block is running must abort rather than deadlock, with a death
    // message that matches the queue's label.
    EXPECT_DEATH(
        {
            auto q = dispatch_queue_create("test.self.sync", DISPATCH_QUEUE_SERIAL);
            dispatch_sync(q, [&] { dispatch_sync(q, [] {}); });
        },
        "test.self.sync");
    // Through another queue's sync the wait on oneself is still seen.
    EXPECT_DEATH(
        {
            auto a = dispatch_queue_create("test.outer", DISPATCH_QUEUE_SERIAL);
            auto b = dispatch_queue_create("test.inner", DISPATCH_QUEUE_SERIAL);
            dispatch_sync(a, [&] { dispatch_sync(b, [&] { dispatch_sync(a, [] {}); }); });
        },
        "test.outer");
    // The main thread outside any block counts as running the main queue.
    EXPECT_DEATH(dispatch_sync(dispatch_get_main_queue(), [] {}), "main");
}

TEST(DispatchQueue, LabelsOfQueuesAndOfTheCurrentQueue) {
    auto serial = dispatch_queue_create("com.example.serial", DISPATCH_QUEUE_SERIAL);
    auto concurrent = dispatch_queue_create("com.example.concurrent", DISPATCH_QUEUE_CONCURRENT);
    // A null label reads back as an empty string, as checked below.
    auto unnamed = dispatch_queue_create(nullptr, DISPATCH_QUEUE_SERIAL);
    EXPECT_STREQ(dispatch_queue_get_label(serial), "com.example.serial");
    EXPECT_STREQ(dispatch_queue_get_label(concurrent), "com.example.concurrent");
    EXPECT_STREQ(dispatch_queue_get_label(unnamed), "");
    // On the main thread outside any block, the current label is the main queue's.
    EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL),
                 dispatch_queue_get_label(dispatch_get_main_queue()));
    // Global queues of different priorities carry different labels.
    EXPECT_STRNE(dispatch_queue_get_label(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0)),
                 dispatch_queue_get_label(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0)));

    for (auto& q : {serial, concurrent}) {
        std::string inside;
        dispatch_sync(q, [&] { inside = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); });
        EXPECT_EQ(inside, dispatch_queue_get_label(q));
    }
    // Starts non-empty so that the empty result checked below can only come from the worker.
    std::string onWorker = "unset";
    std::atomic<bool> done{false};
    // A thread made outside dispatch runs no queue, so it reads an empty current label.
    NSThread::detachNewThreadWithBlock([&] {
        onWorker = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        done = true;
    });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load(); }, kTimeout));
    EXPECT_EQ(onWorker, "");
}

TEST(DispatchQueue, GlobalQueuesAreSharedPerPriority) {
    EXPECT_EQ(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
              dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
    EXPECT_NE(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
              dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
    // An unknown priority value falls back to the default global queue, the very same object.
    EXPECT_EQ(dispatch_get_global_queue(12345, 0), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
    EXPECT_EQ(dispatch_get_main_queue(), dispatch_get_main_queue());
}

// Counts calls of countDestroy; the destructor test resets it to 0 before it starts.
int destroyedCount = 0;
// Destructor handed to dispatch_queue_set_specific; it frees the int that the test allocated with
// new.
void countDestroy(void* p) {
    ++destroyedCount;
    delete static_cast<int*>(p);
}

TEST(DispatchQueue, QueueSpecificsAreSeenOnlyOnTheirQueue) {
    // Keys are passed by address, so keyA and keyB are distinct keys even though both hold the
    // same value.
    static const char keyA = 0, keyB = 0;
    auto a = dispatch_queue_create("test.specific.a", DISPATCH_QUEUE_SERIAL);
    auto b = dispatch_queue_create("test.specific.b", DISPATCH_QUEUE_CONCURRENT);
    int valueA = 1, valueB = 2;
    // No destructor is given, because the values are stack ints that outlive every use here.
    dispatch_queue_set_specific(a, &keyA, &valueA, nullptr);
    dispatch_queue_set_specific(b, &keyB, &valueB, nullptr);

    EXPECT_EQ(dispatch_queue_get_specific(a, &keyA), &valueA);
    EXPECT_EQ(dispatch_queue_get_specific(a, &keyB), nullptr);
    EXPECT_EQ(dispatch_get_specific(&keyA), nullptr);  // main queue has none

    void *onA = nullptr, *otherOnA = nullptr, *onBFromA = nullptr;
    dispatch_sync(a, [&] {
        onA = dispatch_get_specific(&keyA);
        otherOnA = dispatch_get_specific(&keyB);
        // Inside b's block, reached from a block of a, the lookup finds b's value for keyB.
        dispatch_sync(b, [&] { onBFromA = dispatch_get_specific(&keyB); });
    });
    EXPECT_EQ(onA, &valueA);
    EXPECT_EQ(otherOnA, nullptr);
    EXPECT_EQ(onBFromA, &valueB);

    // Setting null removes the value, so get returns null afterwards.
    dispatch_queue_set_specific(a, &keyA, nullptr, nullptr);
    EXPECT_EQ(dispatch_queue_get_specific(a, &keyA), nullptr);
}

TEST(DispatchQueue, SpecificDestructorsRunOnReplacementAndWithTheQueue) {
    static const char key = 0;
    destroyedCount = 0;
    {
        auto q = dispatch_queue_create("test.specific.dtor", DISPATCH_QUEUE_SERIAL);
        dispatch_queue_set_specific(q, &key, new int(1), countDestroy);
        // Replacing the value runs the destructor on the old one (int 1) right away, bringing the
        // count to 1.
        dispatch_queue_set_specific(q, &key, new int(2), countDestroy);
        EXPECT_EQ(destroyedCount, 1);
        EXPECT_EQ(*static_cast<int*>(dispatch_queue_get_specific(q, &key)), 2);
    }
    // The test expects q's release at the end of the scope to destroy the remaining int 2,
    // bringing the count to 2.
    EXPECT_EQ(destroyedCount, 2);
}

TEST(DispatchQueue, ApplyCallsEveryIndexOnceAndReturnsAfterAll) {
    struct Case {
        const char* name;
        dispatch_queue_t queue;
        size_t iterations;
    };
    // single and none probe the edges: with 1 only index 0 runs, and with 0 the block must never
    // be called while apply still returns.
    Case cases[] = {
        {"serial", dispatch_queue_create("test.apply.serial", DISPATCH_QUEUE_SERIAL), 100},
        {"concurrent", dispatch_queue_create("test.apply.concurrent", DISPATCH_QUEUE_CONCURRENT), 1000},
        {"global", dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), 1000},
        {"single", dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), 1},
        {"none", dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One atomic per index, because concurrent queues run different indices at once; a count
        // above 1 shows an index that was called twice.
        std::vector<std::atomic<int>> hits(c.iterations);
        dispatch_apply(c.iterations, c.queue, [&](size_t i) { ++hits[i]; });
        for (size_t i = 0; i < c.iterations; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
    }
}

TEST(DispatchQueue, ApplyFromABlockWithABarrierQueuedBehindItCompletes) {
    auto q = dispatch_queue_create("test.apply.barrier", DISPATCH_QUEUE_CONCURRENT);
    std::atomic<int> sum{0};
    std::atomic<bool> applied{false}, barrierRan{false};
    // Lets the main thread enqueue the barrier before the first block calls apply, so apply's
    // iterations are submitted behind a pending barrier.
    auto inBlock = dispatch_semaphore_create(0);
    dispatch_async(q, [&] {
        dispatch_semaphore_wait(inBlock, DISPATCH_TIME_FOREVER);  // the barrier is queued by now
        // The test expects apply on the block's own queue, with a barrier queued ahead, to
        // complete rather than hang.
        dispatch_apply(100, q, [&](size_t i) { sum += int(i); });
        applied = true;
    });
    dispatch_barrier_async(q, [&] { barrierRan = true; });
    dispatch_semaphore_signal(inBlock);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return applied.load() && barrierRan.load(); }, kTimeout));
    // 0 + 1 + ... + 99 = 100 * 99 / 2 = 4950, which is reached only if every index ran exactly
    // once.
    EXPECT_EQ(sum.load(), 4950);
}

TEST(DispatchQueue, SerialApplyRunsInIndexOrder) {
    auto q = dispatch_queue_create("test.apply.order", DISPATCH_QUEUE_SERIAL);
    std::vector<size_t> order;
    // order is pushed without a lock, since on a serial queue the iterations run one by one.
    dispatch_apply(50, q, [&](size_t i) { order.push_back(i); });
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
    // The size is checked after the loop, so a short vector fails here instead of passing through
    // an empty loop.
    EXPECT_EQ(order.size(), 50u);
}

// A block never runs before its deadline, and on a serial queue blocks run in the order of their
// deadlines as far as that order was known in time: of two blocks both scheduled before the
// later deadline came, the one due first runs first. (A submitter held up past a deadline lets
// that block be queued, as due, before one it submits afterwards with an earlier deadline, and
// a block due at once is queued at once, whatever waits in the timer: nothing promises
// otherwise, so only the pairs scheduled in time are compared, all of them on a machine that
// is not held up.)
TEST(DispatchQueue, AfterRunsBlocksByDeadlineAndNeverEarly) {
    auto q = dispatch_queue_create("test.after", DISPATCH_QUEUE_SERIAL);
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> early{0};
    // Submitted out of deadline order: 60, 20, 40 and 0 ms after start.
    const int delays[] = {60, 20, 40, 0};
    std::map<int, dispatch_time_t> deadlines, scheduled;  // by delay: when due, when dispatch_after returned
    // One base for all deadlines, so their order depends only on the delays and not on how long
    // submission takes.
    const auto start = dispatch_time(DISPATCH_TIME_NOW, 0);
    for (int delay : delays) {
        const auto deadline = dispatch_time(start, delay * int64_t(NSEC_PER_MSEC));
        deadlines[delay] = deadline;
        dispatch_after(deadline, q, [&, delay, deadline] {
            // Counts any block that starts before its deadline.
            if (dispatch_time(DISPATCH_TIME_NOW, 0) < deadline) ++early;
            // order is also read by the spin predicate on the main thread, hence the lock.
            std::lock_guard lock(m);
            order.push_back(delay);
        });
        // Taken after dispatch_after returned; if this is already at or past a later deadline,
        // pairs involving that deadline are skipped.
        scheduled[delay] = dispatch_time(DISPATCH_TIME_NOW, 0);
    }
    ASSERT_TRUE(spinMainRunLoopUntil(
        [&] {
            std::lock_guard lock(m);
            return order.size() == 4;
        },
        kTimeout));
    EXPECT_EQ(early.load(), 0);
    std::map<int, std::size_t> ran;  // by delay: its place in the order
    // Maps each delay to its position in the run order.
    for (std::size_t i = 0; i < order.size(); ++i) ran[order[i]] = i;
    for (int earlier : delays) {
        for (int later : delays) {
            const dispatch_time_t due = deadlines[later];
            // Only pairs where earlier is due first and both were scheduled before the later
            // deadline are compared. For example, with 20 and 40 the due time is start + 40 ms,
            // and if both were scheduled by then, the 20 ms block must run first. With 0 as later
            // no pair counts, since every deadline is at or after start.
            if (deadlines[earlier] >= due || scheduled[earlier] >= due || scheduled[later] >= due) continue;
            EXPECT_LT(ran[earlier], ran[later]) << "the " << earlier << " ms block, scheduled in time, ran after the "
                                                << later << " ms one";
        }
    }
}

TEST(DispatchQueue, AfterOntoTheMainQueueRunsOnTheMainThread) {
    // Plain bools, because the test expects the block on the main thread, which is where they are
    // read.
    bool onMain = false, ran = false;
    dispatch_after(inMs(5), dispatch_get_main_queue(), [&] {
        onMain = NSThread::isMainThread();
        ran = true;
    });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return ran; }, kTimeout));
    EXPECT_TRUE(onMain);
}

// A block that is due already waits on its queue at once, where a host waiting for quiet sees it.
TEST(DispatchQueue, AfterWithADeadlineThatHasPassedQueuesTheBlockAtOnce) {
    // Starts from an empty main queue, so has_work turning true can only come from the call below.
    ASSERT_FALSE(dispatch_main_queue_has_work());
    std::vector<std::string> order;
    dispatch_after(DISPATCH_TIME_NOW, dispatch_get_main_queue(), [&] { order.push_back("now"); });
    // Already due, so the block is on the main queue before any spin.
    EXPECT_TRUE(dispatch_main_queue_has_work());
    // A deadline one second in the past is due as well.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, -int64_t(NSEC_PER_SEC)), dispatch_get_main_queue(),
                   [&] { order.push_back("past"); });
    dispatch_async(dispatch_get_main_queue(), [&] { order.push_back("async"); });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return order.size() == 3; }, kTimeout));
    // Queued in call order: both due blocks went straight onto the queue, ahead of the later
    // async.
    EXPECT_EQ(order, (std::vector<std::string>{"now", "past", "async"}));
    // All three ran, so the main queue is empty again.
    EXPECT_FALSE(dispatch_main_queue_has_work());
}

TEST(DispatchTime, ArithmeticSaturatesAndKeepsForever) {
    // FOREVER absorbs any offset, positive or negative.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -5), DISPATCH_TIME_FOREVER);
    // FOREVER - 10 + 100 would overflow; the sum saturates at FOREVER instead of wrapping.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER - 10, 100), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(1000, 500), 1500u);
    // 1000 - 500 = 500.
    EXPECT_EQ(dispatch_time(1000, -500), 500u);
    EXPECT_GT(dispatch_time(100, -500), 0u);  // never becomes "now"
    auto now = dispatch_time(DISPATCH_TIME_NOW, 0);
    // GE allows for the clock advancing between the two calls.
    EXPECT_GE(dispatch_time(DISPATCH_TIME_NOW, int64_t(NSEC_PER_SEC)), now + NSEC_PER_SEC);
}

TEST(DispatchQueue, WorkersBlockedOnSemaphoresDoNotStarveTheBlockThatReleasesThem) {
    // More waiting blocks than the pool has threads: the releasing block,
    // submitted last, must still get a thread.
    constexpr int kWaiters = 64;
    auto global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    auto sem = dispatch_semaphore_create(0);
    std::atomic<int> released{0};
    for (int i = 0; i < kWaiters; ++i)
        dispatch_async(global, [&] {
            // Each waiter holds its worker for up to kTimeout seconds (kTimeout * 1000 ms), and
            // counts itself only when the wait succeeds.
            if (dispatch_semaphore_wait(sem, inMs(int64_t(kTimeout * 1000))) == 0) ++released;
        });
    // Submitted after all 64 waiters; unless the pool gives this block a thread while the others
    // are blocked, the waits time out and released falls short.
    dispatch_async(global, [&] {
        for (int i = 0; i < kWaiters; ++i) dispatch_semaphore_signal(sem);
    });
    // Twice kTimeout leaves room for the waiters' own kTimeout bound.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return released.load() == kWaiters; }, 2 * kTimeout));
}

}  // namespace
