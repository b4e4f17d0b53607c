#pragma once
// The performance side's log writer. JSON records are appended, one line each, to the open
// "unsent" file of their type; a file stays open for its type's accumulation time (600 s
// unless the configuration's "record_accumulation_time" action says otherwise) and is then,
// or right after a record that asked to be sent, moved to its "zud_readysent_" name, the only
// files the uploader takes. A text log is written whole to a file of its own. Every file the
// writer names adds one to the self-statistics count of created files; a 30-second tick on
// the main run loop moves the expired files and writes the "log_state" statistics record.
//
// A record is appended with one write of its text and "\n" together (a short write is
// undone), so the files hold whole lines; a process killed inside a write of several pages
// can still leave an unfinished last line, which the next start cuts off
// (cutUnfinishedRecord) before the file is made ready.
//
// Thread-safety: the append, find, name and move operations and the element list belong to
// the kit's serial file queue ("com.zud.asyncqueue.serial") and are called there only. The
// timer is made and fired on the main run loop; its tick only queues work on the file queue.
// sharedInstance may be called from any thread.
//
// Lifetime: one shared instance, made on first use, for the process; its timer holds it
// weakly.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <monitoring_services/ZUDLogFileStreamElement.h>
#include <platform_runtime/ObjCDeclare.h>

class NSTimer;

class ZUDLogFileWriter : public NSObject {
    NS_CLASS(ZUDLogFileWriter, NSObject)

public:
    using Ptr = std::shared_ptr<ZUDLogFileWriter>;

    // The accumulation time without a configuration action, seconds.
    static constexpr int64_t kDefaultDelayUploadSeconds = 600;
    // Attempts at a file name that no file holds yet (the number is random in 0..9999).
    static constexpr int kNameAttempts = 16;

    static Ptr sharedInstance();
    // Drops the shared writer and its timer (tests); the next use makes a fresh one.
    static void resetSharedForTesting();

    ZUDLogFileWriter();

    // --- on the file queue ---
    void appendJSONLogToFileWithType(const std::string& type, const std::string& jsonString, bool immediatelySend);
    // Nothing for no content.
    void appendTextLogToFileWithType(const std::string& type, const std::optional<std::string>& content,
                                     bool immediatelySend);
    // A path of the log directory for a new unsent file that no file holds yet; counts a
    // created file.
    std::string createUnsentLogFilePathWithType(const std::string& type, const std::string& fileType,
                                                double createTime);
    // The open element of the type that is still within its accumulation time (the last one
    // in the list), else a new one.
    ZUDLogFileStreamElementPtr findUnsentFileStreamElementWithType(const std::string& type,
                                                                   const std::string& fileType);
    // Moves the element's file to its ready-sent name and forgets the element; a missing file
    // or a failed move keeps it for the next tick. True when moved.
    bool changeFileStatusToReadySent(const ZUDLogFileStreamElementPtr& element);
    // The self-statistics "log_state" record with the configuration's version.
    void reportWaPVRecord();
    const std::vector<ZUDLogFileStreamElementPtr>& writerArrays() const { return writerArrays_; }

    // --- any thread ---
    // Queues the tick on the file queue: every element past its accumulation time is made
    // ready, then the "log_state" record is written.
    void checkAndUpdateExpiredFileStreamElement();
    bool hasTimer() const;

    // Cuts an unfinished last line (no final "\n") off a JSON log file; a file holding no
    // whole line becomes empty. Not through a link. False when the file could not be read
    // or cut.
    [[nodiscard]] static bool cutUnfinishedRecord(const std::string& path);

private:
    void startTimer();
    void stopTimer();

    std::vector<ZUDLogFileStreamElementPtr> writerArrays_;  // file queue only
    mutable std::mutex timerMutex_;
    std::shared_ptr<NSTimer> checkExpiredFileSrreamTimer_;
    bool stopped_ = false;  // under timerMutex_: no timer is made once the writer was reset
};
