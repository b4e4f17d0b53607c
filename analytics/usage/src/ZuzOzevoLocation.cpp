/*
 * Holds one process-wide location fix: latitude, longitude and the UTC millisecond time it was
 * set. setLatitude records it, and the engine reads it with fix() when a session stops and clears
 * it with setFix.
 */
#include <analytics_usage/ZuzOzevoLocation.h>

#include <analytics_common/ZVUtils.h>

#include "ZVUsageLog.h"

namespace {

// The class's lock: the making of the instance and every read or change of the fix.
std::mutex& classLock() {
    static auto* m = new std::mutex;
    return *m;
}

}  // namespace

std::shared_ptr<ZuzOzevoLocation> ZuzOzevoLocation::sharedInstance() {
    std::lock_guard lock(classLock());
    static auto* instance = new std::shared_ptr<ZuzOzevoLocation>(std::make_shared<ZuzOzevoLocation>());
    return *instance;
}

void ZuzOzevoLocation::setLatitude(double latitude, double longitude) {
    if (latitude == 0 || longitude == 0) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error1");
        return;
    }
    // Fetched before locking because sharedInstance takes the same non-recursive lock.
    const auto location = sharedInstance();
    std::lock_guard lock(classLock());
    location->fix_ = {latitude, longitude, static_cast<double>(ZVUtils::UTCIntervalMS())};
}

ZuzOzevoLocation::Fix ZuzOzevoLocation::fix() const {
    std::lock_guard lock(classLock());
    return fix_;
}

void ZuzOzevoLocation::setFix(const Fix& fix) {
    std::lock_guard lock(classLock());
    fix_ = fix;
}
