/*
 * Launch facade made at class load and kept for the process: it forwards launch marks to ZUDLaunch
 * and observes two notifications. A launch record in a notification's object goes to DADuvivaFile,
 * which sends or parks it. A ZVID notification hands the ZVID to ZUDLaunch, stores it when it is a
 * string and queues the flush of parked launch records on the main queue.
 */
#include <monitoring_monitors/DADuviva.h>

#include <monitoring_monitors/DADuvivaFile.h>
#include <monitoring_monitors/ZUDLaunch.h>
#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_services/ZUDLaunchFacadeHook.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSNotificationCenter.h>

// The maker lets the performance core build the facade on demand; the call after it builds it now,
// so both observers are registered from load.
NS_CLASS_LOAD(DADuviva) {
    // The performance core sits below the monitors: it reaches the facade through this maker.
    ZUDSetLaunchFacadeMaker([] { (void)DADuviva::shareInstance(); });
    (void)DADuviva::shareInstance();
}

const std::shared_ptr<DADuviva>& DADuviva::shareInstance() {
    // The local static runs this once even with concurrent first callers; registerObserver needs
    // the finished shared_ptr because it calls shared_from_this.
    static const std::shared_ptr<DADuviva> instance = [] {
        auto made = std::make_shared<DADuviva>();
        made->registerObserver();
        return made;
    }();
    return instance;
}

void DADuviva::setRootVCCls(ObjCClass* cls) { ZUDLaunch::setRootVCCls(cls); }
void DADuviva::setPredefineLaunchType(uint64_t type) { ZUDLaunch::setPredefineLaunchType(type); }
void DADuviva::beginLaunch(const Value& name) { ZUDLaunch::beginLaunch(name); }
void DADuviva::endLaunch(const Value& name) { ZUDLaunch::endLaunch(name); }
void DADuviva::setFinalEndLaunch() { ZUDLaunch::setFinalEndLaunch(); }
void DADuviva::setLaunchEnable(bool enable) { ZUDLaunch::setLaunchEnable(enable); }

void DADuviva::registerObserver() {
    auto center = NSNotificationCenter::defaultCenter();
    auto self = std::static_pointer_cast<DADuviva>(shared_from_this());
    center->addObserver(self, &DADuviva::handleRUZORLaunchNotification, kRUZORLaunchNotification, Value());
    center->addObserver(self, &DADuviva::handleZVIDNotification, kZVImprintZVIDNotification, Value());
}

void DADuviva::handleRUZORLaunchNotification(const NSNotification& notification) {
    if (notification.object().isDictionary()) DADuvivaFile::sendLaunch(notification.object());
}

void DADuviva::handleZVIDNotification(const NSNotification& notification) {
    // A missing or non-string value still goes to ZUDLaunch and to the flush, which returns at
    // once for anything but a string.
    const Value zvid = notification.userInfo().objectForKey(Value("zvid"));
    ZUDLog::log("zvid:%@", zvid);
    ZUDLaunch::sendZvid(zvid);
    if (zvid.isString()) ZUDUtils::setZvid(zvid.asString());
    dispatch_async(dispatch_get_main_queue(), [zvid] { DADuvivaFile::sendTempLaunchFilesWithZvid(zvid); });
}
