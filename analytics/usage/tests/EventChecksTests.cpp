// The checks an event passes before it is recorded (ids, labels, attributes), and what the
// public event calls record: kinds, durations, labels, counters and the application state.

#include <cmath>
#include <limits>

#include <analytics_usage/ZVComCalculationEvent.h>
#include <analytics_usage/ZVComCheckEvent.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComFilterManager.h>
#include <analytics_usage/ZuzOzevo.h>
#include <analytics_usage/ZuzOzevoEvent.h>

#include "FacadeTestSupport.h"
#include "ImprintTestSupport.h"

using namespace zvtest;

namespace {

// A check's answer and the log line it wrote ("" for none).
struct CheckCase {
    const char* name;
    Value input;
    bool accepted;
    const char* logKey;
};

// The first take() clears earlier log lines. After the check runs, only the last new line is
// compared, and only when logKey is non-empty; with "" the log is not checked at all.
void expectCheck(const CheckCase& c, const std::function<bool(const Value&)>& check) {
    SCOPED_TRACE(c.name);
    ZVCommonLogManager::take();
    EXPECT_EQ(check(c.input), c.accepted);
    const auto lines = ZVCommonLogManager::take();
    if (*c.logKey) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, c.logKey);
    }
}

Value attributes(std::initializer_list<std::pair<Value, Value>> entries) { return Value::dict(entries); }

// The keys are "k0" to "k(count-1)" with their index as value, which is used to test the 100-entry
// limit.
Value manyAttributes(std::size_t count) {
    Value dict = Value::mutableDictionary();
    for (std::size_t i = 0; i < count; ++i) dict.setObject(Value(int64_t(i)), Value("k" + std::to_string(i)));
    return dict;
}

// Numbers sit at even indexes and "s" at odd ones, so each array mixes numbers and strings.
Value items(std::size_t count) {
    Value list = Value::mutableArray();
    for (std::size_t i = 0; i < count; ++i) list.addObject(i % 2 ? Value("s") : Value(int64_t(i)));
    return list;
}

}  // namespace

TEST(EventChecks, Ids) {
    // This is the separator between entries in black-list text, as FilterTests shows with "a" +
    // kSep + "b".
    const std::string sep = "\xC4\x82";
    (void)ZVComFilterManager::sharedInstance();  // its list handlers take the lists from the merge
    // An empty white list plus a black list of two ids, so "blocked" is dropped by the filter
    // manager.
    mergeImprint({{"ekv_wl", ""}, {"ekv_bl", "blocked" + sep + "other"}});
    // The limit is 128 bytes, not characters: 42 three-byte characters (126 bytes) pass and 43
    // (129) fail. Blank, absent and non-string ids share error71, the reserved id logs error17 and
    // a black-listed id logs warn1.
    const CheckCase cases[] = {
        {"128 bytes", Value(repeated(128)), true, ""},
        {"129 bytes", Value(repeated(129)), false, "analytics_init_error40"},
        {"42 three-byte characters (126 bytes)", Value(threeByteCharacters(42)), true, ""},
        {"43 three-byte characters (129 bytes)", Value(threeByteCharacters(43)), false, "analytics_init_error40"},
        {"white space and line breaks only", Value(" \n\t "), false, "analytics_init_error71"},
        {"absent", Value(), false, "analytics_init_error71"},
        {"not a string", Value(12), false, "analytics_init_error71"},
        {"reserved deep-link id", Value("_$!deep_link"), false, "analytics_init_error17"},
        {"dropped by the black list", Value("blocked"), false, "analytics_event_warn1"},
        {"an ordinary id", Value("open_list"), true, ""},
    };
    for (const auto& c : cases) expectCheck(c, [](const Value& v) { return ZVComCheckEvent::validEventID(v); });
    // Both lists are cleared so later tests run with no list in force.
    mergeImprint({{"ekv_wl", ""}, {"ekv_bl", ""}});
}

TEST(EventChecks, LabelsAndAttributes) {
    // A label may be up to 256 bytes, and an empty label is accepted.
    const CheckCase labels[] = {
        {"256 bytes", Value(repeated(256)), true, ""},
        {"257 bytes", Value(repeated(257)), false, "analytics_init_error72"},
        {"empty", Value(""), true, ""},
    };
    for (const auto& c : labels) expectCheck(c, [](const Value& v) { return ZVComCheckEvent::validLabel(v); });

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Limits: 100 entries, 128-byte keys, 256-byte strings (1024 for "_$!url"), and arrays of at
    // most 10 numbers or strings, each item at most 256 bytes. An empty string passes with warn7.
    // Dictionary values, NaN and infinity are refused. A non-dictionary or an empty dictionary is
    // refused, and its log is not checked.
    const CheckCase cases[] = {
        {"100 attributes", manyAttributes(100), true, ""},
        {"101 attributes", manyAttributes(101), false, "analytics_init_error65"},
        {"key of 128 bytes", attributes({{repeated(128), "v"}}), true, ""},
        {"key of 129 bytes", attributes({{repeated(129), "v"}}), false, "analytics_init_error59"},
        {"string of 256 bytes", attributes({{"k", repeated(256)}}), true, ""},
        {"string of 257 bytes", attributes({{"k", repeated(257)}}), false, "analytics_init_error61"},
        {"url of 1024 bytes", attributes({{"_$!url", repeated(1024)}}), true, ""},
        {"url of 1025 bytes", attributes({{"_$!url", repeated(1025)}}), false, "analytics_init_error61"},
        {"empty string, with a warning", attributes({{"k", ""}}), true, "analytics_init_warn7"},
        {"array of 10 numbers and strings", attributes({{"k", items(10)}}), true, ""},
        {"array of 11 items", attributes({{"k", items(11)}}), false, "analytics_init_error64"},
        {"array holding a dictionary", attributes({{"k", Value::array({1, Value::dict({{"a", 1}})})}}), false,
         "analytics_init_error62"},
        {"array item of 257 bytes", attributes({{"k", Value::array({Value(repeated(257))})}}), false,
         "analytics_init_error63"},
        {"a dictionary value", attributes({{"k", Value::dict({{"a", 1}})}}), false, "analytics_init_error61"},
        {"NaN", attributes({{"k", nan}}), false, "analytics_init_error61"},
        {"infinity", attributes({{"k", -inf}}), false, "analytics_init_error61"},
        {"NaN inside an array", attributes({{"k", Value::array({1, nan})}}), false, "analytics_init_error62"},
        {"the first refusal in key order decides",
         attributes({{"a_long", repeated(257)}, {"b_nan", nan}}), false, "analytics_init_error61"},
        {"link outside a deep link", attributes({{"_$!link", "x"}}), false, "analytics_init_error37"},
        {"not a dictionary", Value("k"), false, ""},
        {"empty dictionary", Value::mutableDictionary(), false, ""},
    };
    // A null second argument means no deep link, so "_$!link" is refused with error37 in that
    // case.
    for (const auto& c : cases) expectCheck(c, [](const Value& v) { return ZVComCheckEvent::filterAttributes(v, Value()); });

    // These reserved keys are refused even with "deepLink" as the second argument, while "_$!link"
    // passes only with it.
    for (const char* key : {"id", "ts", "du", "__ct__", "pn", "ds", "_$sp", "$st_fl", "_$status"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ZVComCheckEvent::filterAttributes(attributes({{key, "v"}}), Value("deepLink")));
    }
    EXPECT_TRUE(ZVComCheckEvent::filterAttributes(attributes({{"_$!link", "x"}}), Value("deepLink")));
}

TEST(EventChecks, TheEventClassesOwnChecks) {
    const std::string sep = "\xC4\x82";
    (void)ZVComFilterManager::sharedInstance();
    mergeImprint({{"ekv_wl", ""}, {"ekv_bl", "blocked" + sep + "other"}});
    // The same kinds of ids go through ZuzOzevoEvent::validEventID. Blank and absent ids are
    // refused here without any log line, and a black-listed id passes because this check does not
    // consult the filter.
    const struct {
        const char* name;
        Value id;
        bool accepted;
        const char* logKey;  // the one line written, "" for none
    } ids[] = {
        {"128 bytes", Value(repeated(128)), true, ""},
        {"43 three-byte characters (129 bytes)", Value(threeByteCharacters(43)), false, "analytics_init_error40"},
        {"reserved deep-link id", Value("_$!deep_link"), false, "analytics_init_error17"},
        {"spaces and tabs only", Value(" \t "), false, ""},
        {"absent", Value(), false, ""},
        {"dropped by the black list, which this check does not ask", Value("blocked"), true, ""},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.name);
        ZVCommonLogManager::take();
        EXPECT_EQ(ZuzOzevoEvent::validEventID(c.id), c.accepted);
        const auto lines = ZVCommonLogManager::take();
        // Exactly one line or none must appear, which is stricter than expectCheck, where extra
        // earlier lines go unchecked.
        ASSERT_EQ(lines.size(), *c.logKey ? 1u : 0u);
        if (*c.logKey) {
            EXPECT_EQ(lines[0].message, c.logKey);
        }
    }
    mergeImprint({{"ekv_wl", ""}, {"ekv_bl", ""}});

    // Refused entries are left out, not the whole dictionary; its reserved keys are its own.
    const Value given = attributes({{"k", "v"},
                                    {"zplus_st", "x"},
                                    {"_$!id", "y"},
                                    {"_$status", 1},
                                    {"ds", "d"},
                                    {"nested", Value::dict({{"a", 1}})},
                                    {"_$!link", "l"},
                                    {"__ct__", repeated(257)}});
    // The plain pair, "_$status", "ds" and "__ct__" survive, the last even at 257 bytes;
    // "zplus_st", "_$!id", the nested dictionary and "_$!link" are left out.
    const Value kept = Value::dict({{"k", "v"}, {"_$status", 1}, {"ds", "d"}, {"__ct__", repeated(257)}});
    ZVCommonLogManager::take();
    EXPECT_EQ(ZuzOzevoEvent::filterAttributes(given, Value()), kept) << "the counter is carried over as it is";
    std::vector<std::string> refusals;
    for (const auto& line : ZVCommonLogManager::take()) refusals.push_back(line.message);
    EXPECT_EQ(refusals.size(), 5u) << "one line for each entry left out";
    // With "deepLink" as context, "_$!link" is kept in addition to the entries above.
    Value withLink = kept.mutableCopy();
    withLink.setObject(Value("l"), Value("_$!link"));
    EXPECT_EQ(ZuzOzevoEvent::filterAttributes(given, Value("deepLink")), withLink);

    // A non-dictionary, an empty dictionary or more than 100 entries makes the whole result Null
    // rather than a partial dictionary, while exactly 100 entries come back unchanged.
    for (const auto& [name, whole] : {std::pair<const char*, Value>{"not a dictionary", Value("k")},
                                      {"empty", Value::mutableDictionary()},
                                      {"101 entries", manyAttributes(101)}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ZuzOzevoEvent::filterAttributes(whole, Value()).isNull());
    }
    EXPECT_EQ(ZuzOzevoEvent::filterAttributes(manyAttributes(100), Value()), manyAttributes(100));
}

TEST(EventChecks, RefusedCallsRecordNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each public call is refused with one more line of its key and records nothing; together with
    // RecordsOfEachKind, durations are accepted only from 1 to 7199999.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* logKey;
    } cases[] = {
        {"label of 257 bytes", [] { ZuzOzevo::event(Value("e"), Value(repeated(257))); }, "analytics_init_error72"},
        {"NaN attribute", [nan] { ZuzOzevo::eventAttributes(Value("e"), Value::dict({{"k", nan}})); },
         "analytics_init_error61"},
        {"duration 0", [] { ZuzOzevo::eventDurations(Value("e"), 0); }, "analytics_init_error70"},
        {"duration -1", [] { ZuzOzevo::eventDurations(Value("e"), -1); }, "analytics_init_error70"},
        {"duration 7200000", [] { ZuzOzevo::event(Value("e"), Value("l"), 7200000); }, "analytics_init_error70"},
        {"duration with attributes 0",
         [] { ZuzOzevo::eventAttributesDurations(Value("e"), Value::dict({{"k", 1}}), 0); }, "analytics_init_error70"},
        {"white space id", [] { ZuzOzevo::event(Value("  ")); }, "analytics_init_error71"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only lines logged from this point are counted, so lines from earlier tests do not
        // matter.
        const std::size_t before = logged(c.logKey);
        EXPECT_TRUE(recordedBy(c.call).empty());
        EXPECT_EQ(logged(c.logKey), before + 1);
    }
}

TEST(EventChecks, WithoutAnApplicationKeyEventsAreLost) {
    ensureSession();
    // With the key removed, an event logs warn29 and is lost; after useAppKey the next event is
    // recorded again.
    ZVConfigureCache::sharedInstance()->setAppkey(std::nullopt);
    const std::size_t before = logged("analytics_init_warn29");
    EXPECT_TRUE(recordedBy([] { ZuzOzevo::event(Value("lost")); }).empty());
    EXPECT_EQ(logged("analytics_init_warn29"), before + 1);
    useAppKey();
    EXPECT_EQ(recordedBy([] { ZuzOzevo::event(Value("kept")); }).size(), 1u);
}

TEST(EventChecks, RecordsOfEachKind) {
    struct Kind {
        const char* name;
        std::function<void()> call;
        std::function<void(const ZVComEvent&)> expect;
    };
    // A label sets label, a duration sets "du", attributes land in values, and a number with
    // attributes makes a ZVComCalculationEvent whose "__ct__" is the string "42". gameEvent sets
    // the type "gkv".
    const Kind kinds[] = {
        {"label", [] { ZuzOzevo::event(Value("e"), Value("the label")); },
         [](const ZVComEvent& r) { EXPECT_EQ(r.label, "the label"); }},
        {"duration 1", [] { ZuzOzevo::eventDurations(Value("e"), 1); },
         [](const ZVComEvent& r) { EXPECT_EQ(r.zvComEventDic().objectForKey(Value("du")), Value(1)); }},
        {"duration 7199999", [] { ZuzOzevo::eventDurations(Value("e"), 7199999); },
         [](const ZVComEvent& r) { EXPECT_EQ(r.zvComEventDic().objectForKey(Value("du")), Value(7199999)); }},
        {"attributes", [] { ZuzOzevo::eventAttributes(Value("e"), Value::dict({{"k", "v"}, {"n", 2.5}})); },
         [](const ZVComEvent& r) {
             EXPECT_EQ(r.values.objectForKey(Value("k")), Value("v"));
             EXPECT_EQ(r.values.objectForKey(Value("n")), Value(2.5));
         }},
        {"calculation", [] { ZuzOzevo::eventAttributes(Value("e"), Value::dict({{"k", "v"}}), 42); },
         [](const ZVComEvent& r) {
             ASSERT_NE(dynamic_cast<const ZVComCalculationEvent*>(&r), nullptr);
             EXPECT_EQ(r.zvComEventDic().objectForKey(Value("__ct__")).stringValue(), "42");
         }},
        {"game", [] { ZuzOzevoEvent::gameEvent(Value("e"), Value::dict({{"k", "v"}})); },
         [](const ZVComEvent& r) { EXPECT_EQ(r.type, "gkv"); }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const auto records = recordedBy(k.call);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->event_id, "e");
        // Every kind of record carries a numeric "_$status" in its values.
        EXPECT_TRUE(records[0]->values.objectForKey(Value("_$status")).isNumber()) << "the application state";
        k.expect(*records[0]);
    }

    // What reaches the store carries the application state too.
    (void)recordedBy([] { ZuzOzevo::event(Value("stored")); });
    EXPECT_TRUE(storedRecord("stored").objectForKey(Value("_$status")).isNumber());
}

TEST(EventChecks, AnEndWithALongLabelStillMeetsItsBegin) {
    ensureSession();
    // 257 bytes is one over the label limit that beginEvent enforces.
    const std::string label = repeated(257);
    auto begin = countEvent("timed");
    begin->label = label;
    // The begin call itself refuses the label, so the begin goes to the engine directly.
    EXPECT_TRUE(recordedBy([] { ZuzOzevo::beginEvent(Value("timed"), Value(repeated(257))); }).empty());
    post(E_ZV_A_EVENT_BEGIN, Value(begin));
    // The end call goes through the public interface with the over-long label, and the test
    // expects it to pair with the begin and record the full label.
    const auto records = recordedBy([&] { ZuzOzevo::endEvent(Value("timed"), Value(label)); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->label, label);
}
