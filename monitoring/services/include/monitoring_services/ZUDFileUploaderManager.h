#pragma once
// The log uploader: every 10 seconds (the timing table's interval) a pass on the kit's serial
// file queue takes a batch of ready-sent log files (100 on Wi-Fi, 10 otherwise; none while
// the network is unreachable), gzips each, posts it to "/apm_logs" through the signed client
// and deletes it once the service accepted it, counting its compressed bytes in the day's
// traffic. A file the traffic limit refuses is not uploaded and stays; the first refusal
// stops the timer (status 3) until the next local midnight, when the timer comes back.
//
// Status: 0 never ran, 1 a pass is running, 2 idle, 3 stopped by the traffic limit. A pass's
// pending count drops by one as each of its files finishes its turn (answered, or refused
// or skipped without a request); the pass ends (status 2, unless the limit set 3) at 0.
//
// Thread-safety: every member may be called from any thread. Passes and their files run on
// the file queue; upload answers arrive on the client's completion queue (the main queue)
// and change only the pending count (under the object's lock), the traffic figures and the
// statistics counter. Timers are made, fired and dropped on the main run loop (a request
// from another thread is queued there). Timers and answers hold the uploader weakly.
//
// Lifetime: one shared instance, made on first use, for the process.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <platform_runtime/ObjCDeclare.h>

class NSTimer;

class ZUDFileUploaderManager : public NSObject {
    NS_CLASS(ZUDFileUploaderManager, NSObject)

public:
    using Ptr = std::shared_ptr<ZUDFileUploaderManager>;

    enum Status : uint64_t { kNeverRan = 0, kRunning = 1, kIdle = 2, kStoppedByFlowLimit = 3 };
    // Files of one pass by network: Wi-Fi, anything else.
    static constexpr std::size_t kWiFiBatch = 100;
    static constexpr std::size_t kOtherBatch = 10;
    // A log file holds at most its accumulation time of records; one past this is not ours
    // to read whole.
    static constexpr std::size_t kMaxLogFileBytes = 64u << 20;

    // Made with monitoring started.
    static Ptr sharedInstance();
    // Stops the shared uploader's timers and drops it (tests).
    static void resetSharedForTesting();

    ZUDFileUploaderManager();

    // Status -1 until the kit's reachability manager reports; each report is stored here.
    void startMonitoring();
    void stopMonitoring();
    // Makes the repeating pass timer on the main run loop (once; a timer that exists stays).
    void startUploader();
    // Queues one pass on the file queue.
    void scanAndUploadFiles();
    // One pass; on the file queue.
    void uploadLogFiles();
    // One file of a pass; on the file queue.
    void uploadFileWithPath(const std::string& path, const std::string& type, const std::string& fileType,
                            bool successWillRemoveFile);

    static std::optional<std::string> getFileTypeFromFileName(const std::string& name);
    static std::optional<std::string> getLogTypeFromFileName(const std::string& name);

    void setUploaderFiles(uint64_t count);
    void addUploaderFiles(uint64_t count);
    // Subtracts (not below 0); at 0 a running pass ends.
    void removeUploaderFiles(uint64_t count);
    uint64_t getUploaderFiles() const;

    int64_t networkReachabilityStatus() const { return reachability_.load(); }
    void setNetworkReachabilityStatus(int64_t status) { reachability_.store(status); }
    uint64_t uploaderStatus() const { return status_.load(); }
    bool hasUploadTimer() const;
    // Whether the restart at the next local midnight is armed.
    bool hasMidnightRestart() const;

private:
    void finishTurn();
    void stopForFlowLimit();
    void armMidnightRestart();
    void makeUploadTimer();

    std::atomic<int64_t> reachability_{-1};
    std::atomic<uint64_t> status_{kNeverRan};
    mutable std::mutex filesMutex_;
    uint64_t uploaderFiles_ = 0;
    mutable std::mutex timerMutex_;
    std::shared_ptr<NSTimer> uploadTimer_;
    std::shared_ptr<NSTimer> midnightTimer_;
    bool started_ = false;  // under timerMutex_: startUploader was asked for
    bool retired_ = false;  // under timerMutex_: reset; no timer is made any more
};
