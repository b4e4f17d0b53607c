/*
 * Tests NSOperationQueue: its width limit, dependencies across queues, suspension, cancellation,
 * operation state, the main queue, underlying dispatch queues and bounded waits. Operations record
 * what they saw into mutex-guarded vectors or atomics, and the test thread collects the results
 * with waitUntilAllOperationsAreFinished, waitUntil or spinMainRunLoopUntil. Suspension,
 * zero-count semaphores and operations that are never queued hold work back at a chosen point, so
 * state can be checked before release. Tests outside the anonymous namespace cover operations
 * added while another one runs, and also waits with a deadline.
 */
#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/NSOperationQueue.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>

#include <gtest/gtest.h>

#include "OverlapMeter.h"
#include "DispatchTestTimes.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// For use off the main thread: polls `condition` until it holds or time runs out.
bool waitUntil(const std::function<bool()>& condition, double seconds) {
    // The deadline is steady-clock based, so wall-clock changes do not cut the wait short or
    // stretch it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // The condition is checked before the deadline, so a condition that already holds returns
        // true even with zero seconds.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(NSOperationQueue, MaxConcurrentOperationCountBoundsParallelism) {
    struct Case {
        long max;
        int expectedMost;
    };
    // Each case expects the recorded peak to equal the limit exactly: at most max operations run
    // at once, and enough are queued (eight) to reach it.
    for (auto c : {Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
        SCOPED_TRACE(c.max);
        auto queue = NSOperationQueue::create();
        queue->setMaxConcurrentOperationCount(c.max);
        OverlapMeter meter;
        std::mutex m;
        std::vector<int> order;
        constexpr int kOps = 8;
        for (int i = 0; i < kOps; ++i)
            queue->addOperationWithBlock([&, i] {
                meter.enter();
                {
                    std::lock_guard lock(m);
                    order.push_back(i);
                }
                // Everyone waits (bounded) until the queue is as full as it may get.
                waitUntil([&] { return meter.most.load() >= c.expectedMost; }, 2.0);
                meter.leave();
            });
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(meter.most.load(), c.expectedMost);
        EXPECT_EQ(order.size(), size_t(kOps));
        if (c.max == 1) {
            // With width 1 the operations run one at a time in the order they were added, 0
            // through 7.
            for (int i = 0; i < kOps; ++i) EXPECT_EQ(order[i], i);
        }
        // Finished operations have left the queue.
        EXPECT_EQ(queue->operationCount(), 0u);
    }
}

TEST(NSOperationQueue, DependenciesOrderOperationsAcrossQueues) {
    auto q1 = NSOperationQueue::create();
    auto q2 = NSOperationQueue::create();
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const char* s) {
        std::lock_guard lock(m);
        order.push_back(s);
    };
    auto c = NSBlockOperation::blockOperationWithBlock([&] { record("c"); });
    auto b = NSBlockOperation::blockOperationWithBlock([&] { record("b"); });
    auto a = NSBlockOperation::blockOperationWithBlock([&] { record("a"); });
    c->addDependency(b);
    b->addDependency(a);
    // The list holds only the direct dependency b, not a, on which c depends through b.
    EXPECT_EQ(c->dependencies().size(), 1u);
    EXPECT_FALSE(c->isReady());
    // Held back so that a cannot finish before b and c are queued on q2; otherwise the order could
    // come out right by chance.
    q1->setSuspended(true);  // a is held back until all are queued
    q2->addOperation(c);
    q2->addOperation(b);
    q1->addOperation(a);
    // b waits on a, which cannot start while q1 is suspended.
    EXPECT_FALSE(b->isExecuting());
    q1->setSuspended(false);
    // Waiting on q2 is enough: c can finish only after b, and b only after a.
    q2->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(c->isFinished());
}

TEST(NSOperationQueue, CancelledOperationsFinishWithoutRunningAndStillComplete) {
    auto queue = NSOperationQueue::create();
    queue->setSuspended(true);
    std::atomic<int> ran{0}, completed{0};
    std::vector<std::shared_ptr<NSBlockOperation>> ops;
    // never is never queued, so ops[4] could not become ready by its dependency alone.
    auto never = NSBlockOperation::blockOperationWithBlock([] {});
    for (int i = 0; i < 5; ++i) {
        auto op = NSBlockOperation::blockOperationWithBlock([&] { ++ran; });
        op->setCompletionBlock([&] { ++completed; });
        ops.push_back(op);
    }
    ops[4]->addDependency(never);  // cancelling frees it from its dependency
    for (auto& op : ops) queue->addOperation(op);
    EXPECT_EQ(queue->operationCount(), 5u);
    EXPECT_TRUE(queue->isSuspended());
    // Cancelling while suspended marks each queued operation before any of them could start.
    queue->cancelAllOperations();
    for (auto& op : ops) EXPECT_TRUE(op->isCancelled());
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 0);
    // Cancelled operations still finish, so every completion block runs, even though no block body
    // did.
    EXPECT_EQ(completed.load(), 5);
    for (auto& op : ops) EXPECT_TRUE(op->isFinished());
}

TEST(NSOperationQueue, ASuspendedQueueStartsNothing) {
    auto queue = NSOperationQueue::create();
    queue->setSuspended(true);
    std::atomic<bool> ran{false};
    queue->addOperationWithBlock([&] { ran = true; });
    // Let other work pass through the pool first.
    dispatch_sync(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [] {});
    EXPECT_FALSE(ran.load());
    // The held operation still counts as queued.
    EXPECT_EQ(queue->operationCount(), 1u);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ran.load());
}

TEST(NSOperationQueue, OperationStateAndCurrentQueueWhileRunning) {
    auto queue = NSOperationQueue::create();
    queue->setName("test.operations");
    EXPECT_EQ(queue->name(), "test.operations");
    std::shared_ptr<NSBlockOperation> op;
    bool executingInside = false, finishedInside = true;
    std::shared_ptr<NSOperationQueue> currentInside;
    // The block reads op through the captured reference, which is assigned before the block can
    // run.
    op = NSBlockOperation::blockOperationWithBlock([&] {
        executingInside = op->isExecuting();
        finishedInside = op->isFinished();
        // Inside a running operation, currentQueue is the queue that runs it.
        currentInside = NSOperationQueue::currentQueue();
    });
    EXPECT_FALSE(op->isExecuting());
    queue->addOperation(op);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(executingInside);
    // isFinished was set to true first, so a false here proves the block really wrote it.
    EXPECT_FALSE(finishedInside);
    EXPECT_EQ(currentInside, queue);
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    // The test thread is not running an operation, so it has no current queue.
    EXPECT_EQ(NSOperationQueue::currentQueue(), nullptr);
    op.reset();
}

TEST(NSOperationQueue, AnOperationIsTakenOnce) {
    auto queue = NSOperationQueue::create();
    std::atomic<int> runs{0};
    auto op = NSBlockOperation::blockOperationWithBlock([&] { ++runs; });
    queue->addOperation(op);
    // The same operation added twice still runs only once.
    queue->addOperation(op);
    queue->waitUntilAllOperationsAreFinished();
    queue->addOperation(op);  // finished: nothing
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(runs.load(), 1);
}

TEST(NSOperationQueue, BlockOperationsRunAllTheirBlocks) {
    std::vector<int> order;
    auto op = NSBlockOperation::blockOperationWithBlock([&] { order.push_back(1); });
    op->addExecutionBlock([&] { order.push_back(2); });
    EXPECT_EQ(op->executionBlocks().size(), 2u);
    // start runs the execution blocks on the calling thread, in the order they were added, and
    // returns after they have.
    op->start();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    op->start();  // only once
    EXPECT_EQ(order.size(), 2u);
}

TEST(NSOperationQueue, SubclassesOverrideMain) {
    struct Counting : NSOperation {
        int* runs;
        explicit Counting(int* r) : runs(r) {}
        // The queue runs the subclass's own main.
        void main() override { ++*runs; }
    };
    int runs = 0;
    auto queue = NSOperationQueue::create();
    queue->addOperation(std::make_shared<Counting>(&runs));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(runs, 1);
}

TEST(NSOperationQueue, TheMainOperationQueueRunsOnTheMainThreadWhenTheLoopSpins) {
    auto main = NSOperationQueue::mainQueue();
    // mainQueue returns the same queue each time.
    EXPECT_EQ(main, NSOperationQueue::mainQueue());
    EXPECT_EQ(main->maxConcurrentOperationCount(), 1);
    EXPECT_EQ(main->underlyingQueue(), dispatch_get_main_queue());
    // The main queue ignores a wider limit and stays at width 1.
    main->setMaxConcurrentOperationCount(4);  // stays serial
    EXPECT_EQ(main->maxConcurrentOperationCount(), 1);

    std::vector<int> order;
    bool allOnMain = true;
    std::shared_ptr<NSOperationQueue> current;
    for (int i = 0; i < 3; ++i)
        main->addOperationWithBlock([&, i] {
            allOnMain = allOnMain && NSThread::isMainThread();
            current = NSOperationQueue::currentQueue();
            order.push_back(i);
        });
    // The test runs on the main thread, so nothing can run until the main run loop is spun.
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return order.size() == 3; }, kTimeout));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(current, main);
    // The count can still be non-zero right after the last block has run, so this waits until it
    // reaches 0.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return main->operationCount() == 0; }, kTimeout));
}

TEST(NSOperationQueue, AnUnderlyingQueueCarriesTheOperations) {
    auto queue = NSOperationQueue::create();
    EXPECT_EQ(queue->underlyingQueue(), nullptr);
    auto serial = dispatch_queue_create("test.underlying", DISPATCH_QUEUE_SERIAL);
    queue->setUnderlyingQueue(serial);
    EXPECT_EQ(queue->underlyingQueue(), serial);
    std::string label;
    // DISPATCH_CURRENT_QUEUE_LABEL gives the label of the dispatch queue the operation is running
    // on.
    queue->addOperationWithBlock([&] { label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(label, "test.underlying");
}

TEST(NSOperationQueue, OperationsBlockingOnSemaphoresDoNotStallOtherQueues) {
    // Like upload queues of width 1 whose operation waits for a request
    // answered through another queue.
    constexpr int kQueues = 12;
    std::vector<std::shared_ptr<NSOperationQueue>> queues;
    auto answer = dispatch_semaphore_create(0);
    std::atomic<int> done{0};
    for (int i = 0; i < kQueues; ++i) {
        auto q = NSOperationQueue::create();
        q->setMaxConcurrentOperationCount(1);
        q->addOperationWithBlock([&] {
            // Each operation may block for up to 5 s; if the responder got no thread while twelve
            // operations were blocked, these waits would time out and done would stay short.
            if (dispatch_semaphore_wait(answer, dispatch_time(DISPATCH_TIME_NOW, 5 * int64_t(NSEC_PER_SEC))) == 0)
                ++done;
        });
        queues.push_back(q);
    }
    auto responder = NSOperationQueue::create();
    // The responder is on its own queue; it must get a pool thread even while twelve operations
    // are blocked on the semaphore.
    responder->addOperationWithBlock([&] {
        for (int i = 0; i < kQueues; ++i) dispatch_semaphore_signal(answer);
    });
    // Ten seconds is twice the operations' own 5 s limit, so a stall shows up as a failure here
    // rather than a hang.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load() == kQueues; }, 10.0));
}

}  // namespace

// A serial queue's operations queued while one runs follow it in order, each as an operation of
// the queue, however long the chain is.
TEST(NSOperationQueue, OperationsQueuedWhileOneRunsFollowInOrderOnTheQueue) {
    // Width 1, so the chained operations must run one at a time in the order they were added.
    auto queue = NSOperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    constexpr int kChain = 40;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> offQueue{0};
    std::function<void(int)> add = [&](int i) {
        queue->addOperationWithBlock([&, i] {
            // Counts any link of the chain that runs without this queue as its current queue.
            if (NSOperationQueue::currentQueue() != queue) ++offQueue;
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            // The next link is added before this one returns, so the queue is never empty before
            // link 39 ends, and the wait below covers the whole chain.
            if (i + 1 < kChain) add(i + 1);
        });
    };
    add(0);
    queue->waitUntilAllOperationsAreFinished();
    std::vector<int> expected(kChain);
    for (int i = 0; i < kChain; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(offQueue.load(), 0);
}

// An operation queued while another runs is held back, when that one ends, by what holds back any
// operation: the queue suspended meanwhile, a dependency not yet finished. A cancelled one ends
// without running.
TEST(NSOperationQueue, AnOperationQueuedWhileAnotherRunsWaitsForWhatHoldsItBack) {
    struct Case {
        const char* name;
        // Runs inside the first operation once `second` is queued; returns what lets it go.
        std::function<std::function<void()>(const std::shared_ptr<NSOperationQueue>&, const std::shared_ptr<NSOperation>&)> holdBack;
        bool runs;
    };
    const Case cases[] = {
        {"the queue suspended",
         [](const auto& queue, const auto&) -> std::function<void()> {
             // Suspends the queue from inside its own running operation; second must then wait
             // even after the first operation ends.
             queue->setSuspended(true);
             return [queue] { queue->setSuspended(false); };
         },
         true},
        {"a dependency on another queue's operation",
         [](const auto&, const auto& second) -> std::function<void()> {
             auto other = NSOperationQueue::create();
             // Suspended, so first cannot finish, and second stays blocked on its dependency until
             // release.
             other->setSuspended(true);
             auto first = NSBlockOperation::blockOperationWithBlock([] {});
             other->addOperation(first);
             second->addDependency(first);
             return [other] { other->setSuspended(false); };
         },
         true},
        {"cancelled",
         [](const auto&, const auto& second) -> std::function<void()> {
             // Cancelled before it is queued: second must finish without its block ever running.
             second->cancel();
             return [] {};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = NSOperationQueue::create();
        queue->setMaxConcurrentOperationCount(1);
        std::atomic<bool> ran{false};
        auto second = NSBlockOperation::blockOperationWithBlock([&] { ran = true; });
        std::function<void()> release;
        std::atomic<bool> firstDone{false};
        queue->addOperationWithBlock([&] {
            // Added to a dependency before it is queued, as an operation's dependencies are.
            auto letGo = c.holdBack(queue, second);
            queue->addOperation(second);
            release = std::move(letGo);
            firstDone = true;
        });
        // The first operation is done, and at most the held second one is left (none if it was
        // cancelled and already finished).
        ASSERT_TRUE(waitUntil([&] { return firstDone.load() && queue->operationCount() <= 1; }, kTimeout));
        // Let other work pass through the pool: nothing may start the held operation meanwhile.
        dispatch_sync(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [] {});
        // The cancelled case may already be finished, so only the cases that must run are checked
        // for being still held.
        if (c.runs) {
            EXPECT_FALSE(ran.load());
            EXPECT_FALSE(second->isExecuting() || second->isFinished());
        }
        release();
        // Every case ends with second finished, whether it ran or was only cancelled.
        ASSERT_TRUE(waitUntil([&] { return second->isFinished(); }, kTimeout));
        EXPECT_EQ(ran.load(), c.runs);
        queue->waitUntilAllOperationsAreFinished();
    }
}

TEST(NSOperationQueue, ABoundedWaitGivesUpAtItsDeadlineAndSeesTheQueueDrain) {
    auto queue = NSOperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    // An empty queue answers true at once, even with a deadline of now.
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(DISPATCH_TIME_NOW));  // empty
    dispatch_semaphore_t release = dispatch_semaphore_create(0);
    std::atomic<int> ran{0};
    queue->addOperationWithBlock([&] {
        dispatch_semaphore_wait(release, DISPATCH_TIME_FOREVER);
        ++ran;
    });
    // With width 1, this operation stays queued behind the blocked one.
    queue->addOperationWithBlock([&] { ++ran; });
    EXPECT_FALSE(queue->waitUntilAllOperationsAreFinished(DISPATCH_TIME_NOW));
    const auto start = std::chrono::steady_clock::now();
    // A 50 ms deadline must pass without the queue draining, and the wait must return only after
    // it has.
    EXPECT_FALSE(queue->waitUntilAllOperationsAreFinished(dispatch_time(DISPATCH_TIME_NOW, 50 * NSEC_PER_MSEC)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue->operationCount(), 2u);
    // Released, both operations end before a generous deadline, and the wait says so.
    dispatch_semaphore_signal(release);
    // Deadline of kTimeout seconds (30 s, so 30e9 ns): ample for both operations once released.
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(
        dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kTimeout * NSEC_PER_SEC))));
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(queue->operationCount(), 0u);
}
