#pragma once
// The crash side's public set-up interface (class operations only): starts crash capture,
// takes identity and user data, switches options and answers questions about the previous
// launch. It keeps no state: each call writes the crash configuration or forwards to the
// crash installation.
//
// Every call runs on the caller's thread and returns at once; sendAllReports queues a
// delivery pass on the installation's handle queue. The start operations are meant to run
// once per process.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <crash_installation/ZUDCrashInstallation.h>
#include <crash_installation/ZUDMonitorHooks.h>
#include <platform_runtime/Value.h>

struct ZUDSetup {
    using CrashWrittenCallback = ZUDCrashInstallation::CrashWrittenHandler;
    using OOMWrittenCallback = ZUDOOMWrittenHandler;

    // --- start ---
    static void startWithAppName(const std::string& appName);
    static void startWithAppName(const std::string& appName, const std::string& buildDate);
    // Also writes the app-group defaults for the group's extensions after installing.
    static void startWithAppNameAndGroup(const std::string& appName, const std::string& groupIdentifier);
    // Sets the group but writes no app-group defaults.
    static void startWithAppName(const std::string& appName, const std::string& buildDate,
                                 const std::string& groupIdentifier);
    // "_zud_bundle_version", "_zud_build_version" and (when known) "_zud_build_date" in the
    // group's shared defaults, synchronised at once; nothing for nullopt.
    static void updateBundleVersionToAppExt(const std::optional<std::string>& groupIdentifier);

    // --- configuration ---
    static void enableDebugLog(bool enable);
    static void setUserIdentifier(const std::optional<std::string>& identifier);
    static void setZDID(const std::optional<std::string>& zdid);
    static void setAppVersion(const std::optional<std::string>& version);
    static void setAppChannel(const std::optional<std::string>& channel);
    static void setPageURL(const std::optional<std::string>& url);
    static void setBuildData(const std::optional<std::string>& buildDate);
    // Posts "__zud_mobi_change_intl_setup".
    static void useIntlServices(bool intl);
    static void setIsEncryptLog(bool encrypt);
    static void setIgnoreSignalPIPE(bool ignore);
    static void setFilterModules(const Value& modules);

    // --- forwarded to the installation ---
    static void setUserInfo(const Value& userInfo);
    // The "CustomUserInfo" entry; Null before any setUserInfo.
    static Value userInfo();
    static void sendAllReports();
    static void setCrashWritenCallback(CrashWrittenCallback callback);
    static bool crashedLastLaunch();
    static int64_t continuousCrashCount();
    static void resetContinuousCrashCount();
    static bool CheckOOMLastLaunch();
    static void setOOMUseLastUserInfo(bool use);
    static void setOOMWritenCallback(OOMWrittenCallback callback);
    static bool isLastRunningStateBackground();
    static void enableSwapOfCxaThrow();
    static void enableCallOriginalHandler(bool callOriginal);
    static bool isZUDReporterActive();
    static void activeZUDReporter();
    static void disableZUDReporter();
    static void setZUDReporterMonitorIntervalSecs(uint32_t seconds);
    static void setOnInactiveMonitorFindCallback(std::function<void()> callback);
    // A "user" report of the script's exception (language "", no line of code, this thread only).
    static void reportScriptException(const std::string& name, const std::string& reason, const Value& stackTrace,
                                      bool terminateProgram);
    // A new block checker that records blocks (nullptr in a program without the monitors).
    static std::shared_ptr<NSObject> threadBlockCheckerWithDelegate(
        const std::weak_ptr<ZUDThreadBlockCheckerDelegate>& delegate);
};
