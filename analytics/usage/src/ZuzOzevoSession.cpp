/*
 * Watches the application's activity and turns it into work events for the engine. Activation
 * begins a session with a new id and queues its start, resignation queues its end with the elapsed
 * milliseconds, and a crash or kill ends it directly. sessionStatus_ is 0 before the first
 * session, 1 while one runs and 2 after it stopped. Starting needs an app key, runs once,
 * registers the notification observers and launches the first session. Profile sign-in and
 * sign-off are checked here, then hop to the main queue to read the application state before going
 * to the work queue.
 */
#include <analytics_usage/ZuzOzevoSession.h>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZVAOCTools.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoInternal.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_runtime/UTF16.h>
#include <platform_uikit/UIApplication.h>

#include "ZVUsageLog.h"

namespace {

// Lengths are counted in UTF-16 units: a 64-unit PUID passes, and a 65-unit one is refused.
constexpr std::size_t kMaxPUIDLength = 64, kMaxProviderLength = 32;  // UTF-16 units

double nowMS() { return static_cast<double>(ZVUtils::UTCIntervalMS()); }

}  // namespace

// A launch time exists from creation, so the elapsed time and the engine's fallback start time are
// defined before any session begins.
ZuzOzevoSession::ZuzOzevoSession() { lastLaunchTime_.store(nowMS()); }

std::shared_ptr<ZuzOzevoSession> ZuzOzevoSession::sharedInstance() {
    // Never destroyed: notifications and queued work may reach it at exit.
    static const auto* instance = new std::shared_ptr<ZuzOzevoSession>(std::make_shared<ZuzOzevoSession>());
    return *instance;
}

// An empty key returns before call_once, so a later call with a key can still start. A non-empty
// key sets the scenario type on every call but starts only once; the type is 1 when a class named
// ZuzOzevoGameAnalytics exists.
void ZuzOzevoSession::startAnalyticsWithAppkey(const Value& appKey) {
    if (ZVUtils::isEmptyString(appKey)) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error19");
        return;
    }
    setScenarioType(NSClassFromString("ZuzOzevoGameAnalytics") ? 1 : 0);
    static std::once_flag once;
    std::call_once(once, [&] { startWithAppkey(appKey); });
}

void ZuzOzevoSession::startWithAppkey(const Value& appKey) {
    ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug1", Value(ZVHelper::sdkVersionString()),
                Value(ZVHelper::appVersionString() + " appkey:" + appKey.stringValue()));
    const auto app = ZuzOzevoApp::sharedInstance();
    if (ZVUtils::isEmptyString(appKey)) {
        app->noAppKeyException();
    } else {
        const Value now(static_cast<double>(ZVUtils::UTCIntervalMS()) / 1000.0);
        // Both separated times are seeded in seconds, and only when unset; for example,
        // 1700000000123 ms gives 1700000000.123.
        for (const char* key : {"zvSeparatedTime", "zvTkSeparatedTime"})
            if (ZVConfigureCache::objectWithKey(key).isNull()) ZVConfigureCache::setObject(now, key);
        const auto self = sharedInstance();
        // exchange makes registration happen once across calls. The closures hold a weak pointer,
        // so a notification that arrives after the watcher is gone does nothing.
        if (!self->observerRegistered_.exchange(true)) {
            auto center = NSNotificationCenter::defaultCenter();
            const Value application(UIApplication::sharedApplication());
            std::weak_ptr<ZuzOzevoSession> weak = self;
            auto on = [weak](bool activate) {
                return [weak, activate](const NSNotification& n) {
                    if (const auto strong = weak.lock()) activate ? strong->appActivate(&n) : strong->appInactivate(&n);
                };
            };
            center->addObserver(self, on(true), std::string(UIApplicationDidBecomeActiveNotification), application);
            center->addObserver(self, on(false), std::string(UIApplicationWillResignActiveNotification), application);
            // Both resign and terminate go to appInactivate, which tells them apart by the
            // notification name.
            center->addObserver(self, on(false), std::string(UIApplicationWillTerminateNotification), application);
        }
        self->ensureSessionLaunch();
    }
    // The hook is set up even when no app key was given.
    ZVAOCTools::setupHook();
}

void ZuzOzevoSession::setScenarioType(uint64_t type) {
    ZVConfigureCache::setObject(Value(type), "scenariotype");
    ZuzOzevoApp::sharedInstance()->setScenarioType(type);
}

void ZuzOzevoSession::getAppState(int32_t type, const Value& entries) {
    // The entries are copied into the block and set over zvState, so an entry with that key
    // replaces it.
    dispatch_async(dispatch_get_main_queue(), [type, entries] {
        Value object = Value::dict({{"zvState", ZVHelper::getAppState()}});
        object.setMutable(true);
        if (entries.isDictionary())
            for (const auto& [key, value] : entries.asDictionary()) object.setObject(value, key);
        ZVWorkDispatch::sendEvent(object, type, ZuzOzevoInternal::sharedInstance());
    });
}

void ZuzOzevoSession::ensureSessionLaunch() {
    // Begins the first session only when none has begun.
    if (sessionStatus_.load() == 0) appActivate(nullptr);
}

void ZuzOzevoSession::appActivate(const NSNotification*) {
    // beginSessionTime locks mutex_ again on this thread, so mutex_ must allow re-entry.
    std::lock_guard lock(mutex_);
    appInBackGround_.store(false);
    if (sessionStatus_.load() != 1) {
        beginSessionTime();
        // The engine takes this id and begin time when it handles the start, after any end of
        // the previous session still queued before it.
        getAppState(E_ZV_A_SESSION_START,
                    Value::dict({{"sessionId", currentSessionID_}, {"startTime", lastLaunchTime_.load()}}));
        return;
    }
    // Already running: a repeated activation only refreshes launchTime_ and queues an app-activate
    // when the engine has an id. The warning is logged either way.
    const auto engine = ZuzOzevoInternal::sharedInstance();
    if (ZVUtils::notEmptyString(Value(engine->sessionID()))) {
        launchTime_.store(nowMS());
        ZVWorkDispatch::sendEvent(Value(), E_ZV_A_APP_ACTIVATE, engine);
    }
    ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn6");
}

void ZuzOzevoSession::beginSessionTime() {
    std::lock_guard lock(mutex_);
    // The first session of a process keeps the id the engine made at its creation.
    currentSessionID_ =
        sessionStatus_.load() != 0 ? ZuzOzevoApp::sessionId() : ZuzOzevoInternal::sharedInstance()->sessionID();
    sessionStatus_.store(1);
    lastLaunchTime_.store(nowMS());
}

// Truncates toward zero: launched at 1000000.0 and read at 1065000.7, this gives 65000.
int64_t ZuzOzevoSession::endSessionTime() const { return static_cast<int64_t>(nowMS() - lastLaunchTime_.load()); }

std::string ZuzOzevoSession::currentSessionID() const {
    std::lock_guard lock(mutex_);
    return currentSessionID_;
}

void ZuzOzevoSession::appInactivate(const NSNotification* notification) {
    // Status 2 and the background flag are set before the duration is read. The kill flag, once
    // set by a terminate notification, stays set.
    appInBackGround_.store(true);
    sessionStatus_.store(2);
    if (notification && notification->name() == UIApplicationWillTerminateNotification) appBeKilling_.store(true);
    const int64_t duration = endSessionTime();
    const auto engine = ZuzOzevoInternal::sharedInstance();
    if (appCrashed_.load() || appBeKilling_.load()) {
        // The work queue may not get to run: the session ends here, under its own id and time.
        engine->doPairCurAutoPage();
        engine->stopSession(duration, currentSessionID(), lastLaunchTime_.load());
        ZVWorkDispatch::sendEvent(Value(), E_ZV_A_TERMINATE, engine);
    } else {
        ZVWorkDispatch::sendEvent(Value(duration), E_ZV_A_SESSION_END, engine);
    }
    // After either path, the facade is asked to send its reports when a class of that name exists.
    if (NSClassFromString("VUVuvev")) (void)ZVUtils::performClass("VUVuvev", "sendAllReports");
}

// --- profile -----------------------------------------------------------------------------------

void ZuzOzevoSession::profileSignInPUID(const Value& puid) { signInPUID(puid, Value("_adhoc")); }

// An empty or missing provider becomes "_adhoc".
void ZuzOzevoSession::profileSignInPUID(const Value& puid, const Value& provider) {
    signInPUID(puid, ZVUtils::isEmptyString(provider) ? Value("_adhoc") : provider);
}

// Sign-off is not checked here; the engine ignores it when no PUID is stored.
void ZuzOzevoSession::profileSignOff() { getAppState(E_ZV_A_PROFILE_SIGN_OFF, Value()); }

void ZuzOzevoSession::signInPUID(const Value& puid, const Value& provider) {
    if (ZVUtils::isEmptyString(puid)) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error2");
        return;
    }
    if (utf16Length(puid.asString()) > kMaxPUIDLength) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error3");
        return;
    }
    if (utf16Length(provider.stringValue()) > kMaxProviderLength) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error4");
        return;
    }
    // These keys match the engine's profile setting keys, which it reads back out of the event
    // object.
    getAppState(E_ZV_A_PROFILE_SIGN_IN, Value::dict({{"ZVProfilePUID", puid}, {"ZVProfileProvider", provider}}));
}

// Registers these operations under the class's name. A missing argument to
// startAnalyticsWithAppkey: is passed on as a null value.
NS_CLASS_LOAD(ZuzOzevoSession) {
    cls.addClassOperation("sharedInstance",
                          [](ObjCClass&, const Value::Array&) { return Value(ZuzOzevoSession::sharedInstance()); });
    cls.addClassOperation("startAnalyticsWithAppkey:", [](ObjCClass&, const Value::Array& a) {
        ZuzOzevoSession::startAnalyticsWithAppkey(a.empty() ? Value() : a[0]);
        return Value();
    });
    cls.addInstanceOperation("appInBackGround", [](NSObject& o, const Value::Array&) {
        return Value(static_cast<ZuzOzevoSession&>(o).appInBackGround());
    });
    cls.addInstanceOperation("sessionStatus", [](NSObject& o, const Value::Array&) {
        return Value(static_cast<ZuzOzevoSession&>(o).sessionStatus());
    });
}
