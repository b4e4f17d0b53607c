/*
 * Public entry points of the usage-analytics kit, mostly thin forwards to the event, session,
 * location, app and attribute singletons. Before forwarding, it checks duration bounds and a
 * non-empty app key, and it allows only one start and one auto-page setting per process. handleUrl
 * parses a URL carrying debugkey and sendaging parameters, then stores or clears the debug key and
 * its expiry in the configure cache. At class load it registers the log component, switches
 * logging off and exposes three operations to the runtime by selector name.
 */
#include <analytics_usage/ZuzOzevo.h>

#include <algorithm>
#include <mutex>

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVAAttribute.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoEvent.h>
#include <analytics_usage/ZuzOzevoLocation.h>
#include <analytics_usage/ZuzOzevoSession.h>
#include <platform_foundation/NSLog.h>
#include <platform_runtime/ObjCRuntime.h>

#include "ZVUsageLog.h"

namespace {

constexpr char kComponentName[] = "ZAvezAnalytics";

// Accepts durations from 1 up to but excluding kMaxDurationMS. A value of 0, a negative value or
// the maximum itself is rejected with an error log naming the event and the limit, and the caller
// then drops the event.
bool validDuration(const Value& eventID, int32_t durations) {
    if (durations >= 1 && durations < ZuzOzevo::kMaxDurationMS) return true;
    ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error70", eventID, Value(ZuzOzevo::kMaxDurationMS));
    return false;
}

void registerComponent() {
    (void)ZVCommonLogRegisterComponent(ZVCommonLogComponentAnalytics, kComponentName, ZuzOzevo::kVersion);
}

}  // namespace

void ZuzOzevo::setScenarioType(uint64_t type) { ZuzOzevoSession::setScenarioType(type); }

void ZuzOzevo::setAppVersion(const Value&) {}

void ZuzOzevo::setSecret(const Value& secret) {
    // An empty secret is skipped, so an earlier cached "asecret" stays in place.
    if (ZVUtils::isEmptyString(secret)) return;
    ZVConfigureCache::setObject(secret, "asecret");
}

void ZuzOzevo::logPageView(const Value& pageName, int32_t seconds) { ZuzOzevoEvent::logPageView(pageName, seconds); }
void ZuzOzevo::beginLogPageView(const Value& pageName) { ZuzOzevoEvent::beginLogPageView(pageName); }
void ZuzOzevo::endLogPageView(const Value& pageName) { ZuzOzevoEvent::endLogPageView(pageName); }

void ZuzOzevo::event(const Value& eventID) { ZuzOzevoEvent::event(eventID); }
void ZuzOzevo::event(const Value& eventID, const Value& label) { ZuzOzevoEvent::event(eventID, label); }
void ZuzOzevo::eventAttributes(const Value& eventID, const Value& attributes) {
    ZuzOzevoEvent::eventAttributes(eventID, attributes);
}
void ZuzOzevo::eventAttributes(const Value& eventID, const Value& attributes, int32_t counter) {
    ZuzOzevoEvent::eventCalculation(eventID, attributes, counter);
}
void ZuzOzevo::beginEvent(const Value& eventID) { ZuzOzevoEvent::beginEvent(eventID); }
void ZuzOzevo::endEvent(const Value& eventID) { ZuzOzevoEvent::endEvent(eventID); }
void ZuzOzevo::beginEvent(const Value& eventID, const Value& label) { ZuzOzevoEvent::beginEvent(eventID, label); }
void ZuzOzevo::endEvent(const Value& eventID, const Value& label) { ZuzOzevoEvent::endEvent(eventID, label); }
void ZuzOzevo::beginEvent(const Value& eventID, const Value& primaryKey, const Value& attributes) {
    ZuzOzevoEvent::beginEvent(eventID, primaryKey, attributes);
}
void ZuzOzevo::endEventPrimaryKey(const Value& eventID, const Value& primaryKey) {
    ZuzOzevoEvent::endEventPrimaryKey(eventID, primaryKey);
}

void ZuzOzevo::eventDurations(const Value& eventID, int32_t durations) {
    if (validDuration(eventID, durations)) ZuzOzevoEvent::eventDurations(eventID, durations);
}
void ZuzOzevo::event(const Value& eventID, const Value& label, int32_t durations) {
    if (validDuration(eventID, durations)) ZuzOzevoEvent::event(eventID, label, durations);
}
void ZuzOzevo::eventAttributesDurations(const Value& eventID, const Value& attributes, int32_t durations) {
    if (validDuration(eventID, durations)) ZuzOzevoEvent::eventAttributes(eventID, attributes, durations);
}

void ZuzOzevo::setLatitude(double latitude, double longitude) { ZuzOzevoLocation::setLatitude(latitude, longitude); }

bool ZuzOzevo::isJailbroken() { return ZVUtils::isDeviceJailBreak(); }

// The argument is ignored; activation always runs with a null argument.
void ZuzOzevo::startSession(const Value&) { ZuzOzevoSession::sharedInstance()->appActivate(nullptr); }

void ZuzOzevo::startWithAppkey(const Value& appKey) {
    // An empty key returns before call_once, so the once flag is not used up and a later call with
    // a valid key can still start.
    if (!ZVUtils::notEmptyString(appKey)) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error19");
        return;
    }
    static std::once_flag once;
    // Only the first call with a non-empty key runs this; later calls, even with another key, do
    // nothing. The scenario type is 1 when ZuzOzevoGameAnalytics resolves as a class and 0
    // otherwise, and it is set before the session starts.
    std::call_once(once, [&] {
        setScenarioType(NSClassFromString("ZuzOzevoGameAnalytics") ? 1 : 0);
        ZuzOzevoSession::startWithAppkey(appKey);
    });
}

void ZuzOzevo::setWrapperType(const Value& type, const Value& version) {
    const auto app = ZuzOzevoApp::sharedInstance();
    // Each part is applied only when non-empty, so an empty version keeps the version set earlier.
    if (ZVUtils::notEmptyString(type)) app->setWrapperType(type.asStdString());
    if (ZVUtils::notEmptyString(version)) app->setWrapperVersion(version.asStdString());
}

void ZuzOzevo::profileSignInWithPUID(const Value& puid) { ZuzOzevoSession::profileSignInPUID(puid); }
void ZuzOzevo::profileSignInWithPUID(const Value& puid, const Value& provider) {
    ZuzOzevoSession::profileSignInPUID(puid, provider);
}
void ZuzOzevo::profileSignOff() { ZuzOzevoSession::profileSignOff(); }

void ZuzOzevo::setLogEnabled(bool enabled) {
    // Registers the component before setting its level; disabled maps to level 0.
    registerComponent();
    (void)ZVCommonLogSetComponentLevel(ZVCommonLogComponentAnalytics, enabled ? ZVLogLevelAll : 0);
}

void ZuzOzevo::registerSuperProperty(const Value& properties) {
    ZVAAttribute::sharedInstance()->registerSuperProperty(properties);
}
void ZuzOzevo::unregisterSuperProperty(const Value& key) { ZVAAttribute::sharedInstance()->unregisterSuperProperty(key); }
Value ZuzOzevo::getSuperProperties() { return ZVAAttribute::sharedInstance()->getSuperProperties(); }
void ZuzOzevo::clearSuperProperties() { ZVAAttribute::sharedInstance()->clearSuperProperties(); }
void ZuzOzevo::registerPreProperties(const Value& properties) {
    ZVAAttribute::sharedInstance()->registerPreProperties(properties);
}
void ZuzOzevo::unregisterPreProperty(const Value& key) { ZVAAttribute::sharedInstance()->unregisterPreProperty(key); }
Value ZuzOzevo::getPreProperties() { return ZVAAttribute::sharedInstance()->getPreProperties(); }
void ZuzOzevo::clearPreProperties() { ZVAAttribute::sharedInstance()->clearPreProperties(); }
void ZuzOzevo::setFirstLaunchEvent(const Value& eventIDs) { ZVAAttribute::sharedInstance()->setFirstLaunchEvent(eventIDs); }

void ZuzOzevo::setAutoPageEnabled(bool enabled) {
    static std::atomic<bool> set{false};
    static std::once_flag once;
    // Any call after the first has completed logs a warning and changes nothing, because the once
    // block has already run.
    if (set.load()) ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn28");
    std::call_once(once, [&] {
        ZVLOG_USAGE(ZVLogFlagInfo, "analytics_init_info15", Value(enabled ? "YES" : "NO"));
        ZuzOzevoApp::sharedInstance()->setAutoPageEnabled(enabled);
        set.store(true);
    });
}

std::optional<std::string> ZuzOzevo::getPageView() {
    const auto page = ZuzOzevoApp::sharedInstance()->pageView();
    // A present but empty page name is reported the same as no page.
    if (!page || ZVUtils::isEmptyString(Value(*page))) return std::nullopt;
    return page;
}

bool ZuzOzevo::handleUrl(const NSURLPtr& url) {
    if (!url) return false;
    const std::string& absolute = url->absoluteString();
    // Both words may appear anywhere in the URL text, not only as parameter names; a URL lacking
    // either is left unhandled.
    if (absolute.find("debugkey") == std::string::npos || absolute.find("sendaging") == std::string::npos)
        return false;
    std::optional<std::string> key, lifetime;
    const std::string query = url->query().value_or("");
    // Splits the query on '&'. Using <= makes an empty query or a trailing '&' yield one empty
    // component, which has no '=' and is skipped. For "debugkey=abc&sendaging=90" this gives key
    // "abc" and lifetime "90".
    for (std::size_t start = 0; start <= query.size();) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string component = query.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = component.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = component.substr(0, equals);
        // The value stops at a second '=', so "debugkey=a=b" gives "a"; a repeated name keeps its
        // last value.
        const std::size_t valueEnd = std::min(component.find('=', equals + 1), component.size());
        const std::string value = component.substr(equals + 1, valueEnd - equals - 1);
        if (name == "debugkey") key = value;
        if (name == "sendaging") lifetime = value;
    }
    const auto settings = ZVConfigureCache::sharedInstance();
    // A missing or empty debugkey logs an error and returns false without changing any stored
    // setting.
    if (!key || ZVUtils::isEmptyString(Value(*key))) {
        NSLog("ZVError:debugkey 不能为空");
        return false;
    }
    // With "0" the key stays active only in memory, and any stored key and expiry are dropped;
    // "-1" clears both. An absent sendaging equals neither value and falls through to the timed
    // branch.
    if (lifetime == "0") {
        settings->setDebugkey(*key);
        ZVConfigureCache::removeObjectForKey("zvsendaging");
        ZVConfigureCache::removeObjectForKey("zvdk");
    } else if (lifetime == "-1") {
        ZVConfigureCache::removeObjectForKey("zvsendaging");
        ZVConfigureCache::removeObjectForKey("zvdk");
        settings->setDebugkey(std::nullopt);
    } else {
        // Clamped before multiplying: a huge number of minutes cannot overflow.
        const int64_t minutes = std::clamp<int64_t>(Value(lifetime.value_or("0")).longLongValue(), 60, 240);
        // Worked case: sendaging=90 stores 5,400,000 ms, 30 is raised to 60 minutes (3,600,000 ms)
        // and 500 is lowered to 240 minutes (14,400,000 ms). The current UTC time in ms is stored
        // as zvEndTime alongside.
        ZVConfigureCache::setObject(Value(ZVUtils::UTCIntervalMS()), "zvEndTime");
        ZVConfigureCache::setObject(Value(minutes * 60000), "zvsendaging");
        ZVConfigureCache::setObject(Value(*key), "zvdk");
        settings->setDebugkey(*key);
    }
    return true;
}

NS_CLASS_LOAD(ZuzOzevo) {
    registerComponent();
    // Logging is switched off globally at class load, before any caller can raise the component's
    // level.
    ZVCommonLogSetEnabled(false);
    cls.addClassOperation("getVersion", [](ObjCClass&, const Value::Array&) { return Value(ZuzOzevo::getVersion()); });
    // A missing argument is read as false here and as a default Value for startWithAppkey below;
    // each operation returns a default Value to the runtime.
    cls.addClassOperation("setLogEnabled:", [](ObjCClass&, const Value::Array& a) {
        ZuzOzevo::setLogEnabled(!a.empty() && a[0].boolValue());
        return Value();
    });
    cls.addClassOperation("startWithAppkey:", [](ObjCClass&, const Value::Array& a) {
        ZuzOzevo::startWithAppkey(a.empty() ? Value() : a[0]);
        return Value();
    });
}
