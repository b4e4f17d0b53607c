/*
 * Defines the base event types and their record storage. ZVComBaseEvent holds ts, set to UTC
 * milliseconds at creation and archived under "self.ts". ZVComEvent adds session, process name,
 * type, label and values, and zvComEventDic turns these into the record dictionary. addEvent
 * writes each event's JSON to the event table, and the other static methods pass straight through
 * to ZVUaDB's event table. Subclasses extend clearForDecoding and zvComEventDic by calling the
 * base version first.
 */
#include <analytics_usage/ZVComEvent.h>

#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZVUsageFacts.h>

ZVComBaseEvent::ZVComBaseEvent() : ts(static_cast<double>(ZVUtils::UTCIntervalMS())) {}

void ZVComBaseEvent::encodeWithCoder(NSCoder& coder) const { coder.encodeDouble(ts, "self.ts"); }

bool ZVComBaseEvent::initWithCoder(NSCoder& coder) {
    // Clearing first means fields that are not archived do not keep earlier values; only ts is
    // restored from the archive.
    clearForDecoding();
    ts = coder.decodeDoubleForKey("self.ts");
    return true;
}

void ZVComBaseEvent::clearForDecoding() { event_id.clear(); }

ZVComEvent::ZVComEvent() : session_id(ZVUsageFacts::sessionID()), pn(ZVUtils::processName()) {}

void ZVComEvent::clearForDecoding() {
    ZVComBaseEvent::clearForDecoding();
    hws = sws = 0;
    session_id.clear();
    pn.clear();
    type.clear();
    values = Value::mutableDictionary();
    label.clear();
}

Value ZVComEvent::zvComEventDic() const {
    Value dic = Value::mutableDictionary();
    dic.setObject(Value(event_id), Value("id"));
    // The label is stored under a key equal to the event ID, not under a fixed key.
    if (ZVUtils::notEmptyString(Value(label))) dic.setObject(Value(label), Value(event_id));
    // Values are copied after "id", so a value named "id" replaces it. Values named "ts", "pn" or
    // "ds" are in turn replaced by the lines that follow.
    for (const auto& [key, value] : values.asDictionary()) dic.setObject(value, key);
    dic.setObject(Value(ts), Value("ts"));
    dic.setObject(Value(pn), Value("pn"));
    // Packs sws into the upper 16 bits and adds hws sign-extended, with 32-bit wraparound. For
    // example, sws 2 and hws 3 give 131075, while sws 2 and hws -1 give 131071.
    const auto ds = static_cast<int32_t>((static_cast<uint32_t>(sws) << 16) + static_cast<uint32_t>(static_cast<int16_t>(hws)));
    dic.setObject(Value(ds), Value("ds"));
    return dic;
}

void ZVComEvent::addEvent(const std::vector<std::shared_ptr<ZVComEvent>>& events) {
    for (const auto& event : events) {
        // Null entries are skipped, and the remaining events are inserted in their order.
        if (!event) continue;
        // A record without JSON text would only be dropped when packaged.
        if (const auto record = ZVUtils::JSONFragment(event->zvComEventDic()))
            insertTable(event->session_id, event->event_id, *record, event->type);
    }
}

void ZVComEvent::insertTable(const std::string& sid, const std::string& eventId, const std::string& event,
                             const std::string& type) {
    ZVUaDB::sharedInstance()->insertEventToErTable(sid, eventId, event, type);
}

int32_t ZVComEvent::rowCountInTable() { return ZVUaDB::sharedInstance()->rowCountInTable(ZVUaDB::kEventTable); }

Value::Array ZVComEvent::loadTable(const std::string& sid) { return ZVUaDB::sharedInstance()->loadEtTable(sid); }

Value::Array ZVComEvent::loadTableWithVersion(const std::string& version) {
    return ZVUaDB::sharedInstance()->loadEtTableWithVersion(version);
}

Value::Array ZVComEvent::loadTableWithVersion(const std::string& version, const std::string& sid) {
    return ZVUaDB::sharedInstance()->loadEtTableWithVersion(version, sid);
}

void ZVComEvent::clearDataInTable(const std::string& sid) {
    ZVUaDB::sharedInstance()->clearDataInTable(ZVUaDB::kEventTable, sid);
}

void ZVComEvent::clearDataInTableWithVersion(const std::string& version) {
    ZVUaDB::sharedInstance()->clearDataInTableWithVersion(ZVUaDB::kEventTable, version);
}

void ZVComEvent::clearDataInTableWithVersion(const std::string& version, const std::string& sid) {
    ZVUaDB::sharedInstance()->clearDataInTableWithVersion(ZVUaDB::kEventTable, version, sid);
}
