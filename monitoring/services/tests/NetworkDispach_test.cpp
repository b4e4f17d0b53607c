// The network event dispatcher: which events pass, the two switches, events sent before a
// delegate exists, and the order of delivery when several threads send.

#include <gtest/gtest.h>

#include <monitoring_services/ZUDNetworkDispachManager.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class RecordingDelegate : public ZUDNetwrokEventProtocol {
public:
    // Called from the dispatcher's queue while the test thread reads through taken(), so every
    // change to events happens under m; cv is signalled for each event, though these tests wait by
    // draining the queue instead.
    void handleNetworkEvent(int64_t type, const Value::Array& data) override {
        std::lock_guard lock(m);
        events.emplace_back(type, data);
        cv.notify_all();
    }
    // Returns a copy taken under the lock, so the test can inspect the events without holding m.
    std::vector<std::pair<int64_t, Value::Array>> taken() {
        std::lock_guard lock(m);
        return events;
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int64_t, Value::Array>> events;
};

// Waits until the dispatcher's queue ran everything sent before this call.
void drainDispatcher() { dispatch_sync(ZUDNetworkDispachManager::zudNetworkDispachQueue(), [] {}); }

class NetworkDispachTest : public ::testing::Test {
protected:
    // Both switches are process-wide state, so every test starts with them open and a fresh
    // delegate installed; in that state events of types 1 to 9 reach the delegate.
    void SetUp() override {
        ZUDNetworkDispachManager::enableSendEvent(true);
        ZUDNetworkDispachManager::enableNetworkConfig(true);
        delegate = std::make_shared<RecordingDelegate>();
        ZUDNetworkDispachManager::setDelegate(delegate);
    }
    void TearDown() override {
        // Draining first lets events the test queued reach the delegate before it is cleared;
        // reopening the switches keeps one test's closed switch from reaching the next.
        drainDispatcher();
        ZUDNetworkDispachManager::setDelegate(nullptr);
        ZUDNetworkDispachManager::enableSendEvent(true);
        ZUDNetworkDispachManager::enableNetworkConfig(true);
    }
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(NetworkDispachTest, OnlyTypesOneToNineWithBothSwitchesOpenReachTheDelegate) {
    struct Case {
        const char* what;
        int64_t type;
        bool send, sampling, delivered;
    };
    // Types 0, 10 and -1 bound the accepted range 1 to 9 from both sides; the closed-switch cases
    // use type 3, inside the range, so only the switches decide.
    const Case cases[] = {
        {"type 0", 0, true, true, false},
        {"type 10", 10, true, true, false},
        {"type -1", -1, true, true, false},
        {"type 1", 1, true, true, true},
        {"type 9", 9, true, true, true},
        {"send switch closed", 3, false, true, false},
        {"sampling switch closed", 3, true, false, false},
        {"both closed", 3, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate->events.clear();
        ZUDNetworkDispachManager::enableSendEvent(c.send);
        ZUDNetworkDispachManager::enableNetworkConfig(c.sampling);
        EXPECT_EQ(ZUDNetworkDispachManager::isEnableSendEvent(), c.send);
        EXPECT_EQ(ZUDNetworkDispachManager::isNetworkConfig(), c.sampling);
        ZUDNetworkDispachManager::sendEvent(c.type, {Value("key")});
        // sendEvent only queues the event; without the drain a delivered event might not be
        // recorded yet, and the cases expecting nothing would pass for the wrong reason.
        drainDispatcher();
        auto events = delegate->taken();
        ASSERT_EQ(events.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(events[0].first, c.type);
            ASSERT_EQ(events[0].second.size(), 1u);
            EXPECT_EQ(events[0].second[0], Value("key"));
        }
    }
}

TEST_F(NetworkDispachTest, AnEventQueuedBeforeASwitchClosesIsStillDelivered) {
    // Hold the queue so that the event waits there while the switch closes.
    std::mutex m;
    // The test thread holds m, and the first block on the dispatcher's serial queue waits for m,
    // so every event sent afterwards waits behind it.
    std::unique_lock hold(m);
    dispatch_async(ZUDNetworkDispachManager::zudNetworkDispachQueue(), [&m] { std::lock_guard wait(m); });
    ZUDNetworkDispachManager::sendEvent(1, {Value("queued")});
    ZUDNetworkDispachManager::enableSendEvent(false);
    ZUDNetworkDispachManager::sendEvent(1, {Value("dropped")});
    // Only "queued" arrives, so the send switch is read when an event is sent, not when it is
    // delivered; unlocking before the sends would let "queued" through early and prove nothing.
    hold.unlock();
    drainDispatcher();
    auto events = delegate->taken();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second[0], Value("queued"));
}

TEST_F(NetworkDispachTest, EventsSentBeforeADelegateExistsAreDropped) {
    ZUDNetworkDispachManager::setDelegate(nullptr);
    // No delegate is set yet, so "early" is dispatched with nowhere to go, and setting a delegate
    // later does not replay it.
    ZUDNetworkDispachManager::sendEvent(1, {Value("early")});
    drainDispatcher();
    ZUDNetworkDispachManager::setDelegate(delegate);
    ZUDNetworkDispachManager::sendEvent(1, {Value("late")});
    drainDispatcher();
    auto events = delegate->taken();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second[0], Value("late"));

    // The delegate is held weakly: once its owner lets it go, events are dropped.
    std::weak_ptr<RecordingDelegate> weak = delegate;
    delegate.reset();
    // The dispatcher keeps no strong reference, so resetting the test's pointer frees the
    // delegate; the following send runs with no delegate, and the test only needs it to finish.
    EXPECT_TRUE(weak.expired());
    ZUDNetworkDispachManager::sendEvent(1, {Value("after")});
    drainDispatcher();
}

TEST_F(NetworkDispachTest, DeliveryKeepsTheOrderOfSendingOnEveryThread) {
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([t] {
            // Thread t sends types 1 + t, which gives 1 to 4, all inside the accepted range, with
            // payloads 0 to 499 in order.
            for (int i = 0; i < kEach; ++i) ZUDNetworkDispachManager::sendEvent(1 + t, {Value(int64_t{i})});
        });
    for (auto& s : senders) s.join();
    drainDispatcher();
    auto events = delegate->taken();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEach));
    // Indexed by type, so it has kThreads + 1 slots and slot 0 is unused; for example, the first
    // type-3 event must carry 0, after which next[3] becomes 1, so within one type the payloads
    // must rise with no gap.
    std::vector<int64_t> next(kThreads + 1, 0);
    for (const auto& [type, data] : events) {
        ASSERT_EQ(data[0].integerValue(), next[type]) << "thread " << type;
        ++next[type];
    }
}

}  // namespace
