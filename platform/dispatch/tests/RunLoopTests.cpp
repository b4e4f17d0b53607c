/*
 * Tests the main run loop, the main dispatch queue it serves, and run loops of other threads.
 * Main-queue blocks wait until the main thread turns its loop, then run in submission order, and
 * are not re-entered from a loop turn nested in one of them. runMode reports whether a turn
 * handled anything and blocks until work arrives from other threads. Modes decide which timers
 * fire, and a mode outside the common set also leaves main-queue blocks queued. A thread's own
 * loop serves sources, performed blocks and timers on that thread. Time-outs and limit dates that
 * are too large or not a number are checked for how they end a turn.
 */
#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_dispatch/RunLoopSource.h>
#include <platform_dispatch/RunLoopSpin.h>
#include "DispatchTestTimes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <vector>

namespace {

// A date s seconds from now, for the limits of loop turns.
NSDate inSeconds(double s) { return NSDate::dateWithTimeIntervalSinceNow(s); }

TEST(MainQueue, BlocksRunOnlyWhileTheMainRunLoopSpinsAndInOrder) {
    std::vector<int> order;
    bool allOnMain = true;
    auto group = dispatch_group_create();
    // Submitted from a worker, which finishes before the loop spins.
    dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
        for (int i = 0; i < 50; ++i)
            dispatch_async(dispatch_get_main_queue(), [&, i] {
                allOnMain = allOnMain && NSThread::isMainThread();
                order.push_back(i);
            });
    });
    // The group covers only the submitting block; its wait does not spin the main loop, so none of
    // the 50 main-queue blocks may have run yet.
    ASSERT_EQ(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, 5 * int64_t(NSEC_PER_SEC))), 0);
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return order.size() == 50; }, kTimeout));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnMain);
}

// The nested spin runs the performed block but not the main-queue block queued before it, which
// waits until the outer block returns: performed, first block ends, later block.
TEST(MainQueue, ALoopTurnNestedInAMainQueueBlockDoesNotRunLaterMainQueueBlocks) {
    std::vector<std::string> events;
    bool done = false;
    dispatch_async(dispatch_get_main_queue(), [&] {
        dispatch_async(dispatch_get_main_queue(), [&] {
            events.push_back("later block");
            done = true;
        });
        bool performed = false;
        NSRunLoop::mainRunLoop()->performBlock([&] {
            events.push_back("performed");
            performed = true;
        });
        // The nested spin's result is not asserted; the event order checked below shows it.
        spinMainRunLoopUntil([&] { return performed; }, kTimeout);
        events.push_back("first block ends");
    });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done; }, kTimeout));
    EXPECT_EQ(events, (std::vector<std::string>{"performed", "first block ends", "later block"}));
}

TEST(RunLoop, RunModeTellsWhetherItHandledSomething) {
    auto loop = NSRunLoop::currentRunLoop();
    EXPECT_EQ(loop, NSRunLoop::mainRunLoop());
    // With nothing pending, a 10 ms turn handles nothing and returns false.
    EXPECT_FALSE(loop->runMode(NSDefaultRunLoopMode, inSeconds(0.01)));
    bool ran = false;
    loop->performBlock([&] { ran = true; });
    EXPECT_TRUE(loop->runMode(NSDefaultRunLoopMode, inSeconds(kTimeout)));
    EXPECT_TRUE(ran);
    // A date in the past still handles what is due.
    bool ranAgain = false;
    dispatch_async(dispatch_get_main_queue(), [&] { ranAgain = true; });
    EXPECT_TRUE(loop->runMode(NSDefaultRunLoopMode, NSDate::distantPast()));
    EXPECT_TRUE(ranAgain);
}

TEST(RunLoop, RunModeWaitsForWorkFromAnotherThread) {
    std::atomic<bool> ran{false};
    // A main-queue block posted 10 ms from now arrives from outside the main thread while runMode
    // is blocked.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 10 * int64_t(NSEC_PER_MSEC)), dispatch_get_main_queue(),
                   [&] { ran = true; });
    // Blocks until the main-queue block arrives, far before the date.
    EXPECT_TRUE(NSRunLoop::mainRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::distantFuture()));
    EXPECT_TRUE(ran.load());
}

TEST(RunLoop, RunUntilDateReturnsAtTheDate) {
    auto start = std::chrono::steady_clock::now();
    NSRunLoop::mainRunLoop()->runUntilDate(inSeconds(0.03));
    // The bound sits 1 ms under the 30 ms date.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

TEST(RunLoop, ModesDecideWhatFires) {
    auto loop = NSRunLoop::currentRunLoop();
    // A mode name that is not among the common modes, so only timers added to it by name fire in
    // it.
    const NSRunLoopMode tracking = "TestTrackingMode";
    int inDefault = 0, inCommon = 0, inTracking = 0;
    auto tDefault = NSTimer::timerWithTimeInterval(0.001, true, [&](auto&) { ++inDefault; });
    auto tCommon = NSTimer::timerWithTimeInterval(0.001, true, [&](auto&) { ++inCommon; });
    auto tTracking = NSTimer::timerWithTimeInterval(0.001, true, [&](auto&) { ++inTracking; });
    loop->addTimer(tDefault, NSDefaultRunLoopMode);
    loop->addTimer(tCommon, NSRunLoopCommonModes);
    loop->addTimer(tTracking, tracking);

    // The spin helper's turns fire the default and common timers but never the one added only to
    // the tracking mode.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return inDefault >= 2 && inCommon >= 2; }, kTimeout));
    EXPECT_EQ(inTracking, 0);

    int defaultBefore = inDefault;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Turns of 5 ms in the tracking mode repeat until its timer has fired twice or 5 s pass; the
    // default-only timer must not move meanwhile.
    while (inTracking < 2 && std::chrono::steady_clock::now() < deadline)
        loop->runModeUntil(tracking, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    EXPECT_GE(inTracking, 2);
    EXPECT_EQ(inDefault, defaultBefore);
    // A mode that is not common drains no main-queue block either.
    bool mainBlockRan = false;
    dispatch_async(dispatch_get_main_queue(), [&] { mainBlockRan = true; });
    loop->runModeUntil(tracking, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    EXPECT_FALSE(mainBlockRan);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return mainBlockRan; }, kTimeout));

    // The timers repeat and their blocks reference stack counters, so they are invalidated before
    // the test returns.
    for (auto& t : {tDefault, tCommon, tTracking}) t->invalidate();
}

TEST(RunLoop, ThreadsOtherThanMainHaveTheirOwnLoopsWithSources) {
    std::shared_ptr<NSRunLoop> threadLoop;
    std::shared_ptr<RunLoopSource> source;
    std::atomic<int> performed{0};
    std::atomic<bool> performedOnThatThread{true};
    std::atomic<bool> threadDone{false}, ready{false};
    auto thread = std::make_shared<NSThread>([&] {
        auto loop = NSRunLoop::currentRunLoop();
        EXPECT_NE(loop, NSRunLoop::mainRunLoop());
        auto self = NSThread::currentThread();
        // The callback holds the thread's own object to check that every call runs on that thread.
        source = std::make_shared<RunLoopSource>([&, self] {
            if (NSThread::currentThread() != self) performedOnThatThread = false;
            ++performed;
        });
        loop->addSource(source, NSDefaultRunLoopMode);
        threadLoop = loop;
        // ready is set last, after source and threadLoop are assigned, so the main thread reads
        // both only once they are in place.
        ready = true;
        // Each turn lasts at most 1 s, and cancel is checked between turns.
        while (!NSThread::currentThread()->isCancelled())
            loop->runModeUntil(NSDefaultRunLoopMode, std::chrono::steady_clock::now() + std::chrono::seconds(1));
        threadDone = true;
    });
    thread->start();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return ready.load(); }, kTimeout));
    // Each signal from the main thread must wake the other thread's loop and run the callback
    // exactly once, taking performed to 1, then 2.
    source->signal();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return performed.load() == 1; }, kTimeout));
    source->signal();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return performed.load() == 2; }, kTimeout));
    EXPECT_TRUE(performedOnThatThread.load());

    // Blocks performed on that loop run there too.
    std::atomic<bool> blockRan{false};
    threadLoop->performBlock([&] { blockRan = true; });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return blockRan.load(); }, kTimeout));

    // Once removed (or invalid) the source is not served any more.
    threadLoop->removeSource(source, NSDefaultRunLoopMode);
    source->signal();
    std::atomic<bool> marker{false};
    // The marker block runs after the signal, so once it has run, performed still at 2 shows the
    // removed source was skipped.
    threadLoop->performBlock([&] { marker = true; });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return marker.load(); }, kTimeout));
    EXPECT_EQ(performed.load(), 2);

    thread->cancel();
    // Without this the thread would see cancel only when its 1 s turn ran out.
    threadLoop->performBlock([] {});  // ends the thread's current turn
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return threadDone.load(); }, kTimeout));
}

TEST(RunLoop, RunOnAThreadReturnsWhenItsLastTimerIsGone) {
    std::atomic<int> fired{0};
    std::atomic<bool> returned{false};
    NSThread::detachNewThreadWithBlock([&] {
        // A timer scheduled on this thread goes to this thread's loop; it invalidates itself on
        // its third firing.
        NSTimer::scheduledTimerWithTimeInterval(0.002, true, [&](const std::shared_ptr<NSTimer>& t) {
            if (++fired == 3) t->invalidate();
        });
        // run returns once no timer is left in the loop, which is what sets returned.
        NSRunLoop::currentRunLoop()->run();
        returned = true;
    });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return returned.load(); }, kTimeout));
    EXPECT_EQ(fired.load(), 3);
}

TEST(RunLoop, SpinHelperReportsATimeOut) {
    auto start = std::chrono::steady_clock::now();
    // A condition that never holds gives false after the 20 ms time-out, checked with 1 ms slack.
    EXPECT_FALSE(spinMainRunLoopUntil([] { return false; }, 0.02));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
    // A zero time-out still returns true when the condition already holds.
    EXPECT_TRUE(spinMainRunLoopUntil([] { return true; }, 0));
}

// A time-out beyond the clock's range waits for the condition (it overflowed and gave up at once);
// one that is not a number counts as none. So do limit dates of a loop turn.
TEST(RunLoop, TimeOutsAndLimitsBeyondTheClocksRange) {
    for (double timeout : {std::numeric_limits<double>::infinity(), 1e300}) {
        SCOPED_TRACE(timeout);
        bool done = false;
        // The main-queue block lands after 10 ms and ends the spin with true long before any
        // limit.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 10 * int64_t(NSEC_PER_MSEC)), dispatch_get_main_queue(),
                       [&] { done = true; });
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return done; }, timeout));
    }
    // A not-a-number time-out counts as none, so the spin gives up at once with false.
    EXPECT_FALSE(spinMainRunLoopUntil([] { return false; }, std::numeric_limits<double>::quiet_NaN()));
    // Nothing to do: a turn limited by a date that is not a number returns.
    EXPECT_FALSE(NSRunLoop::mainRunLoop()->runMode(NSDefaultRunLoopMode, NSDate(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
