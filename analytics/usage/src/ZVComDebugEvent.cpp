/*
 * Builds a dictionary from a debug event's ID, attributes, header and path, keeping only the
 * non-empty parts, and sends it through the work dispatch as a check-upload event. One shared
 * instance serves every caller.
 */
#include <analytics_usage/ZVComDebugEvent.h>

#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZuzOzevoInternal.h>

std::shared_ptr<ZVComDebugEvent> ZVComDebugEvent::sharedInstance() {
    // Never destroyed: a check event queued at exit may still read it.
    static const auto* instance = new std::shared_ptr<ZVComDebugEvent>(std::make_shared<ZVComDebugEvent>());
    return *instance;
}

void ZVComDebugEvent::onDebugEvent(const Value& eventID, const Value& attributes, const Value& header,
                                   const Value& pathUrl) {
    Value event = Value::mutableDictionary();
    if (ZVUtils::notEmptyString(eventID)) event.setObject(eventID, Value("eventId"));
    if (attributes.isDictionary() && attributes.count() > 0) event.setObject(attributes, Value("attributes"));
    if (header.isDictionary() && header.count() > 0) event.setObject(header, Value("header"));
    if (ZVUtils::notEmptyString(pathUrl)) event.setObject(pathUrl, Value("pathUrl"));
    // When all four parts are missing or empty, nothing is sent.
    if (event.count() == 0) return;
    ZVWorkDispatch::sendEvent(event, E_ZV_A_CHECK_UPLOAD, ZuzOzevoInternal::sharedInstance());
}
