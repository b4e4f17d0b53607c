#pragma once
// Decides at launch whether the previous run was ended by the system for its memory use while
// in the foreground, by elimination: each launch writes the exit state "running", a crash
// "crash", an orderly termination "terminate", and a marker shows a run that was in the
// background. A previous run that still reads "running" in the foreground counts as an
// out-of-memory exit: the first question of a launch writes a record (gzip JSON plus an
// optional appendix) into ExitState, and records are uploaded like crash reports.
//
// Thread-safety: creation and checkOOMLastLaunch on the caller's thread; notification
// handlers on the main thread; the record is saved on a global queue; uploads start on the
// crash reporter's handle queue and finish on the main queue. Fields crossing threads are
// atomics or under the detector's lock. recordCrash runs inside crash handling: it writes a
// path prepared at creation with open/write/close, allocates nothing and takes no lock.
//
// Lifetime: one shared instance for the process, made by the crash installation's start.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <platform_foundation/NSDateFormatter.h>
#include <platform_net/NSURL.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_runtime/Value.h>

class ZPKOOMDetector : public NSObject {
    NS_CLASS(ZPKOOMDetector, NSObject)
public:
    using Bytes = std::vector<uint8_t>;
    using WrittenHandler = std::function<std::optional<std::string>()>;

    // A record or the user info is a few kilobytes; anything past this is not ours.
    static constexpr std::size_t kMaxFileBytes = 16u << 20;
    // Room for the status file's path, kept ready for the crash path: any path the system takes.
    static constexpr std::size_t kMaxPathLength = PATH_MAX;
    // Records wait for a collector that may never be named: as many as crash reports.
    static constexpr std::size_t kMaxRecords = 50;
    // A record's text: its JSON and the last run's memory log, one line a minute.
    static constexpr std::size_t kMaxRecordTextBytes = 64u << 20;

    static std::shared_ptr<ZPKOOMDetector> sharedInstance();
    // The instance when one was made, without making one: for the crash path.
    static ZPKOOMDetector* existingInstance();
    // <library>/ZUDMobi/ExitState, or nullopt without a library directory.
    static std::optional<std::string> getBasePath();

    // Runs the launch steps (see the source).
    ZPKOOMDetector();
    ~ZPKOOMDetector() override;

    void start() {}
    // True the first time in a launch that follows an out-of-memory exit; the record is then
    // saved on a global queue, and sent at once when a sending pass already walked by.
    bool checkOOMLastLaunch();
    bool detectOOMCrash() const;
    bool checkCrashReport() const { return satatusContents_ == "crash"; }
    bool checkDidTerminate() const { return satatusContents_ == "terminate"; }
    bool checkDidRunning() const { return satatusContents_ == "running"; }
    bool isLastRunningStateBackground() const { return appWasBackgroundedOnExit_; }

    void recordRunning();
    // Async-signal-safe.
    void recordCrash();
    void recordAppStatus(const char* status);
    void syncUserInfo(const Value& userInfo);
    void setOOMWritenHandler(WrittenHandler handler);

    // Uploads every stored record not already on its way; a damaged one is set aside
    // (ZUDKeptFiles.h), never sent.
    void sendOOMCrashRecord();
    // Why the bytes are not a record as saveCrashFile writes it (a gzip stream of a JSON
    // object's text, then optionally two newlines and the appendix), or nothing.
    static std::optional<std::string> recordDamage(const Bytes& data);
    // Writes the record now (under a temporary name, then renamed); false when none was made.
    bool saveCrashFile();
    std::string getCrashFileName() const;
    // Uploads one record taken by sendOOMCrashRecord, deleted once the collector accepted it.
    void sendMemCrashReport(const std::string& path, const Bytes& data);

    void handleBackgroundNotification();
    void handleForegroundNotification();
    void handleTerminateNotification();
    void handleMemoryWarningNotification();

    const Value& lastUserInfo() const { return lastUserInfo_; }
    int64_t memoryWarningTime() const { return memoryWarningTime_.load(); }
    const std::string& satatusContents() const { return satatusContents_; }
    NSURLPtr uploadURL() const { return uploadURL_; }

private:
    std::string stateDirectory_;
    std::string userInfoFile_;
    std::string backgroundStateFile_;
    char appStatusFile_[kMaxPathLength] = {};
    std::string satatusContents_;
    Value lastUserInfo_;
    bool appWasBackgroundedOnExit_ = false;
    std::atomic<bool> hasCrash_{false};
    std::atomic<bool> hasWriteLog_{false};
    // A sending pass has begun: a record saved from now on is sent by its saver.
    std::atomic<bool> sendingPassStarted_{false};
    std::atomic<int64_t> memoryWarningTime_{0};
    NSURLPtr uploadURL_;
    NSDateFormatter dateFormatter_;

    mutable std::mutex lock_;  // the fields below
    WrittenHandler OOMWritenHandler_;
    Value currentUserInfo_;
    std::vector<std::shared_ptr<NSObject>> observers_;
};
