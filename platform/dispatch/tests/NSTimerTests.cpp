/*
 * Tests NSTimer on the main run loop. It covers repeating and one-shot firing that never comes
 * early, target-and-userInfo timers, fire called by hand, moving the fire date, intervals and
 * dates too large for the clock, timers that stay silent until added to a loop, and timers added
 * from another thread. Scheduled timers fire only while the main thread spins its loop, so every
 * check waits in spinMainRunLoopUntil. spinPast lets a test tell that a timer did not fire rather
 * than that it has not fired yet.
 */
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_dispatch/RunLoopSpin.h>
#include "DispatchTestTimes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Spins until a one-shot marker timer added after the fact has fired: any
// firing due before it has happened by then.
bool spinPast(double seconds) {
    // marker is a plain bool because the marker timer fires on the main thread inside the spin
    // that reads it.
    bool marker = false;
    NSTimer::scheduledTimerWithTimeInterval(seconds, false, [&](auto&) { marker = true; });
    return spinMainRunLoopUntil([&] { return marker; }, kTimeout);
}

// An empty NSObject subclass whose lifetime the target test watches through a weak_ptr.
class Target : public NSObject {};

TEST(NSTimer, ARepeatingTimerFiresUntilInvalidatedAndNeverEarly) {
    int fired = 0;
    auto created = Clock::now();
    Clock::time_point firstFire{};
    // The block gets the timer itself, so it can invalidate from inside its third firing and stop
    // the repeats.
    auto timer = NSTimer::scheduledTimerWithTimeInterval(0.005, true, [&](const std::shared_ptr<NSTimer>& t) {
        if (++fired == 1) firstFire = Clock::now();
        if (fired == 3) t->invalidate();
    });
    EXPECT_TRUE(timer->isValid());
    EXPECT_DOUBLE_EQ(timer->timeInterval(), 0.005);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired == 3; }, kTimeout));
    EXPECT_FALSE(timer->isValid());
    // With a 5 ms interval the first firing must come at least 5 ms after creation.
    EXPECT_GE(firstFire - created, std::chrono::milliseconds(5));
    // A 20 ms marker leaves room for four more 5 ms periods; fired staying 3 shows invalidate
    // stopped them.
    ASSERT_TRUE(spinPast(0.02));
    EXPECT_EQ(fired, 3);
}

TEST(NSTimer, AOneShotTimerFiresOnceThenIsInvalid) {
    int fired = 0;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(0.002, false, [&](auto&) { ++fired; });
    EXPECT_DOUBLE_EQ(timer->timeInterval(), 0);  // one-shot timers report no interval
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired == 1; }, kTimeout));
    EXPECT_FALSE(timer->isValid());
    // The 10 ms marker spans five more 2 ms periods in which a second firing would show.
    ASSERT_TRUE(spinPast(0.01));
    EXPECT_EQ(fired, 1);
}

TEST(NSTimer, TargetSelectorStyleCarriesUserInfoAndReleasesTheTargetOnInvalidate) {
    auto target = std::make_shared<Target>();
    std::weak_ptr<Target> weakTarget = target;
    Value seenInfo;
    int fired = 0;
    // Arguments are interval, target, block, userInfo, then repeats, so this timer repeats every
    // millisecond until invalidated below.
    auto timer = NSTimer::scheduledTimerWithTimeInterval(
        0.001, target,
        [&](const std::shared_ptr<NSTimer>& t) {
            seenInfo = t->userInfo();
            ++fired;
        },
        Value::dict({{"duration", 1.5}}), true);
    // Dropping the test's own reference leaves the timer as the only owner of the target.
    target.reset();
    EXPECT_FALSE(weakTarget.expired());  // the timer keeps its target
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired >= 1; }, kTimeout));
    EXPECT_EQ(seenInfo.objectForKey("duration").doubleValue(), 1.5);
    timer->invalidate();
    // invalidate drops the timer's hold on the target, so the weak pointer expires here, while
    // userInfo is still kept.
    EXPECT_TRUE(weakTarget.expired());
    EXPECT_TRUE(timer->userInfo().isDictionary());
    // Timers travel as values too (a callback told "a timer or a number").
    Value boxed(timer);
    // Boxing in a Value and taking the object back out yields the same shared pointer.
    EXPECT_EQ(boxed.objectAs<NSTimer>(), timer);
    EXPECT_EQ(timer->className(), "NSTimer");
    EXPECT_TRUE(timer->isKindOfClass(&NSTimer::classObject()));
}

TEST(NSTimer, FireCallsTheBlockNowAndOnlyInvalidatesOneShotTimers) {
    struct Case {
        bool repeats;
        bool validAfter;
    };
    // A repeating timer stays valid after a manual fire; a one-shot one is invalidated by it.
    for (auto c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.repeats ? "repeating" : "one-shot");
        int fired = 0;
        // timerWithTimeInterval adds the timer to no loop, and 3600 s is far off, so only the
        // explicit fire calls run the block.
        auto timer = NSTimer::timerWithTimeInterval(3600, c.repeats, [&](auto&) { ++fired; });
        timer->fire();
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(timer->isValid(), c.validAfter);
        timer->invalidate();
        timer->fire();  // nothing once invalid
        EXPECT_EQ(fired, 1);
    }
}

TEST(NSTimer, SetFireDateMovesTheNextFiring) {
    int fired = 0;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(3600, true, [&](auto&) { ++fired; });
    // The tolerances, 1 s here and 0.5 s below, absorb the time between setting and reading the
    // date.
    EXPECT_NEAR(timer->fireDate().timeIntervalSinceNow(), 3600, 1);
    timer->setFireDate(NSDate::dateWithTimeIntervalSinceNow(0.005));
    EXPECT_NEAR(timer->fireDate().timeIntervalSinceNow(), 0.005, 0.5);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired == 1; }, kTimeout));
    // A repeating timer goes on with its interval from there.
    EXPECT_GT(timer->fireDate().timeIntervalSinceNow(), 3500);
    // A date in the past fires on the next turn.
    timer->setFireDate(NSDate::distantPast());
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired == 2; }, kTimeout));
    timer->invalidate();
}

// Intervals and dates beyond the clock's range (a wait meant as "never", the distant future)
// stay far away: converted as they were, they overflowed and fired at once.
TEST(NSTimer, IntervalsAndDatesBeyondTheClocksRangeStayFarAway) {
    // 1e12 s is about 31,700 years; with infinity and 1e300 it spans values inside and beyond the
    // clock's range.
    int fired = 0;
    std::vector<std::shared_ptr<NSTimer>> timers;
    for (double interval : {1e12, 1e300, std::numeric_limits<double>::infinity()})
        timers.push_back(NSTimer::scheduledTimerWithTimeInterval(interval, false, [&](auto&) { ++fired; }));
    auto moved = NSTimer::scheduledTimerWithTimeInterval(3600, true, [&](auto&) { ++fired; });
    moved->setFireDate(NSDate::distantFuture());
    timers.push_back(moved);
    ASSERT_TRUE(spinPast(0.01));
    EXPECT_EQ(fired, 0);
    for (const auto& timer : timers) {
        EXPECT_TRUE(timer->isValid());
        // Every fire date, the one moved to the distant future included, must stay more than 3e8
        // s, about 9.5 years, ahead.
        EXPECT_GT(timer->fireDate().timeIntervalSinceNow(), 3e8);
        // Invalidating removes the timers from the main loop before the stack counter their blocks
        // reference goes away.
        timer->invalidate();
    }
}

TEST(NSTimer, AddedTimersFireOnlyOnceAddedAndToleranceIsKept) {
    int fired = 0;
    auto timer = NSTimer::timerWithTimeInterval(0, false, [&](auto&) { ++fired; });  // 0 s: fires at once
    timer->setTolerance(0.25);
    EXPECT_DOUBLE_EQ(timer->tolerance(), 0.25);
    // A negative tolerance is stored as 0.
    timer->setTolerance(-1);
    EXPECT_DOUBLE_EQ(timer->tolerance(), 0);
    // A 0 s timer that was never added to a loop stays silent through the spin.
    ASSERT_TRUE(spinPast(0.005));
    EXPECT_EQ(fired, 0);
    NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired == 1; }, kTimeout));
}

TEST(NSTimer, TimersAddedFromAnotherThreadFireOnTheMainThread) {
    std::atomic<bool> added{false};
    bool fired = false, onMain = false;
    // The worker builds the timer and adds it to the main loop, then is joined; the block runs
    // later on the main thread, so fired and onMain need no atomics.
    std::thread([&] {
        auto timer = NSTimer::timerWithTimeInterval(0.001, false, [&](auto&) {
            onMain = NSThread::isMainThread();
            fired = true;
        });
        NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
        added = true;
    }).join();
    ASSERT_TRUE(added.load());
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired; }, kTimeout));
    EXPECT_TRUE(onMain);
}

}  // namespace
