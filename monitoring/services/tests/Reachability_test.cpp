// The uploader's reachability manager: status from the platform's flags, nothing known before
// the first report, and every report (block, notification, observers of the derived keys) on
// the main queue under the kit's own names.

#include <gtest/gtest.h>

#include <monitoring_services/ZUDReachabilityManager.h>
#include <networking/NKNetworkingNotifications.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/KeyValueObserving.h>
#include <platform_runtime/NSException.h>

namespace {

// Counts changes of the three derived keys, and whether any came off the main thread.
class DerivedKeysObserver : public NSObject {
public:
    // Counts notifications per key path; offMain stays true once any notification arrives off the
    // main thread.
    std::map<std::string, int> changes;
    bool offMain = false;
    void observeValueForKeyPath(const std::string& keyPath, NSObject*, const Value&, void*) override {
        ++changes[keyPath];
        offMain = offMain || !NSThread::isMainThread();
    }
};

TEST(ZUDReachabilityManager, FlagsGiveTheStatus) {
    struct Case {
        const char* title;
        SCNetworkReachabilityFlags flags;
        int64_t status;
    };
    // The expected statuses: 0 is not reachable, 1 is the mobile status (shown later as "Reachable
    // via WWAN") and 2 is plain reachable.
    const SCNetworkReachabilityFlags reachable = kSCNetworkReachabilityFlagsReachable;
    const SCNetworkReachabilityFlags required = kSCNetworkReachabilityFlagsConnectionRequired;
    // A required connection alone gives 0, but one made on traffic or on demand counts as
    // reachable again unless the user must act; the mobile flag without the reachable flag gives
    // 0.
    const Case cases[] = {
        {"nothing", 0, 0},
        {"reachable", reachable, 2},
        {"reachable over the mobile network", reachable | kSCNetworkReachabilityFlagsIsWWAN, 1},
        {"a connection is needed", reachable | required, 0},
        {"made on traffic", reachable | required | kSCNetworkReachabilityFlagsConnectionOnTraffic, 2},
        {"made on demand, mobile", reachable | required | kSCNetworkReachabilityFlagsConnectionOnDemand |
                                       kSCNetworkReachabilityFlagsIsWWAN,
         1},
        {"on demand but the user must act", reachable | required | kSCNetworkReachabilityFlagsConnectionOnDemand |
                                                kSCNetworkReachabilityFlagsInterventionRequired,
         0},
        {"mobile flag alone", kSCNetworkReachabilityFlagsIsWWAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new manager for each case, and the observer is filtered to that manager, so a case
        // sees only reports about its own flags.
        auto manager = ZUDReachabilityManager::manager();
        std::vector<int64_t> statuses;
        auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
            ZUDReachabilityDidChangeNotification, Value(manager), nullptr, [&](const NSNotification& n) {
                statuses.push_back(n.userInfo().objectForKey(Value(ZUDReachabilityNotificationStatusItem)).integerValue());
            });
        // The flags are set before monitoring starts, so the first report already carries them.
        SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(), c.flags);
        manager->startMonitoring();
        // Reports arrive on the main queue, so the main run loop must spin for them; front() is
        // the first report after start.
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return !statuses.empty(); }, 10));
        EXPECT_EQ(statuses.front(), c.status);
        EXPECT_EQ(manager->networkReachabilityStatus(), c.status);
        // Stopping and removing the observer ends each case before statuses, which the block
        // captures by reference, goes out of scope.
        manager->stopMonitoring();
        NSNotificationCenter::defaultCenter()->removeObserver(token);
    }
}

TEST(ZUDReachabilityManager, ReportsReachEveryListenerOnTheMainQueue) {
    auto manager = ZUDReachabilityManager::manager();
    // Before the first report the status is -1, every derived key is false and the text is
    // "Unknown".
    EXPECT_EQ(manager->networkReachabilityStatus(), -1);
    EXPECT_FALSE(manager->isReachable());
    EXPECT_FALSE(manager->isReachableViaWWAN());
    EXPECT_FALSE(manager->isReachableViaWiFi());
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Unknown");

    auto observer = std::make_shared<DerivedKeysObserver>();
    // The three derived keys are observed so the test can check they change together with the
    // status.
    for (const char* key : {"reachable", "reachableViaWWAN", "reachableViaWiFi"})
        manager->addObserver(*observer, key, NSKeyValueObservingOptionNew);
    std::vector<int64_t> blockStatuses;
    bool blockOffMain = false;
    manager->setReachabilityStatusChangeBlock([&](int64_t status) {
        blockStatuses.push_back(status);
        blockOffMain = blockOffMain || !NSThread::isMainThread();
    });
    std::vector<Value> objects;
    bool notificationOffMain = false;
    // An empty object filter receives posts from any sender; the test then checks that the object
    // posted is this manager.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        ZUDReachabilityDidChangeNotification, Value(), nullptr, [&](const NSNotification& n) {
            objects.push_back(n.object());
            notificationOffMain = notificationOffMain || !NSThread::isMainThread();
        });
    // The networking layer's own name is not posted for the kit's manager.
    int networkingPosts = 0;
    auto networkingToken = NSNotificationCenter::defaultCenter()->addObserverForName(
        NKNetworkingReachabilityDidChangeNotification, Value(manager), nullptr,
        [&](const NSNotification&) { ++networkingPosts; });

    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(),
                                          kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN);
    manager->startMonitoring();
    // The block and the notification are separate deliveries, so the test waits for both before
    // checking either.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !blockStatuses.empty() && !objects.empty(); }, 10));
    EXPECT_EQ(blockStatuses.front(), 1);
    EXPECT_TRUE(manager->isReachableViaWWAN());
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Reachable via WWAN");
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.front().objectAs<ZUDReachabilityManager>(), manager);
    // At least one change per key, since one status change may notify a key more than once.
    for (const char* key : {"reachable", "reachableViaWWAN", "reachableViaWiFi"}) EXPECT_GE(observer->changes[key], 1) << key;
    EXPECT_FALSE(observer->offMain);
    EXPECT_FALSE(blockOffMain);
    EXPECT_FALSE(notificationOffMain);
    EXPECT_EQ(networkingPosts, 0);

    manager->stopMonitoring();
    // Observers are removed before the test ends, while the observer object still exists.
    for (const char* key : {"reachable", "reachableViaWWAN", "reachableViaWiFi"}) manager->removeObserver(*observer, key);
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    NSNotificationCenter::defaultCenter()->removeObserver(networkingToken);
}

TEST(ZUDReachabilityManager, OwnClassSharedInstanceAndNoManagerWithoutReference) {
    auto shared = ZUDReachabilityManager::sharedManager();
    EXPECT_EQ(shared, ZUDReachabilityManager::sharedManager());
    EXPECT_EQ(shared->className(), "ZUDReachabilityManager");
    EXPECT_TRUE(shared->networkReachability());
    // A manager cannot be constructed without a reachability reference: the default constructor
    // throws NSException.
    EXPECT_THROW(ZUDReachabilityManager(), NSException);
}

}  // namespace
