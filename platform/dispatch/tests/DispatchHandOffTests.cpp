#include <platform_dispatch/DispatchHandOff.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchSemaphore.h>
#include <platform_dispatch/DispatchTime.h>
#include <platform_dispatch/NSOperationQueue.h>

#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using dispatch_detail::WorkerPool;

constexpr auto kBound = std::chrono::seconds(5);

// Waits (bounded) for `flag` without any dispatch call: a thread that waits this way tells the
// pool nothing, so a block it waits for must already have a worker on its way.
bool spinUntil(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

bool waitFor(const dispatch_semaphore_t& semaphore) {
    return dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, 5 * int64_t(NSEC_PER_SEC))) == 0;
}

// Leaves a full width of pool threads idle, so a hand-off has workers it could have woken.
void warmPool() {
    const std::size_t width = WorkerPool::shared().width();
    auto global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    auto started = std::make_shared<std::atomic<std::size_t>>(0);
    auto done = dispatch_semaphore_create(0);
    for (std::size_t i = 0; i < width; ++i) {
        dispatch_async(global, [=] {
            ++*started;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (started->load() < width && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            dispatch_semaphore_signal(done);
        });
    }
    for (std::size_t i = 0; i < width; ++i) ASSERT_TRUE(waitFor(done));
}

// A block handed off by a pool worker runs whatever that worker does next: it returns, runs the
// next block of its serial queue or the next operation of its operation queue, or waits for
// the handed-off block itself, by dispatch's means or by others. Without the owed wake-up paid
// first, the handed-off block waited behind the worker's next work (for ever where that work
// waits for it).
TEST(DispatchHandOff, AHandedOffBlockRunsWhateverItsThreadDoesNext) {
    warmPool();
    auto target = dispatch_queue_create("test.handoff.target", DISPATCH_QUEUE_CONCURRENT);

    struct Case {
        const char* name;
        // Queues `handOff` (which hands a block off that sets `ran` and signals `ranSignal`) from
        // a pool worker and answers whether the handed-off block ran within the bound.
        std::function<bool(const std::function<void()>& handOff, const std::atomic<bool>& ran,
                           const dispatch_semaphore_t& ranSignal)>
            run;
    };
    const Case cases[] = {
        {"the block returns",
         [](const std::function<void()>& handOff, const std::atomic<bool>& ran, const dispatch_semaphore_t&) {
             dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), handOff);
             return spinUntil(ran);
         }},
        {"the block then waits for it on a semaphore",
         [](const std::function<void()>& handOff, const std::atomic<bool>&, const dispatch_semaphore_t& ranSignal) {
             auto done = dispatch_semaphore_create(0);
             auto ok = std::make_shared<std::atomic<bool>>(false);
             dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&, done, ok] {
                 handOff();
                 *ok = waitFor(ranSignal);
                 dispatch_semaphore_signal(done);
             });
             return waitFor(done) && ok->load();
         }},
        {"the serial queue's next block waits for it",
         [](const std::function<void()>& handOff, const std::atomic<bool>& ran, const dispatch_semaphore_t&) {
             auto serial = dispatch_queue_create("test.handoff.serial", nullptr);
             auto done = dispatch_semaphore_create(0);
             auto ok = std::make_shared<std::atomic<bool>>(false);
             dispatch_async(serial, handOff);
             dispatch_async(serial, [&, done, ok] {
                 *ok = spinUntil(ran);
                 dispatch_semaphore_signal(done);
             });
             return waitFor(done) && ok->load();
         }},
        {"the operation queue's next operation waits for it",
         [](const std::function<void()>& handOff, const std::atomic<bool>& ran, const dispatch_semaphore_t&) {
             auto queue = NSOperationQueue::create();
             queue->setMaxConcurrentOperationCount(1);
             queue->setSuspended(true);  // both operations queued before either runs
             auto done = dispatch_semaphore_create(0);
             auto ok = std::make_shared<std::atomic<bool>>(false);
             queue->addOperationWithBlock(handOff);
             queue->addOperationWithBlock([&, done, ok] {
                 *ok = spinUntil(ran);
                 dispatch_semaphore_signal(done);
             });
             queue->setSuspended(false);
             return waitFor(done) && ok->load();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ran{false};
        auto ranSignal = dispatch_semaphore_create(0);
        auto handOff = [&] {
            DispatchHandOffScope last;
            // The block keeps its own hold on the semaphore: it signals after the case saw `ran`
            // and may have ended.
            dispatch_async(target, [&ran, ranSignal] {
                ran = true;
                dispatch_semaphore_signal(ranSignal);
            });
        };
        EXPECT_TRUE(c.run(handOff, ran, ranSignal));
        // Nothing of the case but that hold outlives it.
        ASSERT_TRUE(spinUntil(ran));
    }
}

// The worker that handed a block off runs it itself once its block returned, on the queue it
// was queued on, without waking another worker. (Another worker may take the block now and
// then, when something else woke it just then: most rounds are enough.)
TEST(DispatchHandOff, TheHandingWorkerRunsTheBlockOnItsQueue) {
    warmPool();
    auto target = dispatch_queue_create("test.handoff.own", DISPATCH_QUEUE_CONCURRENT);
    constexpr int kRounds = 20;
    int sameThread = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto done = dispatch_semaphore_create(0);
        std::thread::id handing, running;
        std::string label;
        dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
            handing = std::this_thread::get_id();
            DispatchHandOffScope last;
            dispatch_async(target, [&] {
                running = std::this_thread::get_id();
                label = dispatch_queue_get_label(nullptr);
                dispatch_semaphore_signal(done);
            });
        });
        ASSERT_TRUE(waitFor(done));
        EXPECT_EQ(label, "test.handoff.own");
        if (running == handing) ++sameThread;
    }
    EXPECT_GE(sameThread, kRounds / 2);
}

// A block handed off by an operation of a serial operation queue (a completion it queued) goes
// before the queue's next operation: that operation is queued behind the block, instead of
// running at once on the thread while the block waits for a worker woken for it. Either worker
// may then take the block (the thread that ran the operation, or the one woken for the next
// operation) and the two may overlap, so the block is not always seen to have run when the next
// operation starts: a quarter of the rounds is enough (before, the next operation started first
// in all of them).
TEST(DispatchHandOff, AnOperationsHandedOffBlockRunsBeforeTheQueuesNextOperation) {
    warmPool();
    auto target = dispatch_queue_create("test.handoff.completion", DISPATCH_QUEUE_CONCURRENT);
    constexpr int kRounds = 20;
    int blockFirst = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto queue = NSOperationQueue::create();
        queue->setMaxConcurrentOperationCount(1);
        queue->setSuspended(true);  // both operations queued before either runs
        auto done = dispatch_semaphore_create(0);
        std::atomic<bool> ran{false};
        bool ranBeforeNext = false;
        queue->addOperationWithBlock([&] {
            DispatchHandOffScope last;
            dispatch_async(target, [&] { ran = true; });
        });
        queue->addOperationWithBlock([&] {
            ranBeforeNext = ran.load();
            dispatch_semaphore_signal(done);
        });
        queue->setSuspended(false);
        ASSERT_TRUE(waitFor(done));
        ASSERT_TRUE(spinUntil(ran));
        if (ranBeforeNext) ++blockFirst;
    }
    EXPECT_GE(blockFirst, kRounds / 4);
}

// Off the pool (here: the test's own thread) a scope changes nothing: the block gets a worker.
TEST(DispatchHandOff, OffThePoolTheBlockIsQueuedAsUsual) {
    auto done = dispatch_semaphore_create(0);
    {
        DispatchHandOffScope last;
        dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [done] { dispatch_semaphore_signal(done); });
        EXPECT_TRUE(waitFor(done));
    }
}

}  // namespace
