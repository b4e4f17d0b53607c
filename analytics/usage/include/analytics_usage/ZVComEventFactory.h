#pragma once
// Fills event records that the caller made: game events (type "gkv"), counted or timed events
// and calculation events. Class operations only; the record is the caller's (no lock).

#include <string>

#include <platform_runtime/Value.h>

class ZVComCountEvent;
class ZVComCalculationEvent;

struct ZVComEventFactory {
    static void gameEvent(ZVComCountEvent& event, const std::string& eventId, const Value& attributes,
                          int64_t durations);
    static void countEvent(ZVComCountEvent& event, const std::string& eventId, const std::string& label,
                           const Value& attributes, int64_t durations, const std::string& primarykey);
    static void calculationEvent(ZVComCalculationEvent& event, const std::string& eventId, const Value& attributes,
                                 const std::string& counter);
};
