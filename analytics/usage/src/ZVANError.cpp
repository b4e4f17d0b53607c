/*
 * An error event: it adds a context string to the base event's fields and codes it with the same
 * keyed coder, under "self.context". The static methods keep no state of their own; each forwards
 * to the shared ZVUaDB and names its error table, to insert, count, load or clear rows by session
 * id, by version, or by both.
 */
#include <analytics_usage/ZVANError.h>

#include <analytics_common/ZVHelper.h>
#include <analytics_usage/ZVUaDB.h>

#include "ZVUsageLog.h"

ZVANError::ZVANError() { type = "error"; }

void ZVANError::clearForDecoding() {
    ZVComEvent::clearForDecoding();
    context.clear();
}

void ZVANError::encodeWithCoder(NSCoder& coder) const {
    ZVComEvent::encodeWithCoder(coder);
    coder.encodeObject(Value(context), "self.context");
}

// Only a failure in the base decoding returns false; a missing or non-string context decodes as an
// empty string.
bool ZVANError::initWithCoder(NSCoder& coder) {
    if (!ZVComEvent::initWithCoder(coder)) return false;
    const Value decoded = coder.decodeObjectForKey("self.context");
    context = decoded.isString() ? decoded.asStdString() : std::string();
    return true;
}

void ZVANError::outputZVLog() const {
    // Returns early, before the message string is built, when logging is off.
    if (!ZVHelper::sharedInstance()->logEnabled()) return;
    ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug6", Value("session_id=" + session_id + ", context=" + context));
}

void ZVANError::insertTable(const std::string& sid, const std::string& context) {
    ZVUaDB::sharedInstance()->insertErrorToErTable(sid, context);
}

int32_t ZVANError::rowCountInTable() { return ZVUaDB::sharedInstance()->rowCountInTable(ZVUaDB::kErrorTable); }

Value::Array ZVANError::loadTable(const std::string& sid) { return ZVUaDB::sharedInstance()->loadErTable(sid); }

Value::Array ZVANError::loadTableWithVersion(const std::string& version) {
    return ZVUaDB::sharedInstance()->loadErTableWithVersion(version);
}

Value::Array ZVANError::loadTableWithVersion(const std::string& version, const std::string& sid) {
    return ZVUaDB::sharedInstance()->loadErTableWithVersion(version, sid);
}

void ZVANError::clearDataInTable(const std::string& sid) {
    ZVUaDB::sharedInstance()->clearDataInTable(ZVUaDB::kErrorTable, sid);
}

void ZVANError::clearDataInTableWithVersion(const std::string& version) {
    ZVUaDB::sharedInstance()->clearDataInTableWithVersion(ZVUaDB::kErrorTable, version);
}

void ZVANError::clearDataInTableWithVersion(const std::string& version, const std::string& sid) {
    ZVUaDB::sharedInstance()->clearDataInTableWithVersion(ZVUaDB::kErrorTable, version, sid);
}
