// The kit's reachability manager: its own class and shared instance, the shared status
// logic, and reports on the main thread.

#include <gtest/gtest.h>

#include <networking/NKNetworkReachabilityManager.h>
#include <networking/NKNetworkingNotifications.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/NSException.h>
#include <sdk_http/ZPKNKNetworkReachabilityManager.h>

namespace {

// The kit has its own singleton: the same object on every call, distinct from the app stack's
// shared manager, and not of that class.
TEST(ZPKNKNetworkReachabilityManager, OwnClassAndSharedInstance) {
    auto shared = ZPKNKNetworkReachabilityManager::sharedManager();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared, ZPKNKNetworkReachabilityManager::sharedManager());
    // The two shared managers have unrelated static types, so both are compared as NSObject
    // pointers.
    EXPECT_NE(static_cast<NSObject*>(shared.get()),
              static_cast<NSObject*>(NKNetworkReachabilityManager::sharedManager().get()));
    EXPECT_EQ(shared->className(), "ZPKNKNetworkReachabilityManager");
    EXPECT_FALSE(shared->isKindOfClass(&NKNetworkReachabilityManager::classObject()));
    EXPECT_TRUE(shared->networkReachability());
    // Creating the manager without arguments throws NSException; instances come from
    // sharedManager() or manager().
    EXPECT_THROW(ZPKNKNetworkReachabilityManager(), NSException);
}

TEST(ZPKNKNetworkReachabilityManager, StartedManagerReportsOnTheMainThread) {
    // A fresh manager reports status -1 and is not reachable until monitoring has delivered a
    // first status.
    auto manager = ZPKNKNetworkReachabilityManager::manager();
    EXPECT_EQ(manager->networkReachabilityStatus(), -1);
    EXPECT_FALSE(manager->isReachable());
    // Reachable and connection-required, with the connection coming up on traffic and no
    // intervention flag, counts as reachable; with no IsWWAN flag the result is WiFi.
    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(),
                                          kSCNetworkReachabilityFlagsReachable |
                                              kSCNetworkReachabilityFlagsConnectionRequired |
                                              kSCNetworkReachabilityFlagsConnectionOnTraffic);
    std::vector<int64_t> statuses;
    bool offMain = false;
    // Only notifications whose object is this manager are counted; each one records its status and
    // whether it ran off the main thread.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NKNetworkingReachabilityDidChangeNotification, Value(manager), nullptr, [&](const NSNotification& n) {
            offMain = offMain || !NSThread::isMainThread();
            statuses.push_back(
                n.userInfo().objectForKey(Value(NKNetworkingReachabilityNotificationStatusItem)).integerValue());
        });
    manager->startMonitoring();
    // Reports are posted on the main queue, so the main run loop has to be spun for them to
    // arrive, for at most 10.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !statuses.empty(); }, 10));
    EXPECT_EQ(statuses.front(), NKNetworkReachabilityStatusReachableViaWiFi);
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Reachable via WiFi");
    // Same flags, but with intervention required in place of on-traffic: this should now give
    // status 0, not reachable.
    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(),
                                          kSCNetworkReachabilityFlagsReachable |
                                              kSCNetworkReachabilityFlagsConnectionRequired |
                                              kSCNetworkReachabilityFlagsInterventionRequired);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return statuses.back() == 0; }, 10));
    EXPECT_FALSE(manager->isReachable());
    // No callback, for either status, ran off the main thread.
    EXPECT_FALSE(offMain);
    manager->stopMonitoring();
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

// Observes with no object filter, so reports from a manager that is already gone can still be
// seen.
TEST(ZPKNKNetworkReachabilityManager, ReportStillOnItsWayWhenTheManagerGoesHasNoObject) {
    // The first report is read in the background and posted on the main queue; the manager
    // is released before the main queue runs it, so the report must not keep it alive nor
    // name a dead object.
    std::vector<std::pair<bool, int64_t>> reports;  // (has object, status)
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NKNetworkingReachabilityDidChangeNotification, Value(), nullptr, [&](const NSNotification& n) {
            reports.emplace_back(
                !n.object().isNull(),
                n.userInfo().objectForKey(Value(NKNetworkingReachabilityNotificationStatusItem)).integerValue());
        });
    // Only a weak reference is kept, so the manager dies when the block ends, while monitoring is
    // still running.
    std::weak_ptr<ZPKNKNetworkReachabilityManager> weak;
    {
        auto manager = ZPKNKNetworkReachabilityManager::manager();
        weak = manager;
        SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(), kSCNetworkReachabilityFlagsReachable |
                                                                                  kSCNetworkReachabilityFlagsIsWWAN);
        manager->startMonitoring();
    }
    // Already expired right after the block, so neither monitoring nor the pending report holds a
    // strong reference to the manager.
    EXPECT_TRUE(weak.expired());
    auto wwan = [&] {
        for (const auto& r : reports)
            if (r.second == NKNetworkReachabilityStatusReachableViaWWAN) return true;
        return false;
    };
    // Waits for the WWAN status that the reachable-plus-IsWWAN flags produce.
    ASSERT_TRUE(spinMainRunLoopUntil(wwan, 10));
    for (const auto& r : reports) {
        // Each WWAN report arrived after its manager was gone, so its object must be null.
        if (r.second == NKNetworkReachabilityStatusReachableViaWWAN) EXPECT_FALSE(r.first);
    }
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

}  // namespace
