// The work queue: per-sender order under concurrent senders, component routing, the
// work-queue test and named timers.

#include <analytics_common/ZVTimerManager.h>
#include <analytics_common/ZVWorkDispatch.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "AnalyticsTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

namespace {

// Records each delivered event's type and object in arrival order. onQueue starts true and the &&
// keeps it false once any delivery runs off the work queue, so one stray call is enough to fail
// the check.
class RecordingComponent : public NSObject, public ZVLogDataProtocol {
public:
    void workEvent(const std::shared_ptr<ZVDispatchEvent>& event) override {
        onQueue = onQueue && ZVWorkDispatch::isInWorkQueue();
        events.push_back({event->eEventType, event->object});
    }
    Value setupReportData(int64_t) override { return Value(); }
    void removeCacheData(const Value&) override {}
    std::vector<std::pair<int32_t, Value>> events;  // work queue only
    bool onQueue = true;
};

}  // namespace

// Each of eight threads sends 1250 events of type 300 carrying [thread, index]. Interleaving
// between threads is free, but each thread's indices must arrive as 0, 1, 2, and so on.
TEST(WorkDispatch, EventsFromEightThreadsKeepPerSenderOrder) {
    auto component = std::make_shared<RecordingComponent>();
    constexpr int kThreads = 8, kPerThread = 1250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, component] {
            for (int i = 0; i < kPerThread; ++i)
                ZVWorkDispatch::sendEvent(Value::array({t, i}), 300, component);
        });
    for (auto& th : threads) th.join();
    // Draining first ensures all 10000 deliveries have finished before events is read without a
    // lock.
    zvtest::drainWorkQueue();
    ASSERT_EQ(component->events.size(), size_t(kThreads * kPerThread));
    // next[t] is the index expected next from thread t. For example, after [3,0] and [3,1] have
    // been seen, next[3] is 2, so a following [3,3] fails.
    std::vector<int> next(kThreads, 0);
    for (const auto& [type, object] : component->events) {
        EXPECT_EQ(type, 300);
        const int t = object[0].intValue();
        ASSERT_EQ(object[1].intValue(), next[t]) << "thread " << t;
        ++next[t];
    }
    EXPECT_TRUE(component->onQueue);
    // Ten thousand sends with the same component must register it exactly once.
    auto components = ZVWorkDispatch::sharedInstance()->components();
    EXPECT_EQ(std::count(components.begin(), components.end(), component), 1);
}

TEST(WorkDispatch, TypesOutsideTheCommonRangeGoToTheComponentOrAreDropped) {
    auto component = std::make_shared<RecordingComponent>();
    // Clears the recorded log messages so the count on the last line sees only this test's sends.
    ZVCommonLogManager::take();
    ZVWorkDispatch::sendEvent(Value("ctx"), 0, component);
    ZVWorkDispatch::sendEvent(Value(), -3, component);
    // With no component, a type-0 event has nowhere to go and must not reach the recorder.
    ZVWorkDispatch::sendEvent(Value(), 0, nullptr);
    ZVWorkDispatch::sendEvent(Value(), 7, component);  // accepted and ignored
    ZVWorkDispatch::sendEvent(Value(), 1, component);  // a common job: not the component's
    zvtest::drainWorkQueue();
    // Only the type-0 and type--3 events reach the component, in send order and with their
    // objects.
    ASSERT_EQ(component->events.size(), 2u);
    EXPECT_EQ(component->events[0].first, 0);
    EXPECT_EQ(component->events[0].second, Value("ctx"));
    EXPECT_EQ(component->events[1].first, -3);
    // Exactly one of these sends logs the no-match error.
    EXPECT_EQ(ZVCommonLogManager::count("ERROR, no match event type:%d"), 1u);
}

TEST(WorkDispatch, CommonEventsReachTheInstalledHandler) {
    std::vector<int32_t> seen;
    ZVWorkDispatch::setCommonEventHandler([&seen](ZVWorkDispatch&, const ZVDispatchEvent& e, const auto&) {
        seen.push_back(e.eEventType);
    });
    // Types 1 through 7 are sent with no component, and only 1 through 6 must reach the common
    // handler.
    for (int32_t type : {1, 2, 3, 4, 5, 6, 7}) ZVWorkDispatch::sendEvent(Value(), type, nullptr);
    zvtest::drainWorkQueue();
    // The handler captures the local vector by reference, so it is cleared before seen goes out of
    // scope and a later common event cannot write into it.
    ZVWorkDispatch::setCommonEventHandler(nullptr);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// isInWorkQueue reports false on the test thread and on an unrelated serial queue, and true only
// on the work queue itself.
TEST(WorkDispatch, IsInWorkQueueOnlyThere) {
    EXPECT_FALSE(ZVWorkDispatch::isInWorkQueue());
    bool inside = false;
    dispatch_sync(ZVWorkDispatch::getWorkQueue(), [&] { inside = ZVWorkDispatch::isInWorkQueue(); });
    EXPECT_TRUE(inside);
    bool other = true;
    auto q = dispatch_queue_create("other", DISPATCH_QUEUE_SERIAL);
    dispatch_sync(q, [&] { other = ZVWorkDispatch::isInWorkQueue(); });
    EXPECT_FALSE(other);
}

TEST(TimerManager, OneShotRepeatingRearmedAndCancelled) {
    auto timers = ZVTimerManager::sharedInstance();
    auto queue = dispatch_queue_create("timers", DISPATCH_QUEUE_SERIAL);
    std::mutex m;
    std::condition_variable cv;
    int once = 0, repeating = 0, replaced = 0;
    // Returns an action that increments the given counter under m and wakes the waiter. The
    // counter is captured by reference, so each timer bumps its own variable.
    auto bump = [&](int& n) {
        return [&m, &cv, &n] {
            std::lock_guard lock(m);
            ++n;
            cv.notify_all();
        };
    };
    timers->scheduledDispatchTimerWithName("once", 0.001, queue, false, bump(once));
    timers->scheduledDispatchTimerWithName("tick", 0.001, queue, true, bump(repeating));
    {
        std::unique_lock lock(m);
        // Waits up to 30 seconds for the one-shot to fire once and the repeating timer at least
        // three times.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return once == 1 && repeating >= 3; }));
    }
    // An empty dispatch_sync on the timer queue returns only after every block already queued
    // there has run.
    dispatch_sync(queue, [] {});
    // A one-shot timer is forgotten after it fires, while a repeating one stays registered.
    EXPECT_FALSE(timers->existTimer("once"));
    EXPECT_TRUE(timers->existTimer("tick"));
    // Re-arming the name installs the new action.
    timers->scheduledDispatchTimerWithName("tick", 0.001, queue, true, bump(replaced));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return replaced >= 2; }));
    }
    timers->cancelTimerWithName("tick");
    // Flushes any fire queued before the cancel, so the snapshot taken next includes it.
    dispatch_sync(queue, [] {});
    int after;
    {
        std::lock_guard lock(m);
        after = repeating + replaced;
    }
    // A second flush gives a fire queued after the cancel a chance to run. The final check
    // requires the counts to stay equal to the snapshot.
    dispatch_sync(queue, [] {});
    EXPECT_FALSE(timers->existTimer("tick"));
    timers->cancelTimerWithName("never");
    timers->scheduledDispatchTimerWithName("", 1, queue, true, [] {});
    // A timer with a null action is not registered at all.
    timers->scheduledDispatchTimerWithName("noop", 1, queue, true, nullptr);
    EXPECT_FALSE(timers->existTimer("noop"));
    std::lock_guard lock(m);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeating + replaced, after);
}

// An interval beyond what 64 bits of nanoseconds count is far away, not due at once.
TEST(TimerManager, AnIntervalBeyondTheClocksRangeIsNotDueAtOnce) {
    auto timers = ZVTimerManager::sharedInstance();
    auto queue = dispatch_queue_create("timers", DISPATCH_QUEUE_SERIAL);
    std::mutex m;
    std::condition_variable cv;
    int far = 0, near = 0;
    // 1e300 seconds is passed as the interval of a one-shot that must never fire during the test.
    timers->scheduledDispatchTimerWithName("far", 1e300, queue, false, [&] {
        std::lock_guard lock(m);
        ++far;
    });
    // The fast repeating timer proves that time has passed and the queue is live while the far
    // timer stays silent.
    timers->scheduledDispatchTimerWithName("near", 0.001, queue, true, [&] {
        std::lock_guard lock(m);
        ++near;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return near >= 3; }));
    }
    timers->cancelTimerWithName("near");
    timers->cancelTimerWithName("far");
    // Flushes the queue so any fire of "far" that had been queued would be counted before the
    // check.
    dispatch_sync(queue, [] {});
    std::lock_guard lock(m);
    EXPECT_EQ(far, 0);
}

TEST(ModuleManager, AbsentModulesAreNotLoaded) {
    // An empty name, an unavailable module and an unknown name all fail to load.
    EXPECT_FALSE(ZVModuleManager::loadModuleClass(""));
    EXPECT_FALSE(ZVModuleManager::loadModuleClass("DevFingerPrint"));
    EXPECT_FALSE(ZVModuleManager::loadModuleClass("NoSuchModule"));
}
