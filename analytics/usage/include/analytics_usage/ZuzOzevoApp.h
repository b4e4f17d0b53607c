#pragma once
// The process-wide holder of the app-level analytics settings that the engine and the session
// watcher read (scenario type, crash-report switch) and the generator of session ids.
//
// One shared instance, made on first use; every member may be called from any thread (the
// fields are atomic). It posts no work events.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <platform_runtime/ObjCDeclare.h>

class ZuzOzevoApp : public NSObject {
    NS_CLASS(ZuzOzevoApp, NSObject)
public:
    // The scenario type starts as the stored setting "scenariotype" (0 when absent).
    ZuzOzevoApp();
    static std::shared_ptr<ZuzOzevoApp> sharedInstance();

    // Query 0: scenario 0 or 1; query 1 (the game scenario): 1 or 5; any other query NO.
    static bool checkScenario(int64_t query);
    // A new id at every call: the MD5 (32 uppercase hex digits) of the time, the application
    // key and two random numbers.
    static std::string sessionId();
    // Logs "analytics_init_error19".
    void noAppKeyException() const;

    uint64_t scenarioType() const { return scenarioType_.load(); }
    void setScenarioType(uint64_t type) { scenarioType_.store(type); }
    bool crashReportEnabled() const { return crashReportEnabled_.load(); }
    void setCrashReportEnabled(bool enabled) { crashReportEnabled_.store(enabled); }

private:
    std::atomic<uint64_t> scenarioType_{0};
    std::atomic<bool> crashReportEnabled_{true};
};
