#pragma once
// The performance side's self-statistics log: records of the kit's own activity (files
// created and uploaded, limits hit, upload answers, configuration coverage) appended as lines
// to a "wa" file and uploaded, compressed and encrypted, to the statistics collector. Started
// once by the configuration manager; when statistics are switched off no file is opened and
// records are dropped. Ten minutes after the start (the timing table's rotation) a second
// file takes over and the first is uploaded.
//
// Thread-safety: every member may be called from any thread. The current file, its handle
// and every file operation belong to the kit's serial file queue (appends, opening files,
// uploads run there, in the order asked); the counters are atomics; the rotation is
// scheduled on the main queue and holds the manager weakly. Upload answers arrive on the
// manager's session queue.
//
// Lifetime: one shared instance, made on first use, for the process.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform_runtime/ObjCDeclare.h>
#include <sdk_http/ZPKNKURLSessionManager.h>

class NSFileHandle;

class ZPKWALogManager : public NSObject {
    NS_CLASS(ZPKWALogManager, NSObject)

public:
    using Ptr = std::shared_ptr<ZPKWALogManager>;
    using Bytes = std::vector<uint8_t>;

    // A statistics file holds a process's records; one past this is not ours to send.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;

    static Ptr sharedInstance();
    // Replaces the shared instance by a fresh one (tests).
    static void resetSharedForTesting();

    ZPKWALogManager();

    // With statistics allowed: a new file, an upload of every other file, the "pvuv" record.
    void start();

    // --- records ---
    void recordUVCoverage(const Value& cver);
    void recordUploadDiskLimitUVTopRate(const std::string& logType, int64_t count, const Value& cver,
                                        int64_t diskLimit);
    void recordUploadFlowUVTopRate(const std::string& logType, int64_t count, const Value& cver, int64_t flowLimit);
    // "log_state" with the two counters, which start again from 0; nothing when both are 0.
    void recordPVDropRateWithCver(const Value& cver);
    void recordLogUploadRequestRate(const std::string& logType, int64_t count, const Value& cver, int64_t repCode,
                                    int64_t pxCode, const std::string& path);
    void recordCrash(int64_t eventType, int64_t scene, int64_t crashType);
    void recordStuck(int64_t blockTime);
    // Queues the writing of the record's line to the current file.
    void appendInfo(const Value& record);

    static Value commonFields() { return Value::mutableDictionary(); }
    static std::string fieldsToString(const Value& record);
    static Bytes fieldsToEncryptData(const Value& record);
    // gzip, then the statistics encryption; empty when either fails.
    static Bytes waDataToEncryptAndGzipData(const Bytes& content);
    // The upload's query fields, now.
    Value reqParams() const;

    // Queue a new current file / an upload of every file but the current one.
    void createWaFileHandle();
    void uploadWAData();

    int64_t waRecord_logCreateCount() const { return createCount_.load(); }
    void setWaRecord_logCreateCount(int64_t count) { createCount_.store(count); }
    void addWaRecord_logCreateCount(int64_t delta) { createCount_.fetch_add(delta); }
    int64_t waRecord_logUploadCount() const { return uploadCount_.load(); }
    void setWaRecord_logUploadCount(int64_t count) { uploadCount_.store(count); }
    void addWaRecord_logUploadCount(int64_t delta) { uploadCount_.fetch_add(delta); }

    std::string waBaseUrl() const { return waBaseUrl_; }
    std::string currentLogFileName() const;
    bool startTimeSendWa() const { return startTimeSendWa_.load(); }
    const ZPKNKURLSessionManager::Ptr& manager() const { return manager_; }

private:
    // On the file queue.
    void openNewFile();
    void uploadOtherFiles();
    void writeLine(const std::string& line);

    std::string waBaseUrl_;
    ZPKNKURLSessionManager::Ptr manager_;
    std::atomic<bool> startTimeSendWa_{false};
    std::atomic<int64_t> createCount_{0};
    std::atomic<int64_t> uploadCount_{0};
    mutable std::mutex fileMutex_;  // the name, for readers off the file queue
    std::string currentLogFileName_;
    std::shared_ptr<NSFileHandle> fileHandle_;  // file queue only
};
