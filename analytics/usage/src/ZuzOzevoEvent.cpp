/*
 * Turns the public event, timed-event, game, calculation and page-view calls into records or plain
 * objects and hands them to the shared engine through the work dispatcher. Most event calls first
 * build a small dictionary of optional entries: label, duration, attributes, primary key and
 * count, with Null entries dropped. They pass it to eventJobForRedidid, which checks the app key
 * and event ID, filters the attributes, builds a count, game or calculation record, and posts it
 * from the main queue after stamping the app state. The work type chosen by each call (plain,
 * begin, end, key-value begin or end) decides how the engine treats the record. Page-view calls
 * post the page name directly instead, and do nothing while automatic page tracking is on.
 */
#include <analytics_usage/ZuzOzevoEvent.h>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZVComCalculationEvent.h>
#include <analytics_usage/ZVComCheckEvent.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComEventFactory.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoInternal.h>
#include <platform_dispatch/DispatchQueue.h>

#include "ZVUsageLog.h"

namespace {

// An event dictionary of the given entries, those with a Null value left out.
Value eventDictionary(std::initializer_list<std::pair<const char*, Value>> entries) {
    // Keys are added only for non-null values. For example, {{"label", Value()}, {"du", Value(5)}}
    // yields a dictionary holding only du, and an all-null list yields an empty dictionary.
    Value dict = Value::mutableDictionary();
    for (const auto& [key, value] : entries)
        if (!value.isNull()) dict.setObject(value, Value(key));
    return dict;
}

// An empty or non-string label becomes Null, so eventDictionary leaves it out rather than sending
// an empty label.
Value labelEntry(const Value& label) { return ZVUtils::notEmptyString(label) ? label : Value(); }
// Durations below 1 become Null and are omitted: 0 or -3 drops the du key, while 250 keeps it.
Value durationEntry(int32_t durations) { return durations >= 1 ? Value(durations) : Value(); }

// Every count-type call ends here with kCountEvent and a Null filter type; the workType passed
// through is what the engine later switches on.
void count(const Value& eventID, const Value& dict, int32_t workType) {
    ZuzOzevoEvent::eventJobForRedidid(eventID, dict, ZuzOzevoEvent::kCountEvent, workType, Value());
}

// Goes to the shared engine instance, whose workEvent handles the object according to workType.
void post(const Value& object, int32_t workType) {
    ZVWorkDispatch::sendEvent(object, workType, ZuzOzevoInternal::sharedInstance());
}

// True (and the warning logged) while automatic page tracking replaces the manual calls.
bool automaticPages() {
    // With automatic paging off, the manual page calls go ahead; otherwise each call logs a
    // warning and its caller returns early.
    if (!ZuzOzevoApp::sharedInstance()->autoPageEnabled()) return false;
    ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn27");
    return true;
}

}  // namespace

// The plain form sends a Null dictionary, not an empty one; the event ID is checked later, in
// eventJobForRedidid.
void ZuzOzevoEvent::event(const Value& eventID) { count(eventID, Value(), E_ZV_A_EVENT); }

void ZuzOzevoEvent::event(const Value& eventID, const Value& label) {
    // An invalid label drops the whole event rather than sending it without a label.
    if (!ZVComCheckEvent::validLabel(label)) return;
    count(eventID, eventDictionary({{"label", labelEntry(label)}}), E_ZV_A_EVENT);
}

void ZuzOzevoEvent::eventDurations(const Value& eventID, int32_t durations) {
    count(eventID, eventDictionary({{"du", durationEntry(durations)}}), E_ZV_A_EVENT);
}

void ZuzOzevoEvent::event(const Value& eventID, const Value& label, int32_t durations) {
    if (!ZVComCheckEvent::validLabel(label)) return;
    count(eventID, eventDictionary({{"label", labelEntry(label)}, {"du", durationEntry(durations)}}), E_ZV_A_EVENT);
}

void ZuzOzevoEvent::eventAttributes(const Value& eventID, const Value& attributes) {
    // Attributes are not checked here; eventJobForRedidid filters a non-empty dictionary and drops
    // the event if the filter fails.
    count(eventID, eventDictionary({{"attributes", attributes}}), E_ZV_A_EVENT);
}

void ZuzOzevoEvent::eventAttributes(const Value& eventID, const Value& attributes, int32_t durations) {
    count(eventID, eventDictionary({{"attributes", attributes}, {"du", durationEntry(durations)}}), E_ZV_A_EVENT);
}

void ZuzOzevoEvent::gameEvent(const Value& eventID, const Value& attributes) {
    // Game events bypass the count helper so that they can pass kGameEvent, which makes the
    // factory build a game record without label or primary key.
    eventJobForRedidid(eventID, eventDictionary({{"attributes", attributes}}), kGameEvent, E_ZV_A_EVENT, Value());
}

void ZuzOzevoEvent::gameEvent(const Value& eventID, const Value& attributes, int32_t durations) {
    eventJobForRedidid(eventID, eventDictionary({{"attributes", attributes}, {"du", durationEntry(durations)}}),
                       kGameEvent, E_ZV_A_EVENT, Value());
}

void ZuzOzevoEvent::eventCalculation(const Value& eventID, const Value& attributes, int32_t counter) {
    // The counter travels as a decimal string (42 becomes "42"), so the count entry is never Null
    // and is always present.
    eventJobForRedidid(eventID, eventDictionary({{"count", Value(std::to_string(counter))}, {"attributes", attributes}}),
                       kCalculationEvent, E_ZV_A_EVENT, Value());
}

// Forwards with a Null label, so the label check in the two-argument form decides this case too.
void ZuzOzevoEvent::beginEvent(const Value& eventID) { beginEvent(eventID, Value()); }

void ZuzOzevoEvent::beginEvent(const Value& eventID, const Value& label) {
    if (!ZVComCheckEvent::validLabel(label)) return;
    count(eventID, eventDictionary({{"label", labelEntry(label)}}), E_ZV_A_EVENT_BEGIN);
}

// Forwards with a Null label; the end form has no label check, so this always proceeds to the
// count helper.
void ZuzOzevoEvent::endEvent(const Value& eventID) { endEvent(eventID, Value()); }

void ZuzOzevoEvent::endEvent(const Value& eventID, const Value& label) {
    // No label test: the end must still meet its begin.
    count(eventID, eventDictionary({{"label", labelEntry(label)}}), E_ZV_A_EVENT_END);
}

// The primary key is included only as a non-empty string; otherwise the dictionary holds just the
// attributes.
void ZuzOzevoEvent::beginEvent(const Value& eventID, const Value& primaryKey, const Value& attributes) {
    count(eventID,
          eventDictionary({{"attributes", attributes},
                           {"primaryKey", ZVUtils::notEmptyString(primaryKey) ? primaryKey : Value()}}),
          E_ZV_A_EKV_BEGIN);
}

// Ends a key-value event by primary key alone; no attributes are sent.
void ZuzOzevoEvent::endEventPrimaryKey(const Value& eventID, const Value& primaryKey) {
    count(eventID, eventDictionary({{"primaryKey", ZVUtils::notEmptyString(primaryKey) ? primaryKey : Value()}}),
          E_ZV_A_EKV_END);
}

void ZuzOzevoEvent::logPageView(const Value& pageName, int32_t seconds) {
    if (automaticPages()) return;
    // Rejects an empty name or a duration under one second, and logs both values.
    if (ZVUtils::isEmptyString(pageName) || seconds < 1) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error51", pageName, Value(seconds));
        return;
    }
    // Posts a three-element array: the name, the duration in milliseconds as a double (3 seconds
    // becomes 3000.0), and the current UTC time in milliseconds.
    post(Value::array({pageName, Value(static_cast<double>(seconds) * 1000.0), Value(ZVUtils::UTCIntervalMS())}),
         E_ZV_A_PAGE_ADD);
}

void ZuzOzevoEvent::beginLogPageView(const Value& pageName) {
    if (automaticPages()) return;
    if (ZVUtils::isEmptyString(pageName)) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error52", pageName);
        return;
    }
    // Only the name is posted; the engine records the begin time when it handles the work event.
    post(pageName, E_ZV_A_PAGE_BEGIN);
}

void ZuzOzevoEvent::endLogPageView(const Value& pageName) {
    if (automaticPages()) return;
    // There is no empty-name check here; the engine's pageEnd ignores an empty or unknown name.
    post(pageName, E_ZV_A_PAGE_END);
}

bool ZuzOzevoEvent::validEventID(const Value& eventID) {
    return !ZVUtils::isEmptyString(eventID) && ZVComCheckEvent::validEventIDText(eventID.asStdString());
}

Value ZuzOzevoEvent::filterAttributes(const Value& attributes, const Value& type) {
    // The checker fills this with the attributes it accepts; it is returned only if the whole
    // check succeeds, otherwise Null is returned.
    Value accepted = Value::mutableDictionary();
    if (!ZVComCheckEvent::filterAttributes(attributes, type, ZVComCheckEvent::ReservedKeys::EventFilter, &accepted))
        return Value();
    const Value& counter = attributes.objectForKey(Value("__ct__"));
    // Whenever the input has a __ct__ entry, it is copied onto the result from the input, whatever
    // the filter did with it.
    if (attributes.containsObject(Value("__ct__"))) accepted.setObject(counter, Value("__ct__"));
    return accepted;
}

void ZuzOzevoEvent::eventJobForRedidid(const Value& eventID, const Value& eventAttributes, int32_t flags,
                                       int32_t workType, const Value& type) {
    const auto key = ZVConfigureCache::sharedInstance()->appkey();
    // Without a non-empty app key the event is dropped with a warning, before any other check
    // runs.
    if (!key || ZVUtils::isEmptyString(Value(*key))) {
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn29", eventID);
        return;
    }
    if (!ZVComCheckEvent::validEventID(eventID)) return;
    const Value attributes = eventAttributes.objectForKey(Value("attributes"));
    const int64_t duration = eventAttributes.objectForKey(Value("du")).intValue();
    // A label that is not a string becomes the empty string.
    const std::string label = eventAttributes.objectForKey(Value("label")).isString()
                                  ? eventAttributes.objectForKey(Value("label")).asStdString()
                                  : std::string();
    const Value counter = eventAttributes.objectForKey(Value("count"));
    const Value primaryKey = eventAttributes.objectForKey(Value("primaryKey"));
    // Only a non-empty attribute dictionary is filtered, and a failing filter drops the event;
    // non-dictionary attributes reach the factory unchanged.
    if (attributes.isDictionary() && attributes.count() > 0 && !ZVComCheckEvent::filterAttributes(attributes, type))
        return;

    const std::string id = eventID.asStdString();
    std::shared_ptr<ZVComEvent> record;
    // Calculation events get their own record type; game and ordinary count events share the count
    // record and differ only in the factory call.
    if (flags == kCalculationEvent) {
        auto made = std::make_shared<ZVComCalculationEvent>();
        ZVComEventFactory::calculationEvent(*made, id, attributes, counter.stringValue());
        record = made;
    } else {
        auto made = std::make_shared<ZVComCountEvent>();
        // Game records take no label or primary key; for count records, a non-string primary key
        // becomes the empty string.
        if (flags == kGameEvent)
            ZVComEventFactory::gameEvent(*made, id, attributes, duration);
        else
            ZVComEventFactory::countEvent(*made, id, label, attributes, duration,
                                          primaryKey.isString() ? primaryKey.asStdString() : std::string());
        record = made;
    }
    // The application state is read on the main thread; the record goes out from there.
    dispatch_async(dispatch_get_main_queue(), [record, workType] {
        // The state is written under _$status just before posting, so it reflects the app state
        // when the main queue runs the block, not at the time of the call.
        record->values.setObject(Value(ZVHelper::getAppState()), Value("_$status"));
        // The block captures the record by shared pointer, which keeps it alive until the main
        // queue has run the block.
        post(Value(record), workType);
    });
}
