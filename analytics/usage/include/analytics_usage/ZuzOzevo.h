#pragma once
// The usage-analytics facade through which an app (or a wrapper around it) reports page
// views, events, timed and computed events, super and pre properties, first-launch events,
// location, profile sign-in and sign-off and manual session starts, and switches the
// integration debug mode. It holds no state: each operation forwards to the event interface,
// the property store, the session watcher or the location holder, or stores a setting.
//
// Class operations only; any thread, no lock. A refused call writes one log line and has no
// effect; nothing is thrown. Event ids, labels, names and keys are Values so that absent
// (Null) and non-text arguments are refused like empty ones.

#include <cstdint>
#include <optional>
#include <string>

#include <platform_net/NSURL.h>
#include <platform_runtime/ObjCDeclare.h>

class ZuzOzevo : public NSObject {
    NS_CLASS(ZuzOzevo, NSObject)
public:
    static constexpr char kVersion[] = "7.3.5";
    // Durations of the duration operations: 1 to 7199999 ms.
    static constexpr int32_t kMaxDurationMS = 7200000;

    static std::string getVersion() { return kVersion; }
    static void setScenarioType(uint64_t type);
    static void setAppVersion(const Value& version);
    // Stores the app secret ("asecret"); an empty value keeps the stored one.
    static void setSecret(const Value& secret);

    static void logPageView(const Value& pageName, int32_t seconds);
    static void beginLogPageView(const Value& pageName);
    static void endLogPageView(const Value& pageName);

    static void event(const Value& eventID);
    static void event(const Value& eventID, const Value& label);
    static void eventAttributes(const Value& eventID, const Value& attributes);
    static void eventAttributes(const Value& eventID, const Value& attributes, int32_t counter);
    static void beginEvent(const Value& eventID);
    static void endEvent(const Value& eventID);
    static void beginEvent(const Value& eventID, const Value& label);
    static void endEvent(const Value& eventID, const Value& label);
    static void beginEvent(const Value& eventID, const Value& primaryKey, const Value& attributes);
    static void endEventPrimaryKey(const Value& eventID, const Value& primaryKey);
    // Refused with "analytics_init_error70" outside 1...7199999 ms.
    static void eventDurations(const Value& eventID, int32_t durations);
    static void event(const Value& eventID, const Value& label, int32_t durations);
    static void eventAttributesDurations(const Value& eventID, const Value& attributes, int32_t durations);

    static void setLatitude(double latitude, double longitude);
    static bool isJailbroken();
    static void startSession(const Value& object);
    // Once per process with a non-empty key ("analytics_init_error19" for an empty one,
    // which leaves the guard unused).
    static void startWithAppkey(const Value& appKey);
    // Each stored only when not empty.
    static void setWrapperType(const Value& type, const Value& version);
    static void profileSignInWithPUID(const Value& puid);
    static void profileSignInWithPUID(const Value& puid, const Value& provider);
    static void profileSignOff();
    static void setLogEnabled(bool enabled);

    static void registerSuperProperty(const Value& properties);
    static void unregisterSuperProperty(const Value& key);
    static Value getSuperProperties();
    static void clearSuperProperties();
    static void registerPreProperties(const Value& properties);
    static void unregisterPreProperty(const Value& key);
    static Value getPreProperties();
    static void clearPreProperties();
    static void setFirstLaunchEvent(const Value& eventIDs);

    // Once per process; every later call logs "analytics_init_warn28" and changes nothing.
    static void setAutoPageEnabled(bool enabled);
    // The current page, or nothing (never an empty text).
    static std::optional<std::string> getPageView();
    // Switches the integration debug mode from a URL whose query carries "debugkey" and
    // "sendaging" (the key's lifetime in minutes: "0" this process only, "-1" off, else
    // clamped to 60...240); true when it switched.
    static bool handleUrl(const NSURLPtr& url);
};
