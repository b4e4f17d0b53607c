// Timed events (begins paired with ends last-in, first-out), the attributes every recorded
// event carries, and the filter checks.
#include <analytics_usage/ZuzOzevoInternal.h>

#include <algorithm>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVAAttribute.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComFilterManager.h>

#include "ZVUsageLog.h"

namespace {

using OpenEvents = std::vector<std::pair<std::string, ZuzOzevoInternal::Records>>;

// Searches linearly by key. An absent key gets an empty list appended, and the returned reference
// stays valid only until the vector grows again.
ZuzOzevoInternal::Records& beginsOf(OpenEvents& open, const std::string& key) {
    const auto at = std::find_if(open.begin(), open.end(), [&](const auto& entry) { return entry.first == key; });
    if (at != open.end()) return at->second;
    return open.emplace_back(key, ZuzOzevoInternal::Records()).second;
}

// Keyed pairing uses event_id plus the count event's key, or event_id alone when the record is not
// a count event. Unkeyed pairing uses event_id plus label; for example, "play" and "lvl" give
// "playlvl".
std::string pairingKey(const ZVComEvent& record, bool keyed) {
    if (keyed)
        if (const auto* count = dynamic_cast<const ZVComCountEvent*>(&record)) return record.event_id + count->key;
    return record.event_id + (keyed ? std::string() : record.label);
}

}  // namespace

// Newer begins go to the front, so ends pair last in, first out: begins A1 then A2 give [A2, A1],
// and the first end takes A2. A null record is ignored.
void ZuzOzevoInternal::eventBegin(const Record& record) {
    if (!record) return;
    auto& begins = beginsOf(eventBeginTimes_, pairingKey(*record, false));
    begins.insert(begins.begin(), record);
    ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug15", Value(record->event_id), Value(record->label));
}

void ZuzOzevoInternal::ekvBegin(const Record& record) {
    if (!record) return;
    auto& begins = beginsOf(ekvBeginTimes_, pairingKey(*record, true));
    begins.insert(begins.begin(), record);
    ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug16", Value(record->event_id));
}

void ZuzOzevoInternal::eventEnd(const Record& record) {
    if (!record || ZVUtils::isEmptyString(Value(record->event_id))) return;
    timedEventEnd(record, pairingKey(*record, false), eventBeginTimes_, E_ZV_A_EVENT);
}

// Only count events with a non-empty key can end an ekv pairing.
void ZuzOzevoInternal::ekvEnd(const Record& record) {
    if (!record || ZVUtils::isEmptyString(Value(record->event_id))) return;
    const auto* count = dynamic_cast<const ZVComCountEvent*>(record.get());
    if (!count || ZVUtils::isEmptyString(Value(count->key))) return;
    timedEventEnd(record, pairingKey(*record, true), ekvBeginTimes_, E_ZV_A_EKV);
}

// An end with no open begin is dropped. The matched begin is removed, and its key too once its
// list is empty. A begin that is not a count event is consumed but never recorded.
void ZuzOzevoInternal::timedEventEnd(const Record& record, const std::string& key, OpenEvents& open, int32_t type) {
    const auto at = std::find_if(open.begin(), open.end(), [&](const auto& entry) { return entry.first == key; });
    if (at == open.end() || at->second.empty()) return;
    const Record begin = at->second.front();
    at->second.erase(at->second.begin());
    if (at->second.empty()) open.erase(at);
    auto* counted = dynamic_cast<ZVComCountEvent*>(begin.get());
    if (!counted) return;
    counted->updateDuWithEndEvent(record.get());
    // 64 bits: a duration is never read short or negative.
    if (counted->du < kMaxTimedEventMS && checkEventLimit()) addEvent(begin, arrayWithEventType(type));
}

// Events of type "gkv" skip the first-occurrence check. Otherwise, an id whose track_list_ entry
// is the number 0 is flagged $st_fl once, set to 1, and the list persisted; ids absent from the
// list get no flag.
Value ZuzOzevoInternal::eventAttribute(const ZVComEvent& record) {
    Value result = Value::mutableDictionary();
    if (record.type != "gkv") {
        ZVAAttribute::megerImpintAndLocalForFirstLaunch();
        std::lock_guard lock(mutex_);
        const Value seen = track_list_.objectForKey(Value(record.event_id));
        if (seen.isNumber() && seen.integerValue() == 0) {
            track_list_.setObject(Value(1), Value(record.event_id));
            result.setObject(Value(1), Value("$st_fl"));
            ZVConfigureCache::setObject(track_list_, "zplusFirstEvent");
        }
    }
    std::lock_guard lock(mutex_);
    // A non-empty zplusDic_ is attached as a copy under "_$sp".
    if (zplusDic_.isDictionary() && zplusDic_.count() > 0) result.setObject(zplusDic_.copy(), Value("_$sp"));
    return result;
}

bool ZuzOzevoInternal::isFiterEventID(const std::string& eventID) {
    return ZVComFilterManager::isFiterEventID(Value(eventID));
}

bool ZuzOzevoInternal::isFiterPageName(const std::string& pageName) {
    return ZVComFilterManager::isFiterPageName(Value(pageName));
}
