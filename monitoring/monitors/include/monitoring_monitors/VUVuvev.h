#pragma once
// The monitoring kit's one entry. The analytics kit finds it by the name "VUVuvev" and starts
// it once per process with initVUVuvev:channel:, which starts the crash reporter, the
// performance core, memory and out-of-memory sampling and the view-controller trace. The
// facade also owns the APM flags the analytics envelopes carry ("RUZORFlag"), merges the crash
// user info, and answers the configuration notifications of the performance core by starting
// the block checker and switching launch measurement and network monitoring.
//
// Class operations only; the state is process-wide. Any thread, except that the start's
// notification handlers run where the notifications are posted (the main queue). The flag
// dictionary and the user-info merge share one recursive lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <platform_foundation/NSNotification.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_runtime/Value.h>

class RUZORConfig;

class VUVuvev : public NSObject {
    NS_CLASS(VUVuvev, NSObject)
public:
    static constexpr char kVersion[] = "1.5.6";

    // The start; runs once per process (a later call prints a line and does nothing). The
    // app key must be a string; the channel is kept when it is one.
    static void initVUVuvev(const Value& appKey, const Value& channel);
    static std::string getVersion() { return kVersion; }

    // The crash reporter's user info, with these entries over it and one page trail left
    // (see setCrashVCTrack).
    static void setCrashUerInfo(const Value& info);
    static void enableDebugLog(bool enable);
    static void sendAllReports();
    static void reportExceptionWithName(const std::string& name, const std::string& reason, const Value& stackTrace,
                                        bool terminateProgram);

    // The main bundle's info dictionary and its two version entries (Null when absent).
    static Value infoDictionary();
    static Value shortVersion();
    static Value buildVersion();
    static void setAppVersion(const Value& version);
    static void setBuildData(const Value& buildDate);
    // Non-empty strings become the facade's app and build version ("zv_bver", "zv_bserial"),
    // and both go on to the crash reporter as given.
    static void setAppVersion(const Value& appVersion, const Value& buildVersion);

    // --- the APM flags ---
    // A copy of the flag dictionary.
    static Value RUZORFlagDic();
    // Runs `change` on the flag dictionary under the facade lock.
    static void updateRUZORFlagDic(const std::function<void(Value& flags)>& change);
    static void addRUZORFlag(const std::string& name, int64_t value);
    // A number's integer value; anything else is ignored.
    static void addRUZORFlag(const std::string& name, const Value& number);
    static void removeRUZORFlag(const std::string& name);
    // The number entries as 32-bit integers in compact JSON; "{}" when there are none.
    static std::string RUZORFlag();

    // --- module switches ---
    static void useIntlServices(bool intl);
    static void setCrashEnable(bool enable);
    static void doSetCrashEnable(bool enable);
    static void enableCrashAndBlock(bool enable) { setCrashEnable(enable); }
    static void enableBlock(bool) {}
    static void enableLaunch(bool enable);
    static void enableMem(bool enable);
    static void enableOOM(bool enable);
    static void enableNetwork(bool enable);
    static void enableNetworkForProtocol(bool enable);
    // Keeps a copy (the default configuration for nullptr) and applies it.
    static void setAPMConfig(const std::shared_ptr<RUZORConfig>& config);
    // Applies the crash, launch, memory and out-of-memory switches; nothing for nullptr.
    static void _setAPMConfig(const std::shared_ptr<RUZORConfig>& config);
    static std::shared_ptr<RUZORConfig> storedAPMConfig();

    // The integration notice, 14 lines on standard output.
    static void printNetworkLogFoProtocol();

    // The trace-key switch (starts YES): YES keeps the view-controller trail
    // ("zv_trackcrash_log") in the crash user info and drops the analytics action log
    // ("zv_action_log"); NO the other way round. A non-number is ignored.
    static void setCrashVCTrack(const Value& number);
    static Value getCrashVCTrack();

    // --- configuration notifications (the start observes them on the default centre) ---
    static void handleAPMANRConfigNotification(const NSNotification& notification);
    static void handleAPMLaunchConfigNotification(const NSNotification& notification);
    static void handleAPMInnerConfigNotification(const NSNotification& notification);
    static void handleAPMNetworkSamplingNotification(const NSNotification& notification);
    // Network monitoring on when a stored configuration allows it and the server's state is on.
    static void processAPMNetworkWithInnerConfig(bool on);
    static bool networkAllowed();
};
