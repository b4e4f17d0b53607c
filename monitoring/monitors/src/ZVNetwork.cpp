/*
 * Creates a singleton at class load that listens for three notifications. A network config
 * notification carries a sampling rate that switches the network config on or off. The outcome is
 * reposted on the main queue as a sampling notification holding a bool. A network notification's
 * array goes to the file sender, and a ZVID notification passes the ZVID to the network task and
 * triggers a flush of parked launch files.
 */
#include <monitoring_monitors/ZVNetwork.h>

#include <monitoring_monitors/ZUDNetwork.h>
#include <monitoring_monitors/ZUDNetworkTask.h>
#include <monitoring_monitors/ZUDNetworkTaskManager.h>
#include <monitoring_monitors/ZVNetworkFile.h>
#include <monitoring_services/ZUDConfigNotifications.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSNotificationCenter.h>

// Runs at class load, so the observers are registered before any caller asks for the instance.
NS_CLASS_LOAD(ZVNetwork) { (void)ZVNetwork::shareInstance(); }

const std::shared_ptr<ZVNetwork>& ZVNetwork::shareInstance() {
    static const std::shared_ptr<ZVNetwork> instance = [] {
        auto made = std::make_shared<ZVNetwork>();
        // Registration needs shared_from_this, so it runs after make_shared and not in the
        // constructor.
        made->registerObserver();
        return made;
    }();
    return instance;
}

void ZVNetwork::setupNetwork() { ZUDNetwork::setupNetwork(); }
void ZVNetwork::enableNetwork(bool enable) { ZUDNetwork::enableNetwork(enable); }
void ZVNetwork::enableNetworkForProtocol(bool enable) { ZUDNetwork::enableNetworkForProtocol(enable); }

void ZVNetwork::registerObserver() {
    auto center = NSNotificationCenter::defaultCenter();
    auto self = std::static_pointer_cast<ZVNetwork>(shared_from_this());
    center->addObserver(self, &ZVNetwork::handleRUZORNetworkNotification, kRUZORNetworkNotification, Value());
    center->addObserver(self, &ZVNetwork::handleZVIDNotification, kZVImprintZVIDNotification, Value());
    center->addObserver(self, &ZVNetwork::handleRUZORNetworkConfigNotification, kRUZORNetworkConfigNotification, Value());
}

void ZVNetwork::handleRUZORNetworkConfigNotification(const NSNotification& notification) {
    // The notification's object is read as an int and used as the sampling rate.
    const int rate = notification.object().intValue();
    ZUDLog::log("handleRUZORNetworkConfigNotification:%d", rate);
    const bool hit = ZUDUtils::isHitSamplingRate(rate);
    ZUDNetwork::enableNetworkConfig(hit);
    ZUDLog::log(hit ? "handleRUZORNetworkConfigNotification is pass" : "handleRUZORNetworkConfigNotification is not pass");
    dispatch_async(dispatch_get_main_queue(), [hit] {
        ZUDLog::log("kRUZORNetworkSamplingNotification:(%d)", hit ? 1 : 0);
        // Posted on the main queue, with a bool that is true when the rate was hit.
        NSNotificationCenter::defaultCenter()->postNotificationName(kRUZORNetworkSamplingNotification, Value(hit));
    });
}

void ZVNetwork::handleRUZORNetworkNotification(const NSNotification& notification) {
    // A non-array object is ignored.
    if (notification.object().isArray()) ZVNetworkFile::sendNetworkArray(notification.object());
}

void ZVNetwork::handleZVIDNotification(const NSNotification& notification) {
    // The ZVID comes from the userInfo key "zvid", not from the notification's object.
    const Value zvid = notification.userInfo().objectForKey(Value("zvid"));
    ZUDLog::log("zvid:%@", zvid);
    ZUDNetworkTask::sendZvid(zvid);
    // The flush is started from the main queue and itself moves onto the common serial queue.
    dispatch_async(dispatch_get_main_queue(), [zvid] { ZVNetworkFile::sendTempLaunchFilesWithZvid(zvid); });
}
