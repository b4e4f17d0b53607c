// The RealTime report policy's timer at its shortest interval (3 s): the waiting request is
// answered when it fires, with the delegate's condition, on the work queue.

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "AnalyticsTestSupport.h"
#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVComReportPolicyManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVThriftCodec.h>
#include <analytics_common/ZVTimerManager.h>
#include <analytics_common/ZVWorkDispatch.h>

namespace {

class VetoingDelegate : public NSObject {
    NS_CLASS(VetoingDelegate, NSObject)
};

}  // namespace

// The delegate answers false only when its second argument, the context, is 7. So context 1 gives
// true and context 7 gives false, as the cases table expects.
NS_CLASS_LOAD(VetoingDelegate) {
    cls.addInstanceOperation("additionalConditionFromDelegateWithReportPolicyType:withContext:",
                             [](NSObject&, const Value::Array& args) { return Value(args.at(1).integerValue() != 7); });
}

TEST(RealTimePolicy, TimerAnswersTheWaitingRequest) {
    // With report_interval 3 the manager's real-time interval is 3 s, which the next line checks.
    // The timer therefore fires well within the 60 s wait below.
    zvtest::storeImprint({{"report_interval", "3"}});

    const auto m = ZVComReportPolicyManager::sharedInstance();
    ASSERT_EQ(m->calculateRealTimeSendInterval(), 3);
    m->setDelegate(std::make_shared<VetoingDelegate>());
    // The handler expects type 11 for every request. The policy is set back to 1 at the end, so
    // later tests don't inherit it.
    m->forceChangeReportPolicy(11);

    struct Case {
        int64_t context;
        bool expected;
    } cases[] = {{1, true}, {7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context);
        std::mutex mutex;
        std::condition_variable cv;
        // answer starts as the opposite of the expected value, so a handler that never ran or
        // never set it fails the check.
        bool called = false, answer = !c.expected, onWorkQueue = false;
        // The handler runs later on another thread. It writes every shared flag and notifies under
        // the mutex, so the waiting test reads them consistently.
        m->startCommitJobWithHandler(
            [&](bool ok, uint64_t type, const Value&, const Value&) {
                std::lock_guard lock(mutex);
                EXPECT_EQ(type, 11u);
                called = true;
                answer = ok;
                onWorkQueue = ZVWorkDispatch::isInWorkQueue();
                cv.notify_all();
            },
            Value(c.context));
        std::unique_lock lock(mutex);
        // The predicate covers a notify that came before the wait began and any spurious wakeup.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return called; }));
        EXPECT_EQ(answer, c.expected);
        EXPECT_TRUE(onWorkQueue);
        // The lock is released before draining, so queued work that takes this mutex can run
        // instead of blocking the drain.
        lock.unlock();
        zvtest::drainWorkQueue();
        // Once the request is answered and the queue has drained, the real-time timer must be
        // gone.
        EXPECT_FALSE(ZVTimerManager::sharedInstance()->existTimer(ZVComReportPolicyForRealTime::kTimerName));
    }
    m->forceChangeReportPolicy(1);
    m->setDelegate(nullptr);
}
