#pragma once
// The checks an event passes before it is recorded: its id, its label and its attribute
// dictionary. Each check answers whether the item may be recorded and writes one log line
// for a refusal; nothing is shortened. Class operations only, any thread, no lock.

#include <cstddef>
#include <string>

#include <platform_runtime/Value.h>

struct ZVComCheckEvent {
    static constexpr std::size_t kMaxIdBytes = 128, kMaxLabelBytes = 256, kMaxAttributes = 100,
                                 kMaxKeyBytes = 128, kMaxValueBytes = 256, kMaxURLValueBytes = 1024,
                                 kMaxArrayItems = 10;

    // Which keys an attribute check reserves: the recorded event's ("id", "ts", "du", "__ct__",
    // "pn", "ds", "_$sp", "$st_fl", "_$status"), or those of the event class's own filter ("id",
    // "ts", "du", "zplus_st", "hws", "pn", "sws", "_$!ts", "_$!id", "_$!du", "_$!c", "_$sp",
    // "_$!sp", "$st_fl"). Both reserve "_$!link" unless the type is "deepLink".
    enum class ReservedKeys { Record, EventFilter };

    // Not empty, not dropped by the event black and white lists, then validEventIDText.
    static bool validEventID(const Value& eventID);
    // The id's own text: not the reserved "_$!deep_link", at most 128 UTF-8 bytes and not only
    // spaces and tabs. A refusal is logged.
    static bool validEventIDText(const std::string& eventID);
    // Empty (allowed, left out), or at most 256 UTF-8 bytes.
    static bool validLabel(const Value& label);
    // A non-empty dictionary of at most 100 entries without reserved keys ("_$!link" is
    // allowed only with the type "deepLink"), each value a string, a finite number or an
    // array of at most 10 strings and finite numbers, within the byte limits. Entries are
    // tested in key order; the first refusal answers NO.
    static bool filterAttributes(const Value& attributes, const Value& type);
    // The same rules with the reserved list named. Without `accepted` the first refusal answers
    // NO; with it every entry is tested, the accepted ones are added to it and the answer is YES
    // unless the whole dictionary is refused (not a dictionary, empty, over 100 entries).
    static bool filterAttributes(const Value& attributes, const Value& type, ReservedKeys reserved,
                                 Value* accepted);
};
