/*
 * Validates and queues changes to two property sets, super properties and pre properties, by
 * posting each as a work event to the engine's shared instance, and reads the engine's current
 * sets back as mutable dictionaries. propertyFilter checks a dictionary entry by entry against key
 * rules, byte limits and value kinds, and returns either the accepted entries or Null at the first
 * bad one. Two file helpers load and write a dictionary as a property list. zplusWriteToFile
 * appends the stored event list to the given events and drops stored items until the file fits its
 * byte limit. getSuperProperties waits for the work queue before reading, so changes posted
 * earlier are seen.
 */
#include <analytics_usage/ZVAAttribute.h>

#include <algorithm>
#include <cmath>

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZuzOzevoInternal.h>
#include <platform_dispatch/DispatchSemaphore.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_runtime/NSBlock.h>
#include <platform_runtime/ObjCRuntime.h>

#include "ZVUsageFile.h"
#include "ZVUsageLog.h"

namespace {

// The only keys validKey accepts when the type is "sp", compared by exact string match.
constexpr const char* kSuperKeys[] = {"zvsp_1", "zvsp_2", "zvsp_3", "zvsp_4", "zvsp_5"};

// Every event in this file is sent this way, with the engine's shared instance as its target.
void post(const Value& object, int32_t type) {
    ZVWorkDispatch::sendEvent(object, type, ZuzOzevoInternal::sharedInstance());
}

// Posts a non-empty dictionary; refuses anything else with its log line.
void postBatch(const Value& properties, int32_t type, const char* notDictionary, int emptyFlag, const char* empty) {
    // A non-dictionary always logs at error level; the level for an empty dictionary is the
    // caller's choice: warning for super properties, error for pre properties.
    if (!properties.isDictionary()) {
        ZVLOG_USAGE(ZVLogFlagError, notDictionary);
    } else if (properties.count() == 0) {
        ZVLOG_USAGE(emptyFlag, empty);
    } else {
        post(properties, type);
    }
}

// Only emptiness is checked here: a key that isEmptyString rejects logs the caller's message, and
// anything else is posted unchanged, without validKey's rules.
void postKey(const Value& key, int32_t type, const char* empty) {
    if (ZVUtils::isEmptyString(key))
        ZVLOG_USAGE(ZVLogFlagError, empty);
    else
        post(key, type);
}

// Decimal values are checked for NaN only; every other number goes through doubleValue, where both
// NaN and the infinities fail.
bool finite(const Value& number) {
    if (number.type() == Value::Type::Decimal) return !number.asDecimal().isNaN();
    return std::isfinite(number.doubleValue());
}

// A number as the decimal of its own text, so that a double 0.1 is exactly one tenth and a
// boolean is 1 or 0.
Value decimalOf(const Value& number) { return Value(NSDecimal::fromString(number.stringValue())); }

// Every key must be a non-empty string; for type "sp" it must also be one of kSuperKeys, so
// "zvsp_3" passes and "zvsp_6" fails. Any failure logs its specific line and then the general one
// below.
bool validKey(const Value& key, const std::string& type) {
    bool valid = ZVUtils::notEmptyString(key);
    if (!valid) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error76", key);
    } else if (type == "sp") {
        valid = false;
        // valid starts false and is ORed with each comparison, so one match is enough.
        for (const char* name : kSuperKeys) valid = valid || key.asString() == name;
        if (!valid) ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error58", key, Value("zvsp_1..zvsp_5"));
    }
    if (!valid) ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error26");
    return valid;
}

// The items of an array value, or Null (not an array, empty, over ten items, or a bad item).
Value filterArray(const Value& items) {
    // Null tells propertyFilter to refuse the whole dictionary; an empty array is refused rather
    // than stored empty.
    if (!items.isArray() || items.count() == 0 || items.count() > ZVAAttribute::kMaxArrayItems) return Value();
    Value kept = Value::mutableArray();
    for (const Value& item : items.asArray()) {
        if (ZVUtils::notEmptyString(item)) {
            // Array strings get the same byte limit as plain string values, and one long item
            // refuses the whole array.
            if (item.asString().size() > ZVAAttribute::kMaxValueBytes) {
                ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error67", item, Value(ZVAAttribute::kMaxValueBytes));
                return Value();
            }
            kept.addObject(item);
        } else if (item.isNumber() && finite(item)) {
            // Numbers inside an array are kept as given, unlike top-level numbers, which
            // propertyFilter rebuilds with decimalOf.
            kept.addObject(item);
        } else {
            // NaN and the infinities too: they would make every later event unwritable.
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error27", item);
            return Value();
        }
    }
    return kept;
}

}  // namespace

// Heap-allocated and never deleted, so the instance stays usable during static destruction; the
// function-local static makes the first creation thread-safe.
std::shared_ptr<ZVAAttribute> ZVAAttribute::sharedInstance() {
    static const auto* instance = new std::shared_ptr<ZVAAttribute>(std::make_shared<ZVAAttribute>());
    return *instance;
}

void ZVAAttribute::registerSuperProperty(const Value& properties) {
    // Only the shape is checked here: a non-empty dictionary is posted whole as the event's
    // object.
    postBatch(properties, E_ZV_A_SUPER_PROPERTIES_SET, "analytics_init_error32", ZVLogFlagWarning, "analytics_init_error53");
}

void ZVAAttribute::registerPreProperties(const Value& properties) {
    postBatch(properties, E_ZV_A_PRE_PROPERTIES_SET, "analytics_init_error47", ZVLogFlagError, "analytics_init_error48");
}

void ZVAAttribute::unregisterSuperProperty(const Value& key) {
    postKey(key, E_ZV_A_SUPER_PROPERTY_REMOVE, "analytics_init_error33");
}

void ZVAAttribute::unregisterPreProperty(const Value& key) {
    postKey(key, E_ZV_A_PRE_PROPERTY_REMOVE, "analytics_init_error50");
}

void ZVAAttribute::clearSuperProperties() { post(Value(), E_ZV_A_SUPER_PROPERTIES_CLEAR); }

void ZVAAttribute::clearPreProperties() { post(Value(), E_ZV_A_PRE_PROPERTIES_CLEAR); }

Value ZVAAttribute::getSuperProperties() {
    const auto engine = ZuzOzevoInternal::sharedInstance();
    // On the work queue a wait for the queue would never end: everything queued before this
    // block has run already.
    if (!ZVWorkDispatch::isInWorkQueue()) {
        // Posts a block that signals the semaphore and waits until the work queue runs it, so
        // changes this thread posted earlier are applied before the read below.
        const dispatch_semaphore_t done = dispatch_semaphore_create(0);
        post(NSBlock::make([done] { dispatch_semaphore_signal(done); }), E_ZV_A_SYNC_SIGNAL);
        dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    }
    const Value properties = engine->superProperties();
    // Anything other than a dictionary reads as an empty mutable dictionary.
    return properties.isDictionary() ? properties.mutableCopy() : Value::mutableDictionary();
}

Value ZVAAttribute::getPreProperties() {
    // Reads the engine's pre properties directly, without waiting on the work queue.
    const Value properties = ZuzOzevoInternal::sharedInstance()->preProperties();
    return properties.isDictionary() ? properties.mutableCopy() : Value::mutableDictionary();
}

Value ZVAAttribute::propertyFilter(const Value& properties, const std::string& type) {
    // A non-dictionary gives an empty dictionary, not the Null that every refusal below returns.
    if (!properties.isDictionary()) return Value::mutableDictionary();
    const bool pre = type == "pre";
    // Only type "pre" has a count limit and forbids array values; other types differ only in
    // validKey.
    if (pre && properties.count() > kMaxPreProperties) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error68", Value(kMaxPreProperties));
        return Value();
    }
    Value accepted = Value::mutableDictionary();
    // All or nothing: the first bad key or value returns Null, and the entries accepted so far are
    // discarded.
    for (const auto& [key, value] : properties.asDictionary()) {
        if (!validKey(key, type)) return Value();
        if (key.asString().size() > kMaxKeyBytes) {
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error66", key, Value(kMaxKeyBytes));
            return Value();
        }
        if (pre && value.isArray()) {
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error45", key);
            return Value();
        }
        // Non-empty strings are stored unchanged once they pass the byte limit.
        if (ZVUtils::notEmptyString(value)) {
            if (value.asString().size() > kMaxValueBytes) {
                ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error67", value, Value(kMaxValueBytes));
                return Value();
            }
            accepted.setObject(value, key);
        } else if (value.isNumber() && finite(value)) {
            // Numbers are stored as decimals built from their text, so a double 0.1 is stored as
            // exactly 0.1 and true as 1.
            accepted.setObject(decimalOf(value), key);
        } else if (value.isArray()) {
            // Reached only when the type is not "pre"; a Null from filterArray refuses the whole
            // dictionary.
            const Value items = filterArray(value);
            if (items.isNull()) return Value();
            accepted.setObject(items, key);
        } else {
            // The empty string, other kinds, and NaN or infinite numbers.
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error25", key);
            return Value();
        }
    }
    return accepted;
}

Value ZVAAttribute::loadProperties(const std::string& path) {
    // When readOwnFile returns nothing, or the content does not parse to a dictionary, the result
    // is an empty mutable dictionary.
    const auto text = zvusage::readOwnFile(path, kMaxFileBytes);
    if (!text) return Value::mutableDictionary();
    const Value stored = NSPropertyListSerialization::propertyListWithData(*text, NSPropertyListMutableContainers);
    return stored.isDictionary() ? stored.mutableCopy() : Value::mutableDictionary();
}

bool ZVAAttribute::writeProperties(const Value& properties, const std::string& path) {
    const Value::Data data = NSPropertyListSerialization::dataWithPropertyList(
        properties.isDictionary() ? properties : Value::mutableDictionary(), NSPropertyListXMLFormat_v1_0);
    // False both when serialization yields no data and when the atomic write fails; a
    // non-dictionary argument is written as an empty dictionary.
    return !data.empty() && NSDataFile::writeToFile(data, path, NSDataWritingAtomic, nullptr);
}

// The given events stay first, and stored items are appended at index `given` onward, so trimming
// from the end removes only stored items, never the caller's.
void ZVAAttribute::zplusWriteToFile(Value& events) {
    if (!events.isArray()) return;
    const std::string path = ZVHelper::zplusEventsPath();
    const std::size_t given = events.count();
    if (const auto text = zvusage::readOwnFile(path, kMaxFileBytes)) {
        const Value stored = NSPropertyListSerialization::propertyListWithData(*text, NSPropertyListMutableContainers);
        for (const Value& item : stored.asArray()) events.addObject(item);  // nothing unless an array
    }
    if (events.count() == 0) return;
    auto render = [&events] { return NSPropertyListSerialization::dataWithPropertyList(events, NSPropertyListXMLFormat_v1_0); };
    Value::Data data = render();
    // Example: 2 given and 42 stored: drop 10 (40/4), then 7 (30/4), then 5, re-rendering after
    // each pass; stops once the data fits or only the given items are left.
    while (data.size() > kMaxFileBytes && events.count() > given) {
        // A quarter of the stored items at a time, from the end, so a large file takes few passes.
        for (std::size_t drop = std::max<std::size_t>(1, (events.count() - given) / 4); drop > 0; --drop)
            events.removeObjectAtIndex(events.count() - 1);
        data = render();
    }
    // If the given items alone exceed the limit, nothing is written and the file keeps its old
    // contents.
    if (data.empty() || data.size() > kMaxFileBytes) return;
    (void)NSDataFile::writeToFile(data, path, NSDataWritingAtomic, nullptr);
}

// Exposes two class operations to the runtime: "sharedInstance" returns the instance, and
// "megerImpintAndLocalForFirstLaunch" runs the merge and returns Null.
NS_CLASS_LOAD(ZVAAttribute) {
    cls.addClassOperation("sharedInstance",
                          [](ObjCClass&, const Value::Array&) { return Value(ZVAAttribute::sharedInstance()); });
    cls.addClassOperation("megerImpintAndLocalForFirstLaunch", [](ObjCClass&, const Value::Array&) {
        ZVAAttribute::megerImpintAndLocalForFirstLaunch();
        return Value();
    });
}
