#include <analytics_usage/ZVComCheckEvent.h>

#include <cmath>

#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZuzOzevoInternal.h>

#include "ZVUsageLog.h"

namespace {

constexpr const char* kReservedKeys[] = {"id", "ts", "du", "__ct__", "pn", "ds", "_$sp", "$st_fl", "_$status"};

// A number that a record's JSON can hold: NaN and the infinities cannot.
bool finiteNumber(const Value& value) {
    if (!value.isNumber()) return false;
    if (value.type() == Value::Type::Decimal) return !value.asDecimal().isNaN();
    return std::isfinite(value.doubleValue());
}

bool onlySpacesAndTabs(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

bool checkArray(const Value& key, const Value& items) {
    if (items.count() > ZVComCheckEvent::kMaxArrayItems) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error64", key, Value(ZVComCheckEvent::kMaxArrayItems));
        return false;
    }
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

}  // namespace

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
    if (id == "_$!deep_link") {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error17", eventID);
        return false;
    }
    if (id.size() <= kMaxIdBytes && !onlySpacesAndTabs(id)) return true;
    ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error40", eventID, Value(kMaxIdBytes));
    return false;
}

bool ZVComCheckEvent::validLabel(const Value& label) {
    if (ZVUtils::isEmptyString(label)) return true;
    if (label.asString().size() <= kMaxLabelBytes) return true;
    ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error72", label, Value(kMaxLabelBytes));
    return false;
}

bool ZVComCheckEvent::filterAttributes(const Value& attributes, const Value& type) {
    if (!attributes.isDictionary() || attributes.count() == 0) return false;
    const bool deepLink = type.isString() && type.asString() == "deepLink";
    if (attributes.count() > kMaxAttributes) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error65", Value(10));
        return false;
    }
    for (const auto& [key, value] : attributes.asDictionary()) {
        bool reserved = !deepLink && key.isString() && key.asString() == "_$!link";
        for (const char* name : kReservedKeys) reserved = reserved || (key.isString() && key.asString() == name);
        if (reserved) {
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error37", key);
            return false;
        }
        if (ZVUtils::isEmptyString(key)) {
            // Logged, and the entry's value is still tested.
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error59", key, Value(kMaxKeyBytes));
        } else if (key.asString().size() > kMaxKeyBytes) {
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error59", key, Value(kMaxKeyBytes));
            return false;
        }
        if (value.isString()) {
            const std::size_t bytes = value.asString().size();
            if (bytes == 0) {
                ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn7", key);
                continue;
            }
            const bool url = key.isString() && key.asString() == "_$!url";
            if (bytes > (url ? kMaxURLValueBytes : kMaxValueBytes)) {
                ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error61", key);
                return false;
            }
        } else if (value.isArray()) {
            if (!checkArray(key, value)) return false;
        } else if (!finiteNumber(value)) {
            // Also NaN and the infinities: the record's JSON could not hold them.
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error61", key);
            return false;
        }
    }
    return true;
}
