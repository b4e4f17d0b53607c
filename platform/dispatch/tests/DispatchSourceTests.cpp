/*
 * Tests timer dispatch sources: repeating and one-shot firing, silence until resume, coalescing
 * while suspended, re-arming, cancellation and its cancel handler, extra resumes, and intervals
 * beyond the clock's range. TimerFixture gives each test a serial queue and a timer on it whose
 * handlers count into atomics. Tests drive the timer through set_timer, resume, suspend and
 * cancel, then use passTimeOnQueue to let time pass on the timer's own queue before checking
 * counts. TearDown clears the cancel handler, cancels and drains the queue so that no handler
 * outlives the fixture.
 */
#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/RunLoopSpin.h>
#include "DispatchTestTimes.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// One millisecond in nanoseconds, the unit used below for intervals and leeway.
constexpr uint64_t kMs = NSEC_PER_MSEC;

// A timer source on its own serial queue, counting handler runs.
struct TimerFixture : ::testing::Test {
    dispatch_queue_t queue = dispatch_queue_create("test.timer", DISPATCH_QUEUE_SERIAL);
    // A new source starts suspended, so each test resumes it when it wants events.
    dispatch_source_t timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
    std::atomic<int> fired{0};
    std::atomic<int> cancelHandlerRuns{0};
    // Stays -1 until the cancel handler records fired at that moment.
    std::atomic<int> firedAtCancel{-1};

    void SetUp() override {
        dispatch_source_set_event_handler(timer, [this] { ++fired; });
        dispatch_source_set_cancel_handler(timer, [this] {
            firedAtCancel = fired.load();
            ++cancelHandlerRuns;
        });
    }
    void TearDown() override {
        // No handler may touch the fixture once it is gone.
        dispatch_source_set_cancel_handler(timer, nullptr);
        dispatch_source_cancel(timer);
        // The empty sync waits for every handler already queued on the serial queue before the
        // fixture goes away.
        dispatch_sync(queue, [] {});
    }
    // Runs a marker through the timer's queue after `ms`; true once it ran.
    bool passTimeOnQueue(int ms) {
        // The marker runs on the timer's own serial queue, so any handler queued ahead of it has
        // finished once this returns true.
        std::atomic<bool> done{false};
        dispatch_after(inMs(ms), queue, [&] { done = true; });
        return spinMainRunLoopUntil([&] { return done.load(); }, kTimeout);
    }
};

TEST_F(TimerFixture, RepeatsUntilCancelledThenRunsTheCancelHandlerOnceAfterTheLastEvent) {
    // Starts now and repeats every 5 ms with 1 ms leeway.
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 5 * kMs, 1 * kMs);
    dispatch_resume(timer);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired.load() >= 3; }, kTimeout));
    // testcancel returns 0 before cancel and nonzero after it.
    EXPECT_EQ(dispatch_source_testcancel(timer), 0);
    dispatch_source_cancel(timer);
    EXPECT_NE(dispatch_source_testcancel(timer), 0);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return cancelHandlerRuns.load() == 1; }, kTimeout));
    int atCancel = firedAtCancel.load();
    // 30 ms is six intervals, and no event may follow the cancel handler.
    ASSERT_TRUE(passTimeOnQueue(30));
    EXPECT_EQ(fired.load(), atCancel);
    EXPECT_EQ(cancelHandlerRuns.load(), 1);
    dispatch_source_cancel(timer);  // a second cancel changes nothing
    ASSERT_TRUE(passTimeOnQueue(0));
    EXPECT_EQ(cancelHandlerRuns.load(), 1);
}

TEST_F(TimerFixture, AOneShotTimerFiresOnceAndNotBeforeItsStart) {
    auto start = inMs(20);
    std::atomic<bool> early{false};
    dispatch_source_set_event_handler(timer, [&] {
        if (dispatch_time(DISPATCH_TIME_NOW, 0) < start) early = true;
        ++fired;
    });
    // An interval of FOREVER makes the timer one-shot.
    dispatch_source_set_timer(timer, start, DISPATCH_TIME_FOREVER, 0);
    dispatch_resume(timer);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired.load() == 1; }, kTimeout));
    // 30 ms more must bring no second firing.
    ASSERT_TRUE(passTimeOnQueue(30));
    EXPECT_EQ(fired.load(), 1);
    EXPECT_FALSE(early.load());
}

TEST_F(TimerFixture, ASourceDoesNothingUntilResumed) {
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 2 * kMs, 0);
    // Ten 2 ms intervals pass while the source is still suspended from creation.
    ASSERT_TRUE(passTimeOnQueue(20));
    EXPECT_EQ(fired.load(), 0);
    dispatch_resume(timer);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired.load() >= 1; }, kTimeout));
}

TEST_F(TimerFixture, FiringsWhileSuspendedCoalesceIntoOneRunOnResume) {
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 2 * kMs, 0);
    dispatch_resume(timer);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired.load() >= 1; }, kTimeout));
    dispatch_suspend(timer);
    dispatch_sync(queue, [] {});  // a run already queued has finished
    int before = fired.load();
    ASSERT_TRUE(passTimeOnQueue(20));  // several intervals pass
    EXPECT_EQ(fired.load(), before);
    // Re-arm far away so that only the coalesced firing can run on resume.
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 3600 * NSEC_PER_SEC, 0);
    dispatch_resume(timer);
    // Exactly one run on resume, however many intervals passed while suspended.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired.load() == before + 1; }, kTimeout));
    ASSERT_TRUE(passTimeOnQueue(10));
    EXPECT_EQ(fired.load(), before + 1);
}

TEST_F(TimerFixture, ReArmingReplacesTheSchedule) {
    dispatch_source_set_timer(timer, DISPATCH_TIME_FOREVER, DISPATCH_TIME_FOREVER, 0);  // disarmed
    dispatch_resume(timer);
    ASSERT_TRUE(passTimeOnQueue(10));
    EXPECT_EQ(fired.load(), 0);
    dispatch_source_set_timer(timer, inMs(3600 * 1000), DISPATCH_TIME_FOREVER, 0);
    dispatch_source_set_timer(timer, inMs(5), 5 * kMs, 0);  // replaces the far one
    // Two firings of the 5 ms schedule show that the far start was replaced rather than kept.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired.load() >= 2; }, kTimeout));
    dispatch_source_set_timer(timer, DISPATCH_TIME_FOREVER, 0, 0);  // disarm again
    // Drains any run queued before the disarm, so stopped is final.
    dispatch_sync(queue, [] {});
    int stopped = fired.load();
    ASSERT_TRUE(passTimeOnQueue(25));
    EXPECT_EQ(fired.load(), stopped);
}

TEST_F(TimerFixture, CancellingASuspendedSourceRunsTheCancelHandlerOnResume) {
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 2 * kMs, 0);
    dispatch_source_cancel(timer);  // still suspended since creation
    ASSERT_TRUE(passTimeOnQueue(5));
    EXPECT_EQ(cancelHandlerRuns.load(), 0);
    dispatch_resume(timer);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return cancelHandlerRuns.load() == 1; }, kTimeout));
    // The armed timer never fired, because cancel came before resume.
    EXPECT_EQ(fired.load(), 0);
}

TEST_F(TimerFixture, AnExtraResumeIsIgnored) {
    dispatch_resume(timer);
    dispatch_resume(timer);  // one too many
    dispatch_suspend(timer);  // so this one suspends again
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 2 * kMs, 0);
    ASSERT_TRUE(passTimeOnQueue(15));
    // The net state is suspended, so the armed timer fires nothing.
    EXPECT_EQ(fired.load(), 0);
}

// An interval so long that the next firing lies beyond the clock's range: the timer fires once
// and then stays quiet (added up, the next firing wrapped round and the timer fired without pause).
TEST_F(TimerFixture, AnIntervalBeyondTheClocksRangeFiresOnce) {
    dispatch_resume(timer);
    int expected = 0;
    // Each round re-arms the running timer to fire now, with an interval of FOREVER - 1, just over
    // half of FOREVER, or INT64_MAX.
    for (uint64_t interval : {DISPATCH_TIME_FOREVER - 1, DISPATCH_TIME_FOREVER / 2 + 1, uint64_t(INT64_MAX)}) {
        SCOPED_TRACE(interval);
        dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, interval, 0);
        ++expected;
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired.load() >= expected; }, kTimeout));
        ASSERT_TRUE(passTimeOnQueue(20));
        EXPECT_EQ(fired.load(), expected);
        // Takes the actual count as the base for the next round.
        expected = fired.load();
    }
}

TEST(DispatchSource, TimerHandlersRunOnTheMainQueueWhileTheLoopSpins) {
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    int fired = 0;
    std::string label;
    dispatch_source_set_event_handler(timer, [&] {
        ++fired;
        label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
    });
    // Every 2 ms with 10 ms leeway, on the main queue.
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 2 * kMs, 10 * kMs);
    dispatch_resume(timer);
    // fired is a plain int because the test expects the handlers on the main queue, drained while
    // this thread spins.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired >= 2; }, kTimeout));
    EXPECT_EQ(label, dispatch_queue_get_label(dispatch_get_main_queue()));
    dispatch_source_cancel(timer);
}

TEST(DispatchSource, OnlyTimersAreMade) {
    // A null type yields no source.
    EXPECT_EQ(dispatch_source_create(nullptr, 0, 0, nullptr), nullptr);
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, nullptr);  // default global queue
    ASSERT_NE(timer, nullptr);
    std::atomic<bool> fired{false};
    dispatch_source_set_event_handler(timer, [&] { fired = true; });
    // Fires once, at start.
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, DISPATCH_TIME_FOREVER, 0);
    dispatch_resume(timer);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return fired.load(); }, kTimeout));
}

}  // namespace
