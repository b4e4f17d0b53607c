#pragma once
// The event and page calls of the public interface, turned into work events for the engine:
// an event is checked (id, label, attributes), made into a record, stamped on the main queue
// with the application state ("_$status") and posted there; a page call is posted at once.
//
// Class operations only, any thread; they take no lock. A refused call writes one log line
// and records nothing. Durations are ms, page-view lengths seconds.

#include <cstdint>

#include <platform_runtime/Value.h>

struct ZuzOzevoEvent {
    // Record kinds: game event ("gkv"), counted event, calculation event.
    enum Flags : int32_t { kGameEvent = 256, kCountEvent = 257, kCalculationEvent = 258 };

    static void event(const Value& eventID);
    static void event(const Value& eventID, const Value& label);
    static void eventDurations(const Value& eventID, int32_t durations);
    static void event(const Value& eventID, const Value& label, int32_t durations);
    static void eventAttributes(const Value& eventID, const Value& attributes);
    static void eventAttributes(const Value& eventID, const Value& attributes, int32_t durations);
    static void gameEvent(const Value& eventID, const Value& attributes);
    static void gameEvent(const Value& eventID, const Value& attributes, int32_t durations);
    static void eventCalculation(const Value& eventID, const Value& attributes, int32_t count);
    static void beginEvent(const Value& eventID);
    static void beginEvent(const Value& eventID, const Value& label);
    static void endEvent(const Value& eventID);
    static void endEvent(const Value& eventID, const Value& label);
    static void beginEvent(const Value& eventID, const Value& primaryKey, const Value& attributes);
    static void endEventPrimaryKey(const Value& eventID, const Value& primaryKey);

    // Manual pages; while automatic page tracking is on each only logs "analytics_init_warn27".
    static void logPageView(const Value& pageName, int32_t seconds);
    static void beginLogPageView(const Value& pageName);
    static void endLogPageView(const Value& pageName);

    // The event class's own checks, which the event path does not use (it runs the record
    // checks of ZVComCheckEvent). An id passes when it is not empty (refused without a log
    // line) and its text passes ZVComCheckEvent::validEventIDText; the event filters are not
    // asked.
    static bool validEventID(const Value& eventID);
    // The entries of `attributes` that pass the attribute rules with the event filter's
    // reserved keys (ZVComCheckEvent::ReservedKeys::EventFilter), each refused entry logged and
    // left out, plus the input's "__ct__" value as it is; Null when the dictionary is refused
    // whole (not a dictionary, empty, over 100 entries).
    static Value filterAttributes(const Value& attributes, const Value& type);

    // The common event path: checks, the record of the kind `flags`, the main-queue hop and
    // the post of `workType`.
    static void eventJobForRedidid(const Value& eventID, const Value& eventAttributes, int32_t flags,
                                   int32_t workType, const Value& type);
};
