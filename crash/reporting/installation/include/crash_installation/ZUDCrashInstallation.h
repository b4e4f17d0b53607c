#pragma once
// The kit's crash installation: fixes the core's report settings, keeps the kit
// configuration ("ZUDConfig") and the caller's data ("CustomUserInfo") in the user section of
// every report, reacts to each written report (statistics line, ignore flag, out-of-memory
// detector, side file), counts launches in a row that ended in a crash, and delivers stored
// reports, app-extension reports and the out-of-memory record on its handle queue.
//
// Thread-safety: set-up calls come on the caller's thread (the facade's start, on the main
// thread); delivery passes, the delayed statistics start and the midnight page views run on
// the serial handle queue "com.zpk.zud.crash.handlequeue". The crash-written hook runs on
// the crashing thread inside crash handling: its own steps allocate nothing and take no
// lock (only a caller's crash-written block, when one is set, runs ordinary code).
//
// Lifetime: one shared instance for the process.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <crash_installation/ZPKCRCrashInstallation.h>
#include <crash_installation/ZUDMonitorHooks.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_runtime/NSDate.h>

class ZUDCrashInstallation : public ZPKCRCrashInstallation {
    NS_CLASS(ZUDCrashInstallation, ZPKCRCrashInstallation)
public:
    // Called with the event id, the monitor type bit and the exception object (or null);
    // answers the text of the report's side file (nullopt: an empty one).
    using CrashWrittenHandler =
        std::function<std::optional<std::string>(const char* eventID, uint32_t monitorType, const void* exception)>;
    using InactiveMonitorHandler = std::function<void()>;

    static constexpr char kContinuousCrashCountKey[] = "__ZUDCrashCoreContinuousCrashCount";
    static constexpr uint32_t kUserReportedType = 0x20;
    // Stored reports wait for a collector that may never be named (none is by default):
    // each start keeps the newest fifty, enough for any crash run worth a look, and deletes
    // the older ones.
    static constexpr int kMaxPendingReports = 50;

    static std::shared_ptr<ZUDCrashInstallation> sharedInstance();
    ZUDCrashInstallation();

    CRCrashReportFilterPtr sink() override;

    void startWithConfig(const std::shared_ptr<ZUDMobiConfig>& config);
    void setupCrashSettings();
    void updateConfigToUserInfo();
    void setUserInfo(const Value& userInfo);
    Value customUserInfo() const;
    Value userInfo() const;
    bool syncUseInfoToOOM() const { return syncUseInfoToOOM_.load(); }
    void setSyncUseInfoToOOM(bool sync);
    static void setCrashWritenHandler(CrashWrittenHandler handler);
    void setOOMWritenHandler(ZUDOOMWrittenHandler handler);
    bool OOMLastLaunch();
    bool isLastRunningStateBackground();

    void install() override;
    bool crashedLastLaunch() const;
    int64_t continuousCrashCount() const;
    void resetContinuousCrashCount();

    // Writes "1" or "0" to the flag file with open/write/close; async-signal-safe.
    void ignoreLastCrash(bool ignore) const;
    bool readLastCrashIgnore();
    std::optional<std::string> getIgnoreCrashPath() const;
    bool lastCrashIgnore() const { return lastCrashIgnore_; }

    void reportUserException(const std::optional<std::string>& name, const std::optional<std::string>& reason,
                             const std::optional<std::string>& language, const std::optional<std::string>& lineOfCode,
                             const Value& stackTrace, bool logAllThreads, bool terminateProgram);
    void enableSwapOfCxaThrow();

    void enableCallOriginalHandler(bool callOriginal);
    bool isZUDReporterActive();
    void activeZUDReporter();
    void disableZUDReporter();
    void setZUDReporterMonitorIntervalSecs(uint32_t seconds);
    static void setOnInactiveMonitorFindCallback(InactiveMonitorHandler handler);

    // Queues one delivery pass on the handle queue.
    void asyncSendAllReports();
    // Waits for the next local midnight (never before notBefore), then records a page view and
    // waits again.
    void addPVForNewDay(std::optional<NSDate> notBefore = std::nullopt);

    const std::shared_ptr<ZUDMobiConfig>& baseConfig() const { return baseConfig_; }
    const dispatch_queue_t& handleQueue() const { return handleQueue_; }

    // The hook the core calls after each written report.
    static void crashWrittenHook(int64_t reportID, const char* eventID, uint32_t monitorType, const void* exception);

private:
    // The core's user info with one entry replaced.
    void setUserInfoEntry(const char* key, const Value& value);
    // The side file for the caller's answer.
    static void writeSideFile(int64_t reportID, const std::string& text);

    std::shared_ptr<ZUDMobiConfig> baseConfig_;
    dispatch_queue_t handleQueue_;
    std::atomic<bool> syncUseInfoToOOM_{false};
    bool lastCrashIgnore_ = false;
    std::atomic<bool> statisticsStarted_{false};
    // The flag file's path, ready for the crash path ("" without a caches directory, or when
    // the path does not fit: then said once in the console, and the flag is never written).
    char ignorePath_[PATH_MAX] = {};
};
