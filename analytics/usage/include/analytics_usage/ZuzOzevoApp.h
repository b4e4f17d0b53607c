#pragma once
// The process-wide holder of the app-level analytics settings (scenario type, crash-report
// and automatic-page switches, app and wrapper versions, the names of the current page and
// of the last view controller the page hooks saw) and the generator of session ids.
//
// One shared instance, made on first use, never destroyed; every member may be called from
// any thread (the switches are atomic, the names are read and replaced under a lock). It
// posts no work events.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
    bool autoPageEnabled() const { return autoPageEnabled_.load(); }
    void setAutoPageEnabled(bool enabled) { autoPageEnabled_.store(enabled); }
    bool appCrashedHandlerInstalled() const { return appCrashedHandlerInstalled_.load(); }
    void setAppCrashedHandlerInstalled(bool installed) { appCrashedHandlerInstalled_.store(installed); }

    // Texts that may be absent (nil).
    using Name = std::optional<std::string>;
    Name appVersion() const { return get(appVersion_); }
    void setAppVersion(Name v) { set(appVersion_, std::move(v)); }
    Name wrapperType() const { return get(wrapperType_); }
    void setWrapperType(Name v) { set(wrapperType_, std::move(v)); }
    Name wrapperVersion() const { return get(wrapperVersion_); }
    void setWrapperVersion(Name v) { set(wrapperVersion_, std::move(v)); }
    // The class name of the view controller the page hooks saw appear last.
    Name vcName() const { return get(vcName_); }
    void setVcName(Name v) { set(vcName_, std::move(v)); }
    // The page shown now.
    Name pageView() const { return get(pageView_); }
    void setPageView(Name v) { set(pageView_, std::move(v)); }
    // Clears the current page only while it still is `name` (one step under the lock).
    void clearPageViewIf(const std::string& name);

private:
    Name get(const Name& field) const {
        std::lock_guard lock(namesMutex_);
        return field;
    }
    void set(Name& field, Name value) {
        std::lock_guard lock(namesMutex_);
        field = std::move(value);
    }

    std::atomic<uint64_t> scenarioType_{0};
    std::atomic<bool> crashReportEnabled_{true}, autoPageEnabled_{false}, appCrashedHandlerInstalled_{false};
    mutable std::mutex namesMutex_;
    Name appVersion_, wrapperType_, wrapperVersion_, vcName_, pageView_;
};
