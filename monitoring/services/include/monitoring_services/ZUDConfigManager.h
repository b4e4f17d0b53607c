#pragma once
// The performance side's server configuration: the app's id and secret, the collection host
// and scheme, the refresh period, the server clock offset and the per-log-type actions and
// conditions tables ("appConfigs"). `start` restores the stored configuration and fetches a
// fresh one (signed GET of "/apm_cc") on a thread of its own, applies it, announces its
// switches (ZUDConfigNotifications.h) and starts the self-statistics log and the log uploader.
//
// Thread-safety: every member may be called from any thread. The fields live under one
// mutex; getters answer copies. Answers are applied on the client's completion queue (the
// main queue), stores run on the kit's serial file queue, notifications are posted on the
// main queue, the periodic refresh runs on a global queue. Delayed work holds the manager
// weakly: a manager that is gone (replaced by a test) is not called.
//
// Lifetime: one shared instance, made on first use, for the process.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_net/NSURLSessionTask.h>
#include <platform_runtime/ObjCDeclare.h>

class ObjCClass;

class ZUDConfigManager : public NSObject {
    NS_CLASS(ZUDConfigManager, NSObject)

public:
    using Ptr = std::shared_ptr<ZUDConfigManager>;
    using OptString = std::optional<std::string>;

    static constexpr int64_t kDefaultConfigUpdateMinutes = 480;
    static constexpr int64_t kDefaultDayFlow = 0x500000;

    static Ptr sharedInstance();
    // Replaces the shared instance by a fresh one (tests); the old one's delayed work finds
    // itself gone.
    static void resetSharedForTesting();
    // <config directory>/zudConfig: the last applied answer as JSON, with the collection hosts
    // it was fetched under as one more key (kOriginKey).
    static std::string configFilePath();
    // The key of the stored answer that names where it came from.
    static constexpr const char* kOriginKey = "zud_origin";
    // The configured collection hosts ("domestic,international") a fetched answer comes from:
    // an answer may move later requests to its gateway, so a stored one is applied only under
    // the hosts it was fetched under.
    static std::string collectionOrigin();

    ZUDConfigManager();

    // Notes the start time and runs startWithAsync on a new detached thread.
    void start();
    // Reachability, stored configuration, unsent logs made ready, fetch or announce,
    // plug-ins, the self-statistics log and the log uploader; in that order, on the calling
    // thread.
    void startWithAsync();
    // True once startWithAsync has run to its end.
    bool startFinished() const { return startFinished_.load(); }

    // Fetches the configuration unless a fetch is in flight, and schedules the next refresh.
    void getConfigInfo();
    // Applies an answer (a dictionary; anything else is refused). `isPullUpdate`: fetched
    // now, rather than restored from disk.
    void updateConfig(const Value& answer, bool isPullUpdate);
    // Stores the answer with its origin (the collection hosts now).
    void storeConfigToDisk(const Value& answer);
    // Applies the stored answer when it was fetched under the collection hosts of now; one of
    // other hosts (or of unknown ones), or any while no collector is named, is deleted with a
    // log line, never applied.
    void restoreConfigFromDisk();
    // "zud_unsent_*" log files left by an earlier process become "zud_readysent_*" (an
    // unfinished last record cut off first); waits for the kit's file queue, so never call it
    // from there.
    void changeUnsentFileToReadySent();
    // Asks the log uploader for a pass now.
    void logFilesStartUploade();
    // Whether the main bundle allows arbitrary plain-HTTP loads without exception domains.
    static bool appAllowUseHttp();
    void setupPlugin();
    void launchPlugin();
    void checkAPMConfig();
    void checkAPMConfigForInnerConfigs();
    void checkAPMConfigForANR();
    void checkAPMConfigForLaunch();
    void checkAPMConfigForNetwork();

    // --- fields ---
    bool zudBaseDomainUseHttps() const;
    void setZudBaseDomainUseHttps(bool https);
    bool allowWaStatictis() const;
    void setAllowWaStatictis(bool allow);
    bool intlDomain() const;
    // Also moves zudBaseDomain to the international or domestic configuration host.
    void setIntlDomain(bool intl);
    OptString appId() const;
    void setAppId(OptString appId);
    OptString appSecret() const;
    void setAppSecret(OptString secret);
    // The external id when set, else the stored one, else the persistent device UUID.
    std::string udid() const;
    void setUdid(OptString udid);
    OptString externalUdid() const;
    void setExternalUdid(OptString udid);
    OptString externalSN() const;
    void setExternalSN(OptString sn);
    Value apiConfigInfo() const;
    void setApiConfigInfo(const Value& info);
    OptString clientIP() const;
    void setClientIP(OptString ip);
    // Device clock minus server clock, seconds.
    double serverTimeDiff() const;
    void setServerTimeDiff(double diff);
    std::string zudBaseDomain() const;
    void setZudBaseDomain(std::string domain);
    // "cver" of the applied configuration; the number 0 before one.
    Value configVersion() const;
    void setConfigVersion(const Value& version);
    double appUpTime() const;
    Value appConfigs() const;
    Value configs() const;
    int64_t dayFlow() const;
    void setDayFlow(int64_t bytes);
    int64_t configUpdateMinutes() const;
    // Values below 1 are refused (they would refresh without pause).
    void setConfigUpdateMinutes(int64_t minutes);
    // Whether a refresh is scheduled (each fetch replaces the one before).
    bool hasConfigUpdateBlock() const;
    NSURLSessionTaskPtr getConfigReqTask() const;
    std::map<std::string, ObjCClass*> pluginResigters() const;
    double serverTimestamp() const;

private:
    void scheduleRefresh();
    void postActionRate(const char* option, const char* notification);
    void fetchFinished(uint64_t generation);

    mutable std::mutex mutex_;
    bool zudBaseDomainUseHttps_ = true;
    bool allowWaStatictis_ = true;
    bool intlDomain_ = false;
    OptString appId_, appSecret_, udid_, externalUdid_, externalSN_;
    Value apiConfigInfo_;
    OptString clientIP_;
    double serverTimeDiff_ = 0;
    std::string zudBaseDomain_;
    Value configVersion_;
    double appUpTime_ = 0;
    Value appConfigs_;
    Value configs_;
    int64_t dayFlow_ = kDefaultDayFlow;
    int64_t configUpdateMinutes_ = kDefaultConfigUpdateMinutes;
    dispatch_block_t configUpdateBlock_;
    NSURLSessionTaskPtr getConfigReqTask_;
    bool fetching_ = false;
    uint64_t fetchGeneration_ = 0;
    std::map<std::string, ObjCClass*> pluginResigters_;
    double serverTimestamp_;
    std::atomic<bool> startFinished_{false};
};
