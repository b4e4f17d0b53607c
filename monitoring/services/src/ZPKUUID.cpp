/*
 * Caches the device UDID from ZUDMobiConfig on the first request, under a mutex, until a test
 * reset clears it.
 */
#include <monitoring_services/ZPKUUID.h>

#include <crash_reporting/ZUDMobiConfig.h>

ZPKUUID& ZPKUUID::sharedInstance() {
    static ZPKUUID* shared = new ZPKUUID();
    return *shared;
}

std::string ZPKUUID::internalGetDeviceUDID() {
    std::lock_guard lock(mutex_);
    if (!cached_) cached_ = ZUDMobiConfig::internalGetDeviceUDID();
    return *cached_;
}

void ZPKUUID::resetForTesting() {
    std::lock_guard lock(mutex_);
    cached_.reset();
}
