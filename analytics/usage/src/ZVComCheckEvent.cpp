/*
 * Validates event IDs, labels and attribute dictionaries before they become records, logging each
 * refusal. In attribute checking, every entry goes through checkEntry, which tests three things.
 * First, the key is checked against one of two reserved lists; "_$!link" is allowed only for deep
 * links. Second, the key length is checked. Third, the value must be a sized string, an array of
 * sized strings or finite numbers, or a finite number. filterAttributes either stops at the first
 * bad entry or, when given an output dictionary, copies the good entries and skips the rest.
 */
#include <analytics_usage/ZVComCheckEvent.h>

#include <cmath>

#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZuzOzevoInternal.h>

#include "ZVUsageLog.h"

namespace {

constexpr std::string_view kRecordKeys[] = {"id", "ts", "du", "__ct__", "pn", "ds", "_$sp", "$st_fl", "_$status"};
constexpr std::string_view kEventFilterKeys[] = {"id",   "ts",    "du",    "zplus_st", "hws",  "pn",    "sws",
                                                 "_$!ts", "_$!id", "_$!du", "_$!c",     "_$sp", "_$!sp", "$st_fl"};

// Non-string keys are never reserved. "_$!link" is reserved in both lists unless the event is a
// deep link.
bool reservedKey(const Value& key, ZVComCheckEvent::ReservedKeys list, bool deepLink) {
    if (!key.isString()) return false;
    const std::string_view name = key.asString();
    if (name == "_$!link") return !deepLink;
    const auto matches = [name](const auto& keys) {
        for (std::string_view reserved : keys)
            if (name == reserved) return true;
        return false;
    };
    return list == ZVComCheckEvent::ReservedKeys::Record ? matches(kRecordKeys) : matches(kEventFilterKeys);
}

// A number that a record's JSON can hold: NaN and the infinities cannot.
bool finiteNumber(const Value& value) {
    if (!value.isNumber()) return false;
    // Decimal values are tested only for NaN; other numbers are tested as doubles, so infinities
    // are refused as well.
    if (value.type() == Value::Type::Decimal) return !value.asDecimal().isNaN();
    return std::isfinite(value.doubleValue());
}

// Also true for an empty string, because find_first_not_of then finds nothing.
bool onlySpacesAndTabs(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

bool checkArray(const Value& key, const Value& items) {
    if (items.count() > ZVComCheckEvent::kMaxArrayItems) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error64", key, Value(ZVComCheckEvent::kMaxArrayItems));
        return false;
    }
    // Each item must be a string within kMaxValueBytes or a finite number. Nested arrays and
    // dictionaries fail the number test, and empty strings pass.
    for (const Value& item : items.asArray()) {
        if (item.isString()) {
            if (item.asString().size() > ZVComCheckEvent::kMaxValueBytes) {
                ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error63", item, Value(ZVComCheckEvent::kMaxValueBytes));
                return false;
            }
        } else if (!finiteNumber(item)) {
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error62", key);
            return false;
        }
    }
    return true;
}

// One entry against the value rules; a refusal is logged.
bool checkEntry(const Value& key, const Value& value, ZVComCheckEvent::ReservedKeys list, bool deepLink) {
    if (reservedKey(key, list, deepLink)) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error37", key);
        return false;
    }
    if (ZVUtils::isEmptyString(key)) {
        // Logged, and the entry's value is still tested.
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error59", key, Value(ZVComCheckEvent::kMaxKeyBytes));
    } else if (key.asString().size() > ZVComCheckEvent::kMaxKeyBytes) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error59", key, Value(ZVComCheckEvent::kMaxKeyBytes));
        return false;
    }
    if (value.isString()) {
        const std::size_t bytes = value.asString().size();
        // An empty string value is accepted with a warning, before any length check.
        if (bytes == 0) {
            ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn7", key);
            return true;
        }
        const bool url = key.isString() && key.asString() == "_$!url";
        // Only the "_$!url" key gets the longer kMaxURLValueBytes limit.
        if (bytes > (url ? ZVComCheckEvent::kMaxURLValueBytes : ZVComCheckEvent::kMaxValueBytes)) {
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error61", key);
            return false;
        }
        return true;
    }
    if (value.isArray()) return checkArray(key, value);
    // Other value types, such as dictionaries, are refused here along with non-finite numbers.
    if (finiteNumber(value)) return true;
    // Also NaN and the infinities: the record's JSON could not hold them.
    ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error61", key);
    return false;
}

}  // namespace

// An ID is refused if it is empty or if the filter lists mark it as filtered; otherwise the text
// rules decide.
bool ZVComCheckEvent::validEventID(const Value& eventID) {
    if (ZVUtils::isEmptyString(eventID)) {
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_error71", eventID);
        return false;
    }
    const std::string id = eventID.asStdString();
    if (ZuzOzevoInternal::isFiterEventID(id)) {
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_event_warn1", eventID);
        return false;
    }
    return validEventIDText(id);
}

bool ZVComCheckEvent::validEventIDText(const std::string& id) {
    if (id == "_$!deep_link") {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error17", Value(id));
        return false;
    }
    // Accepts an ID within kMaxIdBytes that has at least one character other than a space or tab;
    // for example, " \t " is refused. An empty ID is refused here too.
    if (id.size() <= kMaxIdBytes && !onlySpacesAndTabs(id)) return true;
    ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error40", Value(id), Value(kMaxIdBytes));
    return false;
}

bool ZVComCheckEvent::validLabel(const Value& label) {
    // Absent or empty labels are valid; only their byte length is limited.
    if (ZVUtils::isEmptyString(label)) return true;
    if (label.asString().size() <= kMaxLabelBytes) return true;
    ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error72", label, Value(kMaxLabelBytes));
    return false;
}

bool ZVComCheckEvent::filterAttributes(const Value& attributes, const Value& type) {
    return filterAttributes(attributes, type, ReservedKeys::Record, nullptr);
}

bool ZVComCheckEvent::filterAttributes(const Value& attributes, const Value& type, ReservedKeys reserved,
                                       Value* accepted) {
    // A non-dictionary or empty dictionary always fails, even when an output dictionary is given.
    if (!attributes.isDictionary() || attributes.count() == 0) return false;
    const bool deepLink = type.isString() && type.asString() == "deepLink";
    if (attributes.count() > kMaxAttributes) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error65", Value(10));
        return false;
    }
    // With an output dictionary the result is true even if every entry was refused; callers then
    // judge by what was copied.
    for (const auto& [key, value] : attributes.asDictionary()) {
        if (checkEntry(key, value, reserved, deepLink)) {
            if (accepted) accepted->setObject(value, key);
        } else if (!accepted) {
            return false;
        }
    }
    return true;
}
