// The engine's property, module-tag and check-event work events (515-523, 276).
#include <analytics_usage/ZuzOzevoInternal.h>

#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVAAttribute.h>
#include <analytics_usage/ZVComCheckEvent.h>
#include <analytics_usage/ZVComDebugEvent.h>
#include <analytics_usage/ZVComPackage.h>

#include "ZVUsageLog.h"

namespace {

// Once this many module tags exist, any set is refused, even for a key that is already present.
constexpr std::size_t kMaxModuleTags = 30;
// A check event closer than this to the previous one is dropped; with 501, a gap of exactly 500 ms
// still counts as too close.
constexpr uint64_t kCheckEventSpacingMS = 501;
constexpr char kSdkVersion[] = "7.3.5";

// Picks the pre-property file or the super-property file.
std::string propertyPath(bool pre) { return pre ? ZVHelper::zplusPreFilePath() : ZVHelper::zplusSuperFilePath(); }

// Anything but a dictionary becomes an empty mutable dictionary.
Value mutableDictionaryOf(const Value& value) {
    return value.isDictionary() ? value.mutableCopy() : Value::mutableDictionary();
}

}  // namespace

// Runs under workEvent's lock, so members are changed directly.
void ZuzOzevoInternal::handlePropertyEvent(const ZVDispatchEvent& event) {
    const Value& object = event.object;
    switch (event.eEventType) {
        case E_ZV_A_SUPER_PROPERTIES_SET: setProperties(object, false); break;
        case E_ZV_A_PRE_PROPERTIES_SET: setProperties(object, true); break;
        case E_ZV_A_SUPER_PROPERTY_REMOVE: removeProperty(object, false); break;
        case E_ZV_A_PRE_PROPERTY_REMOVE: removeProperty(object, true); break;
        case E_ZV_A_SUPER_PROPERTIES_CLEAR: clearProperties(false); break;
        case E_ZV_A_PRE_PROPERTIES_CLEAR: clearProperties(true); break;
        case E_ZV_A_MODULE_TAG_SET: setModuleTag(object); break;
        case E_ZV_A_MODULE_TAG_REMOVE: ZVHelper::sharedInstance()->removeModuleTag(object.stringValue()); break;
        case E_ZV_A_CHECK_UPLOAD: checkUpload(object); break;
        default: break;
    }
}

void ZuzOzevoInternal::setProperties(const Value& object, bool pre) {
    // This is a reference to the member itself, so the assignment at the end replaces the stored
    // dictionary.
    Value& stored = pre ? zplusPreDic_ : zplusDic_;
    Value merged = mutableDictionaryOf(stored);
    // A non-dictionary object still rewrites the file with the current entries.
    if (object.isDictionary()) {
        // Pre-properties are filtered together with the stored ones: the count limit holds
        // for both.
        Value batch = object;
        if (pre) {
            batch = mutableDictionaryOf(stored);
            // In the batch, new values override stored ones before filtering.
            for (const auto& [key, value] : object.asDictionary()) batch.setObject(value, key);
        }
        // Only what the filter accepts is merged; if it rejects one of three keys, the other two
        // are merged and logged.
        const Value accepted = ZVAAttribute::propertyFilter(batch, pre ? "pre" : "sp");
        if (accepted.isDictionary() && accepted.count() > 0) {
            for (const auto& [key, value] : accepted.asDictionary()) merged.setObject(value, key);
            ZVLOG_USAGE(ZVLogFlagInfo, pre ? "analytics_init_info5" : "analytics_init_info1", accepted);
        } else {
            // When nothing is accepted, the stored entries stay as they were.
            ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn5", object);
        }
    }
    // A failed write is not reported: the dictionary in memory still holds the entries.
    (void)ZVAAttribute::writeProperties(merged, propertyPath(pre));
    stored = merged;
}

void ZuzOzevoInternal::removeProperty(const Value& key, bool pre) {
    Value& stored = pre ? zplusPreDic_ : zplusDic_;
    if (!stored.isDictionary()) return;
    // A key longer than kMaxKeyBytes is refused before any lookup.
    if (key.asString().size() > ZVAAttribute::kMaxKeyBytes) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error69", Value(ZVAAttribute::kMaxKeyBytes));
        return;
    }
    if (stored.containsObject(key)) {
        stored.removeObjectForKey(key);
        ZVLOG_USAGE(ZVLogFlagInfo, pre ? "analytics_init_info7" : "analytics_init_info6", key);
    } else {
        ZVLOG_USAGE(ZVLogFlagWarning, pre ? "analytics_init_warn16" : "analytics_init_warn15", key);
    }
    if (stored.count() == 0) {
        // Registering an empty dictionary is refused, so no later set would rewrite the file:
        // the removed entry would come back at the next launch.
        (void)ZVAAttribute::writeProperties(stored, propertyPath(pre));
        return;
    }
    const auto attribute = ZVAAttribute::sharedInstance();
    // The remaining entries are registered again with the attribute singleton.
    pre ? attribute->registerPreProperties(stored.copy()) : attribute->registerSuperProperty(stored.copy());
}

// Empties the dictionary in memory and deletes the file, so the properties are not loaded at the
// next launch.
void ZuzOzevoInternal::clearProperties(bool pre) {
    (pre ? zplusPreDic_ : zplusDic_) = Value::mutableDictionary();
    (void)ZVFileUtility::removeFile(propertyPath(pre));
}

void ZuzOzevoInternal::setModuleTag(const Value& object) {
    const auto helper = ZVHelper::sharedInstance();
    if (helper->moduleTag().count() >= kMaxModuleTags) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error79", Value(kMaxModuleTags));
        return;
    }
    const std::string key = object.objectForKey(Value("moduleKey")).stringValue();
    const Value value = object.objectForKey(Value("value"));
    // A Null value removes the tag instead of setting it.
    if (value.isNull())
        helper->removeModuleTag(key);
    else
        helper->setModuleTagValue(key, value);
}

void ZuzOzevoInternal::checkUpload(const Value& object) {
    const Value eventID = object.objectForKey(Value("eventId"));
    const Value given = object.objectForKey(Value("attributes"));
    const Value attributes = given.isDictionary() ? given : Value::mutableDictionary();
    const Value path = object.objectForKey(Value("pathUrl"));
    auto builder = std::make_shared<ZVEnvelopeBuild>();
    if (!ZVComCheckEvent::validEventID(eventID)) return;
    // Non-empty attributes must pass the filter with a Null type; empty attributes skip it.
    if (attributes.count() > 0 && !ZVComCheckEvent::filterAttributes(attributes, Value())) return;

    // One check event per more than 500 ms; a dropped one still moves the time.
    const auto debug = ZVComDebugEvent::sharedInstance();
    const uint64_t now = ZVUtils::UTCIntervalMS();
    const uint64_t last = debug->ts();
    debug->setTs(now);
    // For example, with last at 1000, a call at 1400 is dropped but becomes the new last; a call
    // at 1902 is then sent.
    if (now < last + kCheckEventSpacingMS) return;

    Value record = Value::mutableDictionary();
    record.setObject(Value(now), Value("ts"));
    record.setObject(eventID, Value("id"));
    record.setObject(Value(0), Value("ds"));
    // Attributes are copied last, so an attribute named ts, id or ds replaces the fixed value.
    for (const auto& [key, value] : attributes.asDictionary()) record.setObject(value, key);
    // The record travels as a JSON string; if serialisation fails, the context is empty.
    const Value wrapper = Value::dict({{"type", "ekv"},
                                       {"context", ZVUtils::JSONFragment(record).value_or("")},
                                       {"sessionId", sessionID_}});
    // Only the key-value slot of the package is filled; all other slots are Null.
    const Value package = ZVComPackage::packageWithErrors(Value(), Value::array({wrapper}), Value(), Value(), Value(),
                                                          Value(), Value(), Value(), Value());
    // The package header, or an empty dictionary if there is none, gets the base header fields
    // before the envelope is built.
    Value header = mutableDictionaryOf(package.objectForKey(Value("header")));
    ZVBuildPayload::buildBaseheader(header);
    (void)builder->buildEnvelopeWithExtHeader(header, package.objectForKey(Value("content")), path.stringValue(), "v",
                                              kSdkVersion);
    ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_verbose1", record);
}
