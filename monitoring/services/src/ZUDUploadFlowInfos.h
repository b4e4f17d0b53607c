#pragma once
// The day's upload traffic of the log uploader: {"day_num": day of the month, "day_date":
// local "yyyy-MM-dd", "all": bytes, <log type>: bytes}, all numbers but the date, kept in a
// property-list file. Figures of another date (or without "day_date") are not today's.
//
// Thread-safety: every member may be called from any thread; one mutex guards the figures,
// what is done with them (withToday) and every store, so a store never writes figures older
// than one already written. Lifetime: owned by the sampling-limit manager; a queued store
// holds the figures shared.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <platform_runtime/Value.h>

class ZUDUploadFlowInfos : public std::enable_shared_from_this<ZUDUploadFlowInfos> {
public:
    // A figures file is a few numbers; anything larger is not one.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;

    explicit ZUDUploadFlowInfos(std::string storePath);

    // Reads the file: today's figures when it holds them, else zero (a file that does not
    // read as figures says so on the console).
    void restore();
    // Writes the figures atomically now, without waiting for the disk: a killed process leaves
    // the old file or the new, and the new reaches the disk within a second (DeferredDiskSync).
    // The app's move to the background stores them on the main thread, which must not wait.
    void store();
    // Queues one store on the kit's file queue (none when one is queued already).
    void storeLater();
    // Calls `body` with today's figures under the lock (a new day starts from zero, stored).
    void withToday(const std::function<void(Value& figures)>& body);
    Value snapshot() const;

    // The local date now: its day of the month and "yyyy-MM-dd".
    struct Day {
        int64_t dayOfMonth = 0;
        std::string date;
    };
    static Day today();

private:
    void resetLocked(const Day& day);
    void rollOverLocked();
    void storeLocked();

    const std::string storePath_;
    mutable std::mutex mutex_;
    Value figures_;
    bool storeQueued_ = false;  // under mutex_
};
