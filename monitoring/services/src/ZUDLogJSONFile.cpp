/*
 * Holds one JSON log record as a mutable dictionary. The constructor seeds it with common info,
 * the type and a process-wide page-group id, and appendDict merges fields in. toString renames the
 * keys listed in zudSortKeys_ with prefixes chosen by value kind, then serializes the record.
 * appendTo passes the text to the writer's JSON append for the given type.
 */
#include <monitoring_services/ZUDLogJSONFile.h>

#include <cmath>
#include <limits>

#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDLogFileWriter.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSUUID.h>

namespace {

// Whole seconds since 1970 as the 32-bit integer a "wd_" key holds (truncated; clamped to
// the type's range rather than wrapped).
int32_t wholeSeconds32(const NSDate& date) {
    // NaN gives 0, 3e9 clamps to 2147483647, and -5.7 truncates to -5.
    const double seconds = std::trunc(date.timeIntervalSince1970());
    if (std::isnan(seconds)) return 0;
    if (seconds <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (seconds >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(seconds);
}

}  // namespace

// Made through make_shared, so the shared_from_this call in submit has an owner.
ZUDLogJSONFile::Ptr ZUDLogJSONFile::generateJSONFileWithType(const std::string& type) {
    return std::make_shared<ZUDLogJSONFile>(type);
}

ZUDLogJSONFile::ZUDLogJSONFile(std::optional<std::string> type)
    : type_(std::move(type)), contentDict_(Value::mutableDictionary()) {
    // Without a type the record stays an empty dictionary.
    if (!type_) return;
    Value::Dictionary* record = contentDict_.mutableDictionaryPayload();
    *record = ZUDUtils::commonInfo().asDictionary();
    record->insert_or_assign(Value("type"), Value(*type_));
    record->insert_or_assign(Value("w_pgid"), Value(pageGroupId()));
}

const std::string& ZUDLogJSONFile::pageGroupId() {
    // Made on the first call and shared by every record in the process.
    static const std::string id = NSUUID::UUID()->UUIDString();
    return id;
}

void ZUDLogJSONFile::appendDict(const Value& dictionary) {
    if (!dictionary.isDictionary()) return;
    // Fields from the argument replace same-named ones already in the record; a non-dictionary
    // argument is ignored.
    for (const auto& [key, value] : dictionary.asDictionary()) contentDict_.setObject(value, key);
}

// "uid" holding a string becomes "wk_uid", a number becomes "wl_uid", and a date becomes "wd_uid"
// in whole seconds; other kinds keep their name. A second call finds the old keys gone and skips
// them.
void ZUDLogJSONFile::prefixIndexKeys() const {
    if (!zudSortKeys_) return;
    for (const std::string& key : *zudSortKeys_) {
        const Value value = contentDict_.objectForKey(Value(key));
        if (value.isNull()) continue;
        if (value.isString()) {
            contentDict_.setObject(value, Value("wk_" + key));
        } else if (value.isNumber()) {
            contentDict_.setObject(value, Value("wl_" + key));
        } else if (value.isDate()) {
            contentDict_.setObject(Value(wholeSeconds32(value.asDate())), Value("wd_" + key));
        } else {
            continue;
        }
        // The original key is removed only after its prefixed copy has been set.
        contentDict_.removeObjectForKey(Value(key));
    }
}

// nullopt on a serializer error or an exception, and submit's queued block then appends nothing.
std::optional<std::string> ZUDLogJSONFile::toString() const {
    try {
        prefixIndexKeys();
        NSErrorPtr error;
        std::string text = NSJSONSerialization::stringWithJSONObject(contentDict_, 0, &error);
        if (error) return std::nullopt;
        return text;
    } catch (const std::exception& e) {
        ZUDLog::log(">>>> ZUD LOG JSON ERROR %@", Value(e.what()));
        return std::nullopt;
    }
}

// The type comes from submit's argument, not from type_.
void ZUDLogJSONFile::appendTo(ZUDLogFileWriter& writer, const std::string& type, const std::string& text,
                              bool immediately) const {
    writer.appendJSONLogToFileWithType(type, text, immediately);
}
