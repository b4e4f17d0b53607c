/*
 * A session-end event carrying a duration, page views and an optional GPS fix, coded under its own
 * keys on top of the base event's fields. The static methods forward to the shared ZVUaDB's
 * session table to insert, count, load or clear rows by session id, version, or both. addPage
 * reads the pages already stored for the current session, appends the new records and writes the
 * combined JSON back to the auto-page or the manual page column.
 */
#include <analytics_usage/ZVANTerminate.h>

#include <cstdio>

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZVUsageFacts.h>

#include "ZVUsageLog.h"

ZVANTerminate::ZVANTerminate(double duration) : duration(duration) { type = "terminate"; }

// A fix counts only when both coordinates are nonzero and gps_time is positive, so latitude 0 with
// longitude 10 reads as no fix.
bool ZVANTerminate::hasGPSInfo() const { return latitude != 0 && longitude != 0 && gps_time > 0; }

void ZVANTerminate::clearForDecoding() {
    ZVComEvent::clearForDecoding();
    duration = latitude = longitude = 0;
    // Reset here because initWithCoder replaces pageViews only when the decoded object is an
    // array.
    pageViews = Value::mutableArray();
    gps_time = 0;
}

void ZVANTerminate::encodeWithCoder(NSCoder& coder) const {
    ZVComEvent::encodeWithCoder(coder);
    coder.encodeDouble(duration, "self.duration");
    coder.encodeObject(pageViews, "self.pageViews");
    coder.encodeDouble(latitude, "self.latitude");
    coder.encodeDouble(longitude, "self.longitude");
    coder.encodeInt64(gps_time, "self.gps_time");
}

bool ZVANTerminate::initWithCoder(NSCoder& coder) {
    if (!ZVComEvent::initWithCoder(coder)) return false;
    duration = coder.decodeDoubleForKey("self.duration");
    const Value pages = coder.decodeObjectForKey("self.pageViews");
    if (pages.isArray()) pageViews = pages.mutableCopy();
    latitude = coder.decodeDoubleForKey("self.latitude");
    longitude = coder.decodeDoubleForKey("self.longitude");
    gps_time = coder.decodeInt64ForKey("self.gps_time");
    return true;
}

void ZVANTerminate::outputZVLog() const {
    if (!ZVHelper::sharedInstance()->logEnabled()) return;
    char number[64];
    // "%f" prints six decimals, so a duration of 12.5 appears as "12.500000"; the page views are
    // appended only when there are any.
    std::snprintf(number, sizeof number, "%f", duration);
    std::string text = "session_id=" + session_id + ", duration=" + number;
    if (pageViews.count() > 0) text += ",pageViews=" + pageViews.description();
    ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug8", Value(text));
}

int32_t ZVANTerminate::rowCountInTable(const std::string& sid) {
    return ZVUaDB::sharedInstance()->rowSdCountInTable(ZVUaDB::kSessionTable, sid);
}

void ZVANTerminate::insertSessionTable(const std::string& sid, const std::string& start) {
    ZVUaDB::sharedInstance()->insertSessionToSdTable(sid, start);
}

void ZVANTerminate::insertSessionBeginTable(const std::string& sid, const std::string& start) {
    ZVUaDB::sharedInstance()->insertSessionToSdTable(sid, start);
}

void ZVANTerminate::insertPageTable(const std::string& sid, const std::string& page) {
    ZVUaDB::sharedInstance()->insertPageToSdTable(sid, page);
}

void ZVANTerminate::insertSessionEndTable(const std::string& sid, const std::string& end) {
    ZVUaDB::sharedInstance()->insertSessionEndToSdTable(sid, end);
}

Value::Array ZVANTerminate::loadTable(const std::string& sid) { return ZVUaDB::sharedInstance()->loadSdTable(sid); }

Value::Array ZVANTerminate::loadTableWithVersion(const std::string& version) {
    return ZVUaDB::sharedInstance()->loadSdTableWithVersion(version);
}

Value::Array ZVANTerminate::loadTableWithVersion(const std::string& version, const std::string& sid) {
    return ZVUaDB::sharedInstance()->loadSdTableWithVersion(version, sid);
}

void ZVANTerminate::clearDataInTable(const std::string& sid) {
    ZVUaDB::sharedInstance()->clearSdDataInTable(ZVUaDB::kSessionTable, sid);
}

void ZVANTerminate::clearAllSdDataInTable() { ZVUaDB::sharedInstance()->clearAllSdDataInTable(ZVUaDB::kSessionTable); }

void ZVANTerminate::clearDataInTableWithVersion(const std::string& version) {
    ZVUaDB::sharedInstance()->clearDataInTableWithVersion(ZVUaDB::kSessionTable, version);
}

void ZVANTerminate::clearDataInTableWithVersion(const std::string& version, const std::string& sid) {
    ZVUaDB::sharedInstance()->clearSdDataInTable(ZVUaDB::kSessionTable, version, sid);
}

void ZVANTerminate::addPage(const Value& pages, bool autoPage) {
    // A non-array argument leaves the table untouched.
    if (!pages.isArray()) return;
    const std::string sid = ZVUsageFacts::sessionID();
    const auto store = ZVUaDB::sharedInstance();

    Value merged = Value::mutableArray();
    const Value::Array rows = store->loadPageTable(sid);
    if (!rows.empty()) {
        // Only the first row is read, and only the column for this kind of page; its stored JSON
        // array's items come first, ahead of the new records.
        const Value stored = rows.front().objectForKey(Value(autoPage ? "autopage" : "page"));
        if (ZVUtils::notEmptyString(stored)) {
            const Value parsed = ZVUtils::JSONValue(stored.asString());
            for (const Value& page : parsed.asArray()) merged.addObject(page);
        }
    }
    for (const Value& entry : pages.asArray()) {
        Value record = Value::mutableDictionary();
        // Auto entries are dictionaries with page_name, duration and ts; manual entries are arrays
        // of at least three items read as name, duration and ts. Any other entry is skipped, and
        // type marks the kind: 0 for auto, 1 for manual.
        if (autoPage) {
            if (!entry.isDictionary()) continue;
            record.setObject(entry.objectForKey(Value("page_name")), Value("page_name"));
            record.setObject(Value(entry.objectForKey(Value("duration")).doubleValue()), Value("duration"));
            record.setObject(Value(0), Value("type"));
            record.setObject(Value(entry.objectForKey(Value("ts")).doubleValue()), Value("ts"));
        } else {
            if (!entry.isArray() || entry.count() < 3) continue;
            record.setObject(entry[0], Value("page_name"));
            record.setObject(Value(entry[1].doubleValue()), Value("duration"));
            record.setObject(Value(1), Value("type"));
            record.setObject(Value(entry[2].doubleValue()), Value("ts"));
        }
        merged.addObject(record);
    }
    const auto json = ZVUtils::JSONFragment(merged);
    // When the merged list cannot be made into JSON, nothing is stored.
    if (!json) return;
    // The whole merged list is written back, so the column holds the stored pages and the new ones
    // together.
    if (autoPage) {
        store->insertAutoPageToSdTable(sid, *json);
    } else {
        store->insertPageToSdTable(sid, *json);
    }
}
