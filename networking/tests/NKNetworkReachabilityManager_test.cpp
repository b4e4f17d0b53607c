/*
 * Covers the reachability side of the networking layer. Raw reachability flags are turned into a
 * status of -1, 0, 1 or 2, and each status has a text. A manager starts as unknown, and its
 * "reachable" key follows its status. While monitoring runs, each flag change, driven here through
 * SCNetworkReachabilitySetFlagsOverride, reaches both the change block and a notification posted
 * on the main thread, with the manager as object and the status in userInfo. The tests also cover
 * replacing the callback from another thread, a report that outlives its manager, and managers
 * that have no reachability reference.
 */
#include <networking/NKNetworkReachabilityManager.h>
#include <networking/NKNetworkingNotifications.h>

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <netinet/in.h>
#include <sys/un.h>

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/NSException.h>

#include "NKSessionTestSupport.h"

namespace {

// Each row pairs a raw flag word with the status expected for it. The statuses 0, 1 and 2 are the
// ones named in the Texts test below.
TEST(NKNetworkReachabilityStatus, FromFlags) {
    struct Case {
        SCNetworkReachabilityFlags flags;
        int64_t status;
    } cases[] = {
        {0x0, 0},      {0x2, 2},  {0x40002, 1}, {0x6, 0},       {0xE, 2},  {0x2E, 2},
        {0x1E, 0},     {0x4000E, 1}, {0x40000, 0}, {0x26, 2},   {0x36, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NKNetworkReachabilityStatusForFlags(c.flags), c.status) << std::hex << c.flags;
    }
}

TEST(NKNetworkReachabilityStatus, Texts) {
    EXPECT_EQ(NKStringFromNetworkReachabilityStatus(-1), "Unknown");
    EXPECT_EQ(NKStringFromNetworkReachabilityStatus(0), "Not Reachable");
    EXPECT_EQ(NKStringFromNetworkReachabilityStatus(1), "Reachable via WWAN");
    EXPECT_EQ(NKStringFromNetworkReachabilityStatus(2), "Reachable via WiFi");
    // A status outside the known values falls back to the same text as -1.
    EXPECT_EQ(NKStringFromNetworkReachabilityStatus(7), "Unknown");
}

TEST(NKNetworkReachabilityManager, FreshManagerIsUnknown) {
    auto manager = NKNetworkReachabilityManager::manager();
    ASSERT_TRUE(manager->networkReachability());
    EXPECT_EQ(manager->networkReachabilityStatus(), -1);
    EXPECT_FALSE(manager->isReachable());
    EXPECT_FALSE(manager->isReachableViaWWAN());
    EXPECT_FALSE(manager->isReachableViaWiFi());
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Unknown");
    // sharedManager returns the same instance on every call.
    EXPECT_EQ(NKNetworkReachabilityManager::sharedManager(), NKNetworkReachabilityManager::sharedManager());
}

TEST(NKNetworkReachabilityManager, InitWithoutReferenceRaises) {
    try {
        // Default construction must throw an NSException and never yield a usable manager;
        // reaching FAIL means nothing was thrown.
        NKNetworkReachabilityManager manager;
        FAIL() << "expected an exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "NSGenericException");
        EXPECT_EQ(e.reason(), "`-init` unavailable. Use `-initWithReachability:` instead");
    }
}

class Observer : public NSObject {
public:
    int changes = 0;
    // Counts only changes of the "reachable" key and ignores all other key paths.
    void observeValueForKeyPath(const std::string& keyPath, NSObject*, const Value&, void*) override {
        if (keyPath == "reachable") ++changes;
    }
};

TEST(NKNetworkReachabilityManager, ReachableKeyFollowsStatus) {
    auto manager = NKNetworkReachabilityManager::manager();
    auto observer = std::make_shared<Observer>();
    manager->addObserver(*observer, "reachable", NSKeyValueObservingOptionNew);
    // A single status change to 2 must produce exactly one "reachable" change, and the manager
    // then reports itself reachable via WiFi.
    manager->setNetworkReachabilityStatus(2);
    EXPECT_EQ(observer->changes, 1);
    EXPECT_TRUE(manager->isReachable());
    EXPECT_TRUE(manager->isReachableViaWiFi());
    manager->removeObserver(*observer, "reachable");
}

// Collects reachability notifications for one manager, checking each arrives on the main thread.
struct Recorder {
    std::vector<int64_t> statuses;
    bool offMain = false;
    std::shared_ptr<NSObject> token;
    explicit Recorder(const NKNetworkReachabilityManager::Ptr& manager) {
        // The observer is limited to notifications whose object is this manager, so reports from
        // other managers or earlier tests are not recorded.
        token = NSNotificationCenter::defaultCenter()->addObserverForName(
            NKNetworkingReachabilityDidChangeNotification, Value(manager), nullptr, [this](const NSNotification& n) {
                if (!NSThread::isMainThread()) offMain = true;
                statuses.push_back(n.userInfo().objectForKey(Value(NKNetworkingReachabilityNotificationStatusItem)).integerValue());
            });
    }
    // Removing the observer matters because the block captures this; a notification arriving after
    // the Recorder is gone would otherwise write into freed memory.
    ~Recorder() { NSNotificationCenter::defaultCenter()->removeObserver(token); }
};

TEST(NKNetworkReachabilityManager, MonitoringReportsCurrentStateThenChanges) {
    auto manager = NKNetworkReachabilityManager::manager();
    // The flags are set before monitoring starts, so the initial reports already carry status 2.
    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(), kSCNetworkReachabilityFlagsReachable);
    Recorder recorder(manager);
    std::vector<int64_t> blockStatuses;
    manager->setReachabilityStatusChangeBlock([&](int64_t status) { blockStatuses.push_back(status); });

    // Starting twice leaves one registration: one initial report each, one per change.
    manager->startMonitoring();
    manager->startMonitoring();
    ASSERT_TRUE(nktest::waitFor([&] { return recorder.statuses.size() >= 2; }));
    EXPECT_EQ(recorder.statuses, (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(manager->networkReachabilityStatus(), 2);

    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(),
                                          kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN);
    ASSERT_TRUE(nktest::waitFor([&] { return recorder.statuses.size() >= 3; }));
    nktest::waitFor([] { return false; }, 0.2);  // a duplicate registration would report again
    EXPECT_EQ(recorder.statuses, (std::vector<int64_t>{2, 2, 1}));
    EXPECT_EQ(blockStatuses, recorder.statuses);
    EXPECT_EQ(manager->networkReachabilityStatus(), 1);
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Reachable via WWAN");
    EXPECT_FALSE(recorder.offMain);

    // Stopped: changes are no longer told, the status stays.
    manager->stopMonitoring();
    // Flags are changed after stopping, so a report here would mean that monitoring had not really
    // stopped.
    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(), 0);
    nktest::waitFor([] { return false; }, 0.2);
    EXPECT_EQ(recorder.statuses.size(), 3u);
    EXPECT_EQ(manager->networkReachabilityStatus(), 1);
}

// The callback may be replaced on another thread while reports reach it on the main queue;
// each report goes to one whole callback, and the last one set hears the next change.
TEST(NKNetworkReachabilityManager, CallbackReplacedFromAnotherThreadWhileReporting) {
    auto manager = NKNetworkReachabilityManager::manager();
    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(), kSCNetworkReachabilityFlagsReachable);
    Recorder recorder(manager);
    std::atomic<int> told{0};
    manager->startMonitoring();
    std::atomic<bool> started{false}, done{false};
    // Keeps replacing the change block in a tight loop while reports are delivered on the main
    // queue. This checks that a report never sees a half-replaced callback.
    std::thread setter([&] {
        while (!done.load()) {
            manager->setReachabilityStatusChangeBlock([&](int64_t) { told.fetch_add(1); });
            started = true;
        }
    });
    ASSERT_TRUE(nktest::waitFor([&] { return started.load(); }));
    // Odd steps add the WWAN flag (status 1) and even steps drop it (status 2), so every step is a
    // real change. The wait needs more than i entries because entry 0 is the initial report.
    for (std::size_t i = 1; i <= 6; ++i) {
        SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(),
                                              kSCNetworkReachabilityFlagsReachable |
                                                  (i % 2 ? kSCNetworkReachabilityFlagsIsWWAN : 0));
        ASSERT_TRUE(nktest::waitFor([&] { return recorder.statuses.size() > i; }));
    }
    done = true;
    setter.join();
    std::atomic<bool> lastHeard{false};
    // Once the setter thread has stopped, this is the last block set. It must hear the change to
    // status 0.
    manager->setReachabilityStatusChangeBlock([&](int64_t status) { lastHeard = status == 0; });
    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(), 0);
    EXPECT_TRUE(nktest::waitFor([&] { return lastHeard.load(); }));
    EXPECT_GE(told.load(), 6);  // every change after the first callback was set (and the first report, if later)
    manager->stopMonitoring();
}

// A report that reaches the main queue after its manager has gone still goes out, with no
// manager as its object and the status it found.
TEST(NKNetworkReachabilityManager, AReportOutlivingItsManagerNamesNoManager) {
    // Reports of earlier tests still queued for the main queue go out first.
    ASSERT_TRUE(nktest::waitFor([] { return !dispatch_main_queue_has_work(); }));
    std::vector<Value> objects, statuses;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NKNetworkingReachabilityDidChangeNotification, Value(), nullptr, [&](const NSNotification& n) {
            // The observer takes notifications from any object, so it also sees a report whose
            // manager is already gone.
            objects.push_back(n.object());
            statuses.push_back(n.userInfo().objectForKey(Value(NKNetworkingReachabilityNotificationStatusItem)));
        });
    auto manager = NKNetworkReachabilityManager::manager();
    SCNetworkReachabilitySetFlagsOverride(manager->networkReachability(), kSCNetworkReachabilityFlagsReachable);
    manager->startMonitoring();
    manager.reset();  // the initial report is on its way to the main queue, which has not run yet
    EXPECT_TRUE(nktest::waitFor([&] { return !statuses.empty(); }));
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    ASSERT_EQ(statuses.size(), 1u);
    // The manager was destroyed before delivery, so the notification names no object, yet it still
    // carries the status 2 it found.
    EXPECT_TRUE(objects.front().isNull());
    EXPECT_EQ(statuses.front(), Value(int64_t{2}));
}

TEST(NKNetworkReachabilityManager, WithoutReferenceNothingStarts) {
    // A zeroed AF_UNIX address yields no reachability reference. Starting and stopping must then
    // do nothing and leave the status at -1.
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto manager = NKNetworkReachabilityManager::managerForAddress(reinterpret_cast<struct sockaddr*>(&address));
    ASSERT_FALSE(manager->networkReachability());
    manager->startMonitoring();
    manager->stopMonitoring();
    EXPECT_EQ(manager->networkReachabilityStatus(), -1);
}

TEST(NKNetworkReachabilityManager, DomainManagerReportsAStatus) {
    // For a domain with real resolution, the test only checks that the first report is a known
    // status, not which one.
    auto manager = NKNetworkReachabilityManager::managerForDomain("localhost");
    ASSERT_TRUE(manager->networkReachability());
    Recorder recorder(manager);
    manager->startMonitoring();
    ASSERT_TRUE(nktest::waitFor([&] { return !recorder.statuses.empty(); }));
    EXPECT_NE(recorder.statuses.front(), -1);
    manager->stopMonitoring();
}

}  // namespace
