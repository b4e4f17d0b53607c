#pragma once
// The session watcher: follows the application's become-active, resign-active and
// will-terminate notifications, decides when a usage session begins and ends, and turns each
// decision into a work event for the engine. It also carries the profile sign-in and
// sign-off and the scenario type.
//
// Lifetime: one shared instance, made on first use, never destroyed.
//
// Thread safety: notifications arrive on the main thread. `appActivate` runs under the
// watcher's lock; `appInactivate` takes none. The flags and times are atomic and may be read
// from any thread (the report policies read `appInBackGround` off the main thread). The id
// and begin time of the session the watcher began travel to the engine in the session-start
// event; the engine adopts them when it handles that event, so an end still queued for the
// previous session is written under the previous id.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <platform_runtime/ObjCDeclare.h>

class NSNotification;

class ZuzOzevoSession : public NSObject {
    NS_CLASS(ZuzOzevoSession, NSObject)
public:
    ZuzOzevoSession();
    static std::shared_ptr<ZuzOzevoSession> sharedInstance();

    // Once per process with a non-empty key (the scenario type is set at every call); an
    // empty key logs "analytics_init_error19".
    static void startAnalyticsWithAppkey(const Value& appKey);
    static void startWithAppkey(const Value& appKey);
    static void setScenarioType(uint64_t type);
    // Hops to the main queue, reads the application state there and posts `type` with
    // {"zvState": state} plus the entries of `entries`.
    static void getAppState(int32_t type, const Value& entries);

    static void profileSignInPUID(const Value& puid);
    static void profileSignInPUID(const Value& puid, const Value& provider);
    static void profileSignOff();
    static void signInPUID(const Value& puid, const Value& provider);

    void ensureSessionLaunch();
    void appActivate(const NSNotification* notification);
    void appInactivate(const NSNotification* notification);
    void beginSessionTime();
    // Now minus the begin time, in ms.
    int64_t endSessionTime() const;

    bool observerRegistered() const { return observerRegistered_.load(); }
    bool appInBackGround() const { return appInBackGround_.load(); }
    bool appBeKilling() const { return appBeKilling_.load(); }
    bool appCrashed() const { return appCrashed_.load(); }
    void setAppCrashed(bool crashed) { appCrashed_.store(crashed); }
    int32_t sessionStatus() const { return sessionStatus_.load(); }
    double lastLaunchTime() const { return lastLaunchTime_.load(); }
    double launchTime() const { return launchTime_.load(); }
    // The id of the session this watcher began last.
    std::string currentSessionID() const;

private:
    std::atomic<bool> observerRegistered_{false}, appInBackGround_{false}, appBeKilling_{false}, appCrashed_{false};
    std::atomic<int32_t> sessionStatus_{0};
    std::atomic<double> lastLaunchTime_{0}, launchTime_{0};
    mutable std::recursive_mutex mutex_;  // appActivate, and the session id below
    std::string currentSessionID_;
};
