/*
 * Keeps the day's upload byte counts in one dictionary guarded by one mutex, and persists them as
 * an XML property list at a fixed path. Every access through withToday first compares the stored
 * date with the local date, and a new date starts a zeroed day that is stored at once. restore
 * reads the file back only when its date and day of the month both match today. store writes the
 * file immediately, while storeLater queues at most one write on a serial queue. Methods ending in
 * "Locked" expect the caller to hold the mutex.
 */
#include "ZUDUploadFlowInfos.h"

#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDLog.h>
#include <platform_foundation/NSCalendar.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/NSStringFormat.h>

#include <monitoring_services/ZUDOwnFiles.h>

namespace {

const Value kDayNumKey("day_num");
const Value kDayDateKey("day_date");
const Value kAllKey("all");

// Restored figures keep only what a count can be: non-negative numbers.
bool isStoredCount(const Value& value) { return value.isNumber() && !value.isBool() && value.doubleValue() >= 0; }

}  // namespace

ZUDUploadFlowInfos::ZUDUploadFlowInfos(std::string storePath) : storePath_(std::move(storePath)) {
    // The object starts with zeroed figures for today, and nothing is read from the file until
    // restore is called.
    resetLocked(today());
}

ZUDUploadFlowInfos::Day ZUDUploadFlowInfos::today() {
    const NSDateComponents parts = NSCalendar::currentCalendar()->components(
        NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay, NSDate::date());
    Day day;
    day.dayOfMonth = parts.day();
    // The parts are zero-padded, so the same date always gives the same text and compares equal.
    day.date = NSStringWithFormat("%04ld-%02ld-%02ld", static_cast<long>(parts.year()), static_cast<long>(parts.month()),
                                  static_cast<long>(parts.day()));
    return day;
}

void ZUDUploadFlowInfos::resetLocked(const Day& day) {
    Value figures = Value::mutableDictionary();
    figures.setObject(Value(day.dayOfMonth), kDayNumKey);
    figures.setObject(Value(day.date), kDayDateKey);
    figures.setObject(Value(uint64_t(0)), kAllKey);
    figures_ = std::move(figures);
}

void ZUDUploadFlowInfos::restore() {
    const Day day = today();
    std::lock_guard lock(mutex_);
    // Resetting first means that every early return below leaves today's zeroed figures, not older
    // ones.
    resetLocked(day);
    if (!NSFileManager::defaultManager()->fileExistsAtPath(storePath_)) return;
    const auto bytes = zud_files::readOwnFile(storePath_, kMaxFileBytes);
    NSErrorPtr error;
    const Value stored = bytes ? NSPropertyListSerialization::propertyListWithData(
                                     Value::Data(bytes->begin(), bytes->end()), 0, nullptr, &error)
                               : Value();
    if (!stored.isDictionary() || !isStoredCount(stored.objectForKey(kAllKey))) {
        ZUDLog::log("upload traffic file unreadable, the day starts from zero");
        return;
    }
    // Figures of another date are not today's, whatever their day of the month.
    if (stored.objectForKey(kDayDateKey) != Value(day.date) || stored.objectForKey(kDayNumKey) != Value(day.dayOfMonth))
        return;
    for (const auto& [key, value] : stored.asDictionary()) {
        // The stored "all" and each per-type count replace the zeroed figures. Negative, boolean
        // or non-numeric counts are dropped, as are non-text keys.
        if (key == kDayNumKey || key == kDayDateKey || !key.isString()) continue;
        if (isStoredCount(value)) figures_.setObject(Value(value.unsignedLongLongValue()), key);
    }
}

void ZUDUploadFlowInfos::rollOverLocked() {
    const Day day = today();
    // Only the date text decides whether the day has changed.
    if (figures_.objectForKey(kDayDateKey) == Value(day.date)) return;
    resetLocked(day);
    // The zeroed day is written at once, so the file no longer holds the previous day's figures.
    storeLocked();
}

void ZUDUploadFlowInfos::withToday(const std::function<void(Value& figures)>& body) {
    std::lock_guard lock(mutex_);
    rollOverLocked();
    // The body runs while the mutex is held, and the mutex is not recursive. A body must not call
    // back into withToday, store, storeLater or snapshot on the same object.
    body(figures_);
}

Value ZUDUploadFlowInfos::snapshot() const {
    std::lock_guard lock(mutex_);
    return figures_.copy();
}

void ZUDUploadFlowInfos::store() {
    std::lock_guard lock(mutex_);
    storeLocked();
}

void ZUDUploadFlowInfos::storeLocked() {
    NSErrorPtr error;
    const Value::Data data =
        NSPropertyListSerialization::dataWithPropertyList(figures_, NSPropertyListXMLFormat_v1_0, 0, &error);
    // Serialization failure is detected by empty output, and the old file is left as it is.
    if (data.empty()) {
        ZUDLog::log("upload traffic not stored: %@", Value(error ? error->description() : std::string()));
        return;
    }
    const std::string directory = stringByDeletingLastPathComponent(storePath_);
    auto files = NSFileManager::defaultManager();
    // The result of creating the directory is ignored, and a failure shows up as a failed write
    // below.
    if (!files->fileExistsAtPath(directory)) (void)files->createDirectoryAtPath(directory, true);
    if (!NSDataFile::writeToFile(data, storePath_, NSDataWritingAtomic | NSDataWritingWithoutWaitingForDisk, nullptr))
        ZUDLog::log("upload traffic not stored");
}

void ZUDUploadFlowInfos::storeLater() {
    {
        std::lock_guard lock(mutex_);
        // A queued store that has not yet run will write the latest figures, so no second store is
        // needed.
        if (storeQueued_) return;
        storeQueued_ = true;
    }
    dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(),
                   [self = shared_from_this()] {
                       std::lock_guard lock(self->mutex_);
                       // The flag is cleared under the same lock as the write, so a change made
                       // after this point queues a new store.
                       self->storeQueued_ = false;
                       self->storeLocked();
                   });
}
