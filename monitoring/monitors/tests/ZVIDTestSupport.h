#pragma once
// Shared steps of the monitors' tests around the ZVID: the analytics layer's ZVID
// notification posted as it posts it (and shapes it never posts), with the work it queues run,
// and the performance core started on a reachable network against the test's sink.

#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_services/ZUDFileUploaderManager.h>
#include <monitoring_services/ZUDReachabilityManager.h>
#include <platform_net/SCNetworkReachability.h>

#include "../../services/tests/MonitoringTestSupport.h"

namespace monitoring_test {

// Posts "kZVImprintZVIDNotification" with this user info, then runs what it queued on the
// main queue and the kit's file queue.
inline void postZvidUserInfo(const Value& userInfo) {
    NSNotificationCenter::defaultCenter()->postNotificationName(kZVImprintZVIDNotification, Value(), userInfo);
    drainMainQueue();
    drainFileQueue();
}

inline void postZvid(const std::string& zvid) { postZvidUserInfo(Value::dict({{Value("zvid"), Value(zvid)}})); }

// The core started with the network reachable, once its configuration request reached the
// sink.
inline void startCoreOnline(crashsink::CrashUploadSink& configSink) {
    auto uploader = ZUDFileUploaderManager::sharedInstance();
    SCNetworkReachabilitySetFlagsOverride(ZUDReachabilityManager::sharedManager()->networkReachability(),
                                          kSCNetworkReachabilityFlagsReachable);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return uploader->networkReachabilityStatus() == 2; }, 20));
    ZUDCore::startWithAppId(kAppId, kSecret);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return configSink.requestCount("/apm_cc") >= 1; }, 20));
}

}  // namespace monitoring_test
