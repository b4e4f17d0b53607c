/*
 * Fills in events that the caller has already created. Count events get duration, ID, an optional
 * label, attributes merged into values, and an optional primary key. Game events are count events
 * of type "gkv" with no label or key. Calculation events get the counter ct, the ID and the
 * attributes.
 */
#include <analytics_usage/ZVComEventFactory.h>

#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVComCalculationEvent.h>
#include <analytics_usage/ZVComCountEvent.h>

namespace {

void mergeAttributes(ZVComEvent& event, const Value& attributes) {
    // Attributes overwrite existing values under the same key; other values stay.
    for (const auto& [key, value] : attributes.asDictionary()) event.values.setObject(value, key);
}

}  // namespace

void ZVComEventFactory::gameEvent(ZVComCountEvent& event, const std::string& eventId, const Value& attributes,
                                  int64_t durations) {
    event.type = "gkv";
    countEvent(event, eventId, "", attributes, durations, "");
}

void ZVComEventFactory::countEvent(ZVComCountEvent& event, const std::string& eventId, const std::string& label,
                                   const Value& attributes, int64_t durations, const std::string& primarykey) {
    event.du = durations;
    event.event_id = eventId;
    // An empty label or primary key leaves the event's current field unchanged rather than
    // clearing it.
    if (ZVUtils::notEmptyString(Value(label))) event.label = label;
    mergeAttributes(event, attributes);
    if (ZVUtils::notEmptyString(Value(primarykey))) event.key = primarykey;
}

void ZVComEventFactory::calculationEvent(ZVComCalculationEvent& event, const std::string& eventId,
                                         const Value& attributes, const std::string& counter) {
    event.ct = counter;
    event.event_id = eventId;
    mergeAttributes(event, attributes);
}
