#pragma once
// The limits of the performance side's logs, from the server configuration's "actions" and
// "conditions" tables: whether a record may be written (sampling by percentage under
// operating-system version conditions, a disk budget for the log directory and per log
// type), and whether a file may be uploaded today (a daily traffic budget, overall and per
// log type, counted in compressed bytes). Every refusal writes its self-statistics record.
//
// The day's traffic figures ("day_num", "day_date", "all", one entry per log type) are kept
// across launches in "zud_upload_flow.config" of the configuration directory (a property
// list, written atomically): after every counted upload (on the file queue), at every move
// to the background and at termination. A figure file of another date, or one that does not
// read, starts the day from zero; a process that runs past local midnight starts the new day
// at its next check or count.
//
// Thread-safety: every member may be called from any thread. The traffic figures, their
// checks, their accounting and their stores share one mutex; the record limits read the
// configuration's copy and take no lock of their own.
//
// Lifetime: one shared instance, made on first use, for the process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <platform_runtime/NSComparisonResult.h>
#include <platform_runtime/ObjCDeclare.h>

class ZUDUploadFlowInfos;

class ZUDSamplingLimitManager : public NSObject {
    NS_CLASS(ZUDSamplingLimitManager, NSObject)

public:
    using Ptr = std::shared_ptr<ZUDSamplingLimitManager>;

    // The global disk budget the "disk_limit" record carries when the configuration has none.
    static constexpr int64_t kNoGlobalDiskBudget = 2147483647;

    static Ptr sharedInstance();
    // Drops the shared manager (tests); the next use restores the figures from the file.
    static void resetSharedForTesting();

    // Restores the day's figures and listens for the background and terminate notifications.
    ZUDSamplingLimitManager();
    ~ZUDSamplingLimitManager() override;

    // True when sampling drops the type's record.
    bool isSmplingLimit(const std::string& type);
    // True when the directory (or the type's files in it) is over its budget.
    bool isUseDiskBytesLimit(const std::string& type, const std::string& dirPath);
    // True when today's traffic forbids uploading a file of the type.
    bool isUploadFlowLimit(const std::string& type);
    // Counts an upload under "all" and, when given, the type; stored on the file queue.
    void recordUploadSize(uint64_t bytes, const std::optional<std::string>& type);

    // ">" descending, ">=" descending or same, "==" same, "<=" ascending or same, "<"
    // ascending, "!=" anything but same; any other operator fails.
    static bool opcisMatchComparisonResult(NSComparisonResult result, const std::string& opc);

    static std::string todayUploadFlowInfoStorePath();
    // Writes the figures now.
    void storeTodayUploadBytes();
    // Reads the figures from the file (today's) or starts from zero.
    void restoreTodayUploadBytes();
    void applicationDidEnterBackgroundNotification() { storeTodayUploadBytes(); }
    void applicationWillTerminateNotification() { storeTodayUploadBytes(); }

    // A copy of the day's figures (after a change of date, the new day's).
    Value uploadFlowInfos() const;

private:
    std::shared_ptr<ZUDUploadFlowInfos> flow_;
    std::shared_ptr<NSObject> backgroundToken_, terminateToken_;
};
