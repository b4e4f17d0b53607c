/*
 * Per-process app state, held in one shared instance. The instance reads the cached scenario type
 * once at construction. On first access it installs the scenario and wrapper readers in
 * ZVUsageFacts. Those readers look the instance up again on every call, so they see wrapper values
 * set later.
 */
#include <analytics_usage/ZuzOzevoApp.h>

#include <cstdio>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVUsageFacts.h>
#include <platform_foundation/Random.h>
#include <platform_runtime/NSDate.h>

#include "ZVUsageLog.h"

ZuzOzevoApp::ZuzOzevoApp() {
    const Value stored = ZVConfigureCache::objectWithKey("scenariotype");
    // A cached value that is not a number leaves the default scenario type in place.
    if (stored.isNumber()) scenarioType_.store(static_cast<uint64_t>(stored.intValue()));
}

std::shared_ptr<ZuzOzevoApp> ZuzOzevoApp::sharedInstance() {
    // Never destroyed: the store's readers may ask it while the program exits.
    static const auto* instance = [] {
        auto* made = new std::shared_ptr<ZuzOzevoApp>(std::make_shared<ZuzOzevoApp>());
        // Only these three slots are filled; install keeps any other readers already present.
        ZVUsageFacts::Readers readers;
        readers.checkScenario = [](int64_t query) { return ZuzOzevoApp::checkScenario(query); };
        readers.wrapperType = [] { return ZuzOzevoApp::sharedInstance()->wrapperType().value_or(""); };
        readers.wrapperVersion = [] { return ZuzOzevoApp::sharedInstance()->wrapperVersion().value_or(""); };
        ZVUsageFacts::install(std::move(readers));
        return made;
    }();
    return *instance;
}

bool ZuzOzevoApp::checkScenario(int64_t query) {
    const uint64_t type = sharedInstance()->scenarioType();
    // Query 0 holds for types 0 and 1, and query 1 for types 1 and 5. Type 1 thus passes both
    // queries, type 5 passes only query 1, and any other query is false.
    if (query == 0) return type == 0 || type == 1;
    if (query == 1) return type == 1 || type == 5;
    return false;
}

std::string ZuzOzevoApp::sessionId() {
    const auto key = ZVConfigureCache::sharedInstance()->appkey();
    char seconds[64];
    // The hashed text joins the current time in seconds, the app key (or empty text) and two
    // random numbers, adding randomness beyond the time and key.
    std::snprintf(seconds, sizeof seconds, "%f", NSDate::date().timeIntervalSince1970());
    const std::string text = std::string(seconds) + key.value_or("") + std::to_string(arc4random()) +
                             std::to_string(arc4random());
    return ZVUtils::md5(Value(text));
}

void ZuzOzevoApp::clearPageViewIf(const std::string& name) {
    std::lock_guard lock(namesMutex_);
    // Clears only if the named page is still current, so ending an older page does not erase a
    // newer one.
    if (pageView_ == name) pageView_.reset();
}

void ZuzOzevoApp::noAppKeyException() const { ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error19"); }
