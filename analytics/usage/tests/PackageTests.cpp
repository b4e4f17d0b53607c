// Packaging of loaded rows into the upload body: one table of row fixtures and the analytics
// content they give, then the header and the previous-version bookkeeping.

#include <gtest/gtest.h>

#include "UsageTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVComPackage.h>
#include <platform_foundation/NSDateFormatter.h>

namespace {

using namespace zvtest;

// Parses fixture JSON and fails the case, showing the text, when it does not parse. Without this,
// a mistyped expectation would turn into a null Value and could compare equal to a null part.
Value json(const char* text) {
    Value v = ZVUtils::JSONValue(text);
    EXPECT_FALSE(v.isNull()) << text;
    return v;
}

// Every error row uses session "S1", so only the context varies. The expected error lists carry no
// session key at all.
Value errorRow(const char* context) { return Value::dict({{"sessionId", "S1"}, {"context", context}}); }
Value eventRow(const char* sid, const char* type, const char* context) {
    return Value::dict({{"sessionId", sid}, {"type", type}, {"context", context}});
}
// Starts from a full session row: empty page, autopage and location texts, and a 1000 to 4000
// span. The given cells then override or add entries; note that setObject takes the value first.
// For example, sessionRow({{"end_time","900"}}) keeps start_time "1000".
Value sessionRow(std::initializer_list<std::pair<Value, Value>> cells) {
    Value row = Value::dict({{"sessionId", "S1"}, {"page", ""}, {"autopage", ""}, {"location", ""},
                             {"start_time", "1000"}, {"end_time", "4000"}});
    for (const auto& [k, v] : cells) row.setObject(v, k);
    return row;
}

// Holds the nine arguments of packageWithErrors in call order. Each defaults to a null Value, so a
// case names only the parts it needs through designated initializers.
struct Parts {
    Value errors = {}, events = {}, sessions = {}, threeParties = {}, profile = {}, game = {}, ab = {},
          extHeader = {}, starts = {};
};

// Spreads Parts into the positional call, so the argument order is written in one place.
Value package(const Parts& p) {
    return ZVComPackage::packageWithErrors(p.errors, p.events, p.sessions, p.threeParties, p.profile, p.game, p.ab,
                                           p.extHeader, p.starts);
}

// Traces from the table: events are grouped by type, then by session in order of first appearance.
// That is why S2, whose row comes first, precedes S1, and why empty and broken contexts vanish. A
// start of 1000 after an end of 900 yields no duration, while the default 1000 to 4000 yields
// 3000. Automatic pages replace manual ones, and $page_num counts the pages kept.
TEST(Package, RowsBecomeTheAnalyticsContent) {
    // More traces: once start_time is unparsable, the session loses both its id and its duration.
    // In a start row, the property's "start_time" does not replace the row's, which stays the text
    // "123". The game's active_user overrides the profile's. Profile data alone yields a null
    // body.
    const struct {
        const char* name;
        Parts parts;
        const char* content;  // the "analytics" dictionary, or nullptr for no body
    } cases[] = {
        {"nothing", {}, nullptr},
        {"empty lists", {.errors = Value::array({}), .events = Value::array({}), .starts = Value::array({})}, nullptr},
        {"error rows with empty contexts only", {.errors = Value::array({errorRow(""), errorRow("  ")})}, nullptr},
        {"errors; an unparsable context skipped",
         {.errors = Value::array({errorRow(R"({"context":"a","ts":1})"), errorRow("{broken"), errorRow("")})},
         R"({"error":[{"context":"a","ts":1}]})"},
        {"events of unknown types only",
         {.events = Value::array({eventRow("S1", "error", "{}"), eventRow("S1", "", "{}")})}, nullptr},
        {"two sessions' events, by first appearance",
         {.events = Value::array({eventRow("S2", "ekv", R"({"id":"a"})"), eventRow("S1", "ekv", R"({"id":"b"})"),
                                  eventRow("S2", "ekv", R"({"id":"c"})"), eventRow("S2", "gkv", R"({"id":"g"})"),
                                  eventRow("S1", "ekv", ""), eventRow("S1", "ekv", "{broken")})},
         R"({"ekv":[{"S2":[{"id":"a"},{"id":"c"}]},{"S1":[{"id":"b"}]}],"gkv":[{"S2":[{"id":"g"}]}]})"},
        {"blank and non-text cells; white space before a record",
         {.events = Value::array({eventRow("S1", "ekv", " \t\n"), eventRow("S1", "ekv", "\xE3\x80\x80"),
                                  eventRow("S1", "ekv", " \xE3\x80\x80"), eventRow("S1", "ekv", R"( {"id":"d"})"),
                                  Value::dict({{"sessionId", 7}, {"type", "ekv"}, {"context", R"({"id":"e"})"}}),
                                  Value::dict({{"sessionId", "S1"}, {"type", "ekv"}, {"context", 5}}),
                                  Value::dict({{"sessionId", "S1"}, {"type", 1}, {"context", "{}"}})})},
         R"({"ekv":[{"S1":[{"id":"d"}]},{"":[{"id":"e"}]}]})"},
        {"a session: start after end, manual pages",
         {.sessions = Value::array({sessionRow({{"start_time", "1000"}, {"end_time", "900"},
                                                {"page", R"([{"page_name":"a"},{"page_name":"b"},{"page_name":"c"}])"}})})},
         R"({"sessions":[{"id":"S1","start_time":1000,"end_time":900,
            "pages":[{"page_name":"a"},{"page_name":"b"},{"page_name":"c"}],"$page_num":3}]})"},
        {"automatic pages stand for the manual ones; location; duration",
         {.sessions = Value::array({sessionRow({{"page", R"([{"page_name":"m"}])"},
                                                {"autopage", R"([{"page_name":"x"},{"page_name":"y"}])"},
                                                {"location", R"([{"lat":1.5,"lng":2.5,"ts":7}])"}})})},
         R"({"sessions":[{"id":"S1","start_time":1000,"end_time":4000,"duration":3000,
            "pages":[{"page_name":"x"},{"page_name":"y"}],"$page_num":2,
            "locations":[{"lat":1.5,"lng":2.5,"ts":7}]}]})"},
        {"properties and run-time facts copied up",
         {.sessions = Value::array({sessionRow({{"sp", R"({"zvsp_1":"a"})"}, {"pp", R"({"k":1})"},
                                                {"rt", R"({"is_state":1,"start_time_f":5,"duration_f":7})"}})})},
         R"({"sessions":[{"id":"S1","start_time":1000,"end_time":4000,"duration":3000,"$page_num":0,
            "_$sp":{"zvsp_1":"a"},"_$pp":{"k":1},"is_state":1,"start_time_f":5,"duration_f":7}]})"},
        {"unparsable cells left out",
         {.sessions = Value::array({sessionRow({{"sessionId", ""}, {"start_time", ""}, {"location", "{"},
                                                {"rt", "[1]"}, {"sp", "x"}})})},
         R"({"sessions":[{"end_time":4000,"$page_num":0}]})"},
        {"session starts replace sessions",
         {.sessions = Value::array({sessionRow({})}),
          .starts = Value::array({Value::dict({{"sessionId", "S9"}, {"start_time", "123"},
                                               {"property", R"({"state_s":1,"start_time":"wrong","_$sp":{"a":1}})"}}),
                                  Value::dict({{"sessionId", ""}, {"start_time", ""}, {"property", ""}})})},
         R"({"sessions":[{"id":"S9","start_time":"123","state_s":1,"_$sp":{"a":1}}]})"},
        {"third-party locations, profile, game and experiment data",
         {.errors = Value::array({errorRow(R"({"e":1})")}), .threeParties = Value::dict({{"lbs", 1}}),
          .profile = json(R"({"active_user":{"provider":"_adhoc","puid":"u"}})"),
          .game = json(R"({"g":1,"active_user":"replaced"})"), .ab = json(R"({"group_info":{"x":1}})")},
         R"({"error":[{"e":1}],"tp":{"map_loc":{"lbs":1}},"active_user":"replaced","g":1,"group_info":{"x":1}})"},
        {"profile data alone is no content", {.profile = json(R"({"active_user":{}})")}, nullptr},
    };
    // Checks every case against both package overloads, then checks the body's shape.
    for (const auto& c : cases) {
        // Names the failing case in gtest output, since every case shares the assertions below.
        SCOPED_TRACE(c.name);
        const Value body = package(c.parts);
        // The store's rows give the same body as their dictionaries.
        std::vector<ZVStoredEvent> stored;
        // Non-string cells become empty strings, so the stored-row path meets the same edge cases.
        // A session id of 7 becomes "", matching the "" key expected from the dictionary path. A
        // context of 5 and a type of 1 become empty and are dropped.
        auto text = [](const Value& v) { return v.isString() ? v.asStdString() : std::string(); };
        // Only array event lists are converted; a null list gives an empty vector, as in the
        // "nothing" case.
        for (const Value& row : c.parts.events.isArray() ? c.parts.events.asArray() : Value::Array())
            stored.push_back({0, text(row.objectForKey(Value("sessionId"))), text(row.objectForKey(Value("context"))),
                              text(row.objectForKey(Value("type")))});
        const Parts& p = c.parts;
        // The stored-event overload must reproduce the dictionary body exactly, including a null
        // body.
        EXPECT_EQ(ZVComPackage::packageWithErrors(p.errors, stored, p.sessions, p.threeParties, p.profile, p.game,
                                                  p.ab, p.extHeader, p.starts),
                  body);
        // nullptr means no body at all, not a body with an empty analytics section.
        if (!c.content) {
            EXPECT_TRUE(body.isNull()) << body.description();
            continue;
        }
        // An ASSERT leaves the whole test, so a non-dictionary body also skips the remaining
        // cases.
        ASSERT_TRUE(body.isDictionary());
        // Only the analytics section is compared. Header values depend on the configure cache and
        // today's date, which the PackageHeader tests cover.
        EXPECT_EQ(body.objectForKey(Value("content")).objectForKey(Value("analytics")), json(c.content));
        EXPECT_TRUE(body.objectForKey(Value("header")).isDictionary());
    }
}

TEST(Package, UnparsableErrorContextsAreReported) {
    // Drains earlier log lines, so the size check below counts only this buildErrors call.
    ZVCommonLogManager::take();
    const Value list = ZVComPackage::buildErrors(Value::array({errorRow("{broken"), errorRow("[1]")}));
    // "{broken" is dropped, while "[1]" parses to an array and is kept as it is. One warning for
    // the two rows shows that only the unparsable context is reported.
    EXPECT_EQ(list, Value::array({Value::array({1})}));
    const auto lines = ZVCommonLogManager::take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "analytics_init_warn3");
    EXPECT_EQ(lines[0].flag, ZVLogFlagWarning);
    EXPECT_TRUE(ZVComPackage::buildErrors(Value()).isNull());
    // A dictionary instead of an array also gives null, just as a null Value does.
    EXPECT_TRUE(ZVComPackage::buildSessionStarts(Value::dict({})).isNull());
}

class PackageHeader : public ::testing::Test {
protected:
    // Removes every cache key that the header reads or writes, so each test starts from first-run
    // state. It also resets the shared facts under their mutex.
    void SetUp() override {
        for (const char* key : {"asecret", "ZVAppPreVersion", "ZVAppPreVersionDate", "ekv_wl_ver", "ekv_bl_ver",
                                "zvImprint"})
            ZVConfigureCache::removeObjectForKey(key);
        std::lock_guard l(facts().mutex);
        facts().gameScenario = false;
        facts().wrapperType = facts().wrapperVersion = "";
    }
    // Formats the current date in the yyyy-MM-dd form expected for "$ud_da" and
    // "ZVAppPreVersionDate".
    static std::string today() {
        NSDateFormatter f;
        f.setDateFormat("yyyy-MM-dd");
        return f.stringFromDate(NSDate::date());
    }
};

TEST_F(PackageHeader, FirstCallsStoreTheDefaults) {
    // With nothing stored, the previous version is "0" and the date is today. The call also writes
    // both values to the cache, as the next two checks show.
    const Value header = ZVComPackage::buildHeaders();
    EXPECT_EQ(header, Value::dict({{"sdk_version", ZVHelper::sdkVersionString()},
                                   {"$pr_ve", "0"},
                                   {"$ud_da", today()},
                                   {"pro_ver", "1.0.0"}}));
    EXPECT_EQ(ZVConfigureCache::objectWithKey("ZVAppPreVersion"), Value("0"));
    EXPECT_EQ(ZVConfigureCache::objectWithKey("ZVAppPreVersionDate"), Value(today()));
    // Later calls answer the stored values.
    ZVComPackage::setPreVersionDateStringInLocal("2020-01-02");
    // An empty date does not replace the stored "2020-01-02".
    ZVComPackage::setPreVersionDateStringInLocal("");
    ZVComPackage::setPreVersionStringInLocal("2.0");
    EXPECT_EQ(ZVComPackage::preVersionDateString(), "2020-01-02");
    EXPECT_EQ(ZVComPackage::preVersionString(), "2.0");
    // The imprint's values win.
    storeImprint({{"pr_ve", "3.0"}, {"ud_da", "2021-05-06"}});
    EXPECT_EQ(ZVComPackage::preVersionString(), "3.0");
    EXPECT_EQ(ZVComPackage::preVersionDateString(), "2021-05-06");
    EXPECT_EQ(ZVComPackage::preVersionStringInLocal(), "2.0");
}

TEST_F(PackageHeader, OptionalEntries) {
    ZVConfigureCache::setObject(Value("asecret"), "asecret");
    ZVConfigureCache::setObject(Value("abc"), "ekv_wl_ver");
    // An empty ekv_bl_ver is still copied into the header as "", so presence rather than content
    // decides the entry.
    ZVConfigureCache::setObject(Value(""), "ekv_bl_ver");
    {
        std::lock_guard l(facts().mutex);
        facts().wrapperType = "flutter";
        facts().wrapperVersion = "1.2";
    }
    Value header = ZVComPackage::buildHeaders();
    EXPECT_EQ(header.objectForKey(Value("secret")), Value(ZVUtils::md5(Value("asecret"))));
    // Pins the exact digest text, so both the hashing and its formatting are held fixed.
    EXPECT_EQ(header.objectForKey(Value("secret")), Value("CAF4A6789CFCF6F2901F938CB7F2A0C6"));
    EXPECT_EQ(header.objectForKey(Value("$ekv_wl_ver")), Value("abc"));
    EXPECT_EQ(header.objectForKey(Value("$ekv_bl_ver")), Value(""));
    EXPECT_EQ(header.objectForKey(Value("wrapper_type")), Value("flutter"));
    EXPECT_EQ(header.objectForKey(Value("wrapper_version")), Value("1.2"));
    // "vertical_type" appears only once gameScenario is set, and then with the value 1.
    EXPECT_FALSE(header.asDictionary().count(Value("vertical_type")));
    {
        std::lock_guard l(facts().mutex);
        facts().gameScenario = true;
    }
    header = ZVComPackage::buildHeaders();
    EXPECT_EQ(header.objectForKey(Value("vertical_type")), Value(1));

    // Extra entries join the header; the metadata body carries an empty analytics section.
    const Value body = ZVComPackage::packageMetadataWithExtHeadersData(Value::dict({{"st", "1"}, {"pro_ver", "x"}}));
    EXPECT_EQ(body.objectForKey(Value("content")), Value::dict({{"analytics", Value::dict({})}}));
    EXPECT_EQ(body.objectForKey(Value("header")).objectForKey(Value("st")), Value("1"));
    EXPECT_EQ(body.objectForKey(Value("header")).objectForKey(Value("pro_ver")), Value("x"));
}

}  // namespace
