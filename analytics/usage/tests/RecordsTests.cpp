// The record classes: their dictionaries, durations, location and aggregate labels, keyed
// archives (read back by Python's plistlib too), and the merge of a session's page lists.

#include <gtest/gtest.h>

#include <cmath>

#include "UsageTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVANError.h>
#include <analytics_usage/ZVANTerminate.h>
#include <analytics_usage/ZVAggregatedValue.h>
#include <analytics_usage/ZVComCalculationEvent.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComEventFactory.h>
#include <analytics_usage/ZuzOzevoLocation.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>

namespace {

using namespace zvtest;

// A new record takes the session id set by setFacts, the process name, its class's type and a
// timestamp between the two clock reads around its construction.
TEST(Records, ANewRecordCarriesTheCurrentSessionAndTime) {
    setFacts("S-rec");
    const double before = static_cast<double>(ZVUtils::UTCIntervalMS());
    const ZVComCountEvent event;
    EXPECT_EQ(event.session_id, "S-rec");
    EXPECT_EQ(event.pn, ZVUtils::processName());
    EXPECT_EQ(event.type, "ekv");
    EXPECT_GE(event.ts, before);
    EXPECT_LE(event.ts, static_cast<double>(ZVUtils::UTCIntervalMS()));
    EXPECT_EQ(ZVANError().type, "error");
    EXPECT_EQ(ZVANTerminate().type, "terminate");
    EXPECT_EQ(ZVANTerminate(1234).duration, 1234);
}

TEST(Records, RecordDictionaries) {
    // ts and pn are fixed after the factory call so the expected dictionaries can name them.
    const auto count = [](const std::string& label, const Value& attributes, int64_t du) {
        auto e = std::make_shared<ZVComCountEvent>();
        ZVComEventFactory::countEvent(*e, "buy", label, attributes, du, "pk");
        e->ts = 1700000000123;
        e->pn = "app";
        return std::static_pointer_cast<ZVComEvent>(e);
    };
    const auto calculation = [](const std::string& counter) {
        auto e = std::make_shared<ZVComCalculationEvent>();
        ZVComEventFactory::calculationEvent(*e, "score", Value::dict({{"k", "v"}}), counter);
        e->ts = 5;
        e->pn = "app";
        return std::static_pointer_cast<ZVComEvent>(e);
    };
    // Attributes are merged in, but ts, pn and ds always come from the record, while an id
    // attribute replaces the event id. du appears only from 1 up, and an empty counter leaves out
    // __ct__.
    const struct {
        const char* name;
        std::shared_ptr<ZVComEvent> event;
        Value expected;
    } cases[] = {
        {"plain", count("", Value(), 0),
         Value::dict({{"id", "buy"}, {"ts", 1700000000123.0}, {"pn", "app"}, {"ds", 0}})},
        {"label under the event id", count("blue", Value(), 0),
         Value::dict({{"id", "buy"}, {"buy", "blue"}, {"ts", 1700000000123.0}, {"pn", "app"}, {"ds", 0}})},
        {"blank label left out", count(" \n", Value(), 0),
         Value::dict({{"id", "buy"}, {"ts", 1700000000123.0}, {"pn", "app"}, {"ds", 0}})},
        {"attributes; ts, pn, ds replaced; id replaces the event id",
         count("blue", Value::dict({{"ts", 1}, {"pn", "x"}, {"ds", 9}, {"id", "other"}, {"color", "red"}}), 0),
         Value::dict({{"id", "other"}, {"buy", "blue"}, {"color", "red"}, {"ts", 1700000000123.0}, {"pn", "app"},
                      {"ds", 0}})},
        {"du from 1 ms", count("", Value(), 1),
         Value::dict({{"id", "buy"}, {"ts", 1700000000123.0}, {"pn", "app"}, {"ds", 0}, {"du", 1}})},
        {"no du below 1", count("", Value(), -5),
         Value::dict({{"id", "buy"}, {"ts", 1700000000123.0}, {"pn", "app"}, {"ds", 0}})},
        {"counter", calculation("42"),
         Value::dict({{"id", "score"}, {"k", "v"}, {"ts", 5.0}, {"pn", "app"}, {"ds", 0}, {"__ct__", "42"}})},
        {"no counter", calculation(""), Value::dict({{"id", "score"}, {"k", "v"}, {"ts", 5.0}, {"pn", "app"}, {"ds", 0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event->zvComEventDic(), c.expected);
    }
}

TEST(Records, FactoryFillsTheRecord) {
    ZVComCountEvent game;
    // gameEvent sets type gkv and leaves label and key empty.
    ZVComEventFactory::gameEvent(game, "level", Value::dict({{"n", 3}}), 70);
    EXPECT_EQ(game.type, "gkv");
    EXPECT_EQ(game.event_id, "level");
    EXPECT_EQ(game.du, 70);
    EXPECT_TRUE(game.label.empty());
    EXPECT_TRUE(game.key.empty());
    EXPECT_EQ(game.values, Value::dict({{"n", 3}}));

    ZVComCountEvent timed;
    timed.values.setObject(Value("kept"), Value("old"));
    // countEvent replaces values instead of merging into them, so "kept" is gone.
    ZVComEventFactory::countEvent(timed, "watch", "hd", Value::dict({{"old", "new"}}), 0, "k1");
    EXPECT_EQ(timed.label, "hd");
    EXPECT_EQ(timed.key, "k1");
    EXPECT_EQ(timed.values, Value::dict({{"old", "new"}}));
}

TEST(Records, DurationOfACountEvent) {
    ZVComCountEvent begin;
    // Set 5000.6 ms in the past so the measure-to-now cases below have a known lower bound.
    begin.ts = static_cast<double>(ZVUtils::UTCIntervalMS()) - 5000.6;
    ZVComCountEvent end;
    end.ts = begin.ts + 1234.9;
    // du is end ts minus begin ts, truncated: 1234.9 gives 1234.
    begin.updateDuWithEndEvent(&end);
    EXPECT_EQ(begin.du, 1234);  // toward zero

    // Weeks apart: no wrap into a short or negative duration.
    end.ts = begin.ts + 40.0 * 24 * 3600 * 1000;
    begin.updateDuWithEndEvent(&end);
    EXPECT_EQ(begin.du, int64_t(40) * 24 * 3600 * 1000);

    // Measured up to now: an end of another class, an end without a time, no end.
    ZVComCalculationEvent other;
    other.ts = begin.ts + 1;
    ZVComCountEvent untimed;
    untimed.ts = 0;
    const struct {
        const char* name;
        const ZVComBaseEvent* end;
    } nows[] = {{"another class", &other}, {"ts 0", &untimed}, {"none", nullptr}};
    // Each of these ends measures from begin.ts to the current time, at least 5000 ms. The upper
    // bound allows a minute for the test to run.
    for (const auto& c : nows) {
        SCOPED_TRACE(c.name);
        begin.du = 0;
        begin.updateDuWithEndEvent(c.end);
        EXPECT_GE(begin.du, 5000);
        EXPECT_LT(begin.du, 5000 + 60000);
    }
}

TEST(Records, GpsInfoNeedsBothCoordinatesAndATime) {
    const struct {
        double latitude, longitude;
        int64_t time;
        bool has;
    } cases[] = {
        {48.1, 11.5, 1, true}, {0, 11.5, 1, false}, {48.1, 0, 1, false}, {48.1, 11.5, 0, false}, {-1, -1, 5, true},
    };
    // Coordinates and time must all be non-zero; negative coordinates still count.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << "," << c.longitude << "," << c.time);
        ZVANTerminate t;
        t.latitude = c.latitude;
        t.longitude = c.longitude;
        t.gps_time = c.time;
        EXPECT_EQ(t.hasGPSInfo(), c.has);
    }
}

TEST(Records, LocationIsStoredOnlyWithBothCoordinates) {
    const auto location = ZuzOzevoLocation::sharedInstance();
    EXPECT_EQ(location, ZuzOzevoLocation::sharedInstance());
    location->setFix({});
    ZVCommonLogManager::take();
    // Either coordinate being 0 logs error1 and leaves the fix at zero.
    ZuzOzevoLocation::setLatitude(0, 11.5);
    ZuzOzevoLocation::setLatitude(48.1, 0);
    EXPECT_EQ(location->fix().latitude, 0);
    EXPECT_EQ(ZVCommonLogManager::count("analytics_init_error1"), 2u);
    const double before = static_cast<double>(ZVUtils::UTCIntervalMS());
    // A valid pair is stored and stamped with the current time.
    ZuzOzevoLocation::setLatitude(48.1, 11.5);
    const auto fix = location->fix();
    EXPECT_EQ(fix.latitude, 48.1);
    EXPECT_EQ(fix.longitude, 11.5);
    EXPECT_GE(fix.gps_time, before);
}

// At most eight labels are kept, newest last. Re-adding a present label moves it to the end, and a
// ninth distinct label drops the first.
TEST(Records, AggregateLabelsKeepTheLastEight) {
    ZVAggregatedValue value;
    for (const char* label : {"a", "b", "c", "d", "e", "f", "g", "h"}) value.addLabels(label);
    value.addLabels("c");  // present: moves to the end
    EXPECT_EQ(value.labels, (std::vector<std::string>{"a", "b", "d", "e", "f", "g", "h", "c"}));
    value.addLabels("i");  // the ninth distinct label drops the oldest
    EXPECT_EQ(value.labels, (std::vector<std::string>{"b", "d", "e", "f", "g", "h", "c", "i"}));
    // After an empty label the count is still eight.
    value.addLabels("");
    EXPECT_EQ(value.labels.size(), 8u);
    // The string is split on '!', keeping empty pieces and with no cap at eight: ten pieces give
    // ten labels.
    value.setLabelsWithString("x!y!!z!a!b!c!d!e!f");
    EXPECT_EQ(value.labels, (std::vector<std::string>{"x", "y", "", "z", "a", "b", "c", "d", "e", "f"}));
    value.setLabelsWithString("");
    EXPECT_TRUE(value.labels.empty());
    // A null string also leaves the labels empty.
    value.setLabelsWithString(nullptr);
    EXPECT_TRUE(value.labels.empty());
}

// Only ts, duration, pageViews, latitude, longitude and gps_time survive the archive. The record's
// type, session, event id, process name and values decode empty.
TEST(Records, KeyedArchivesKeepOnlyTheArchivedFields) {
    setFacts("S-arch");
    auto terminate = std::make_shared<ZVANTerminate>(61000.5);
    terminate->pageViews.addObject(Value::dict({{"page_name", "Home"}}));
    terminate->latitude = 48.1;
    terminate->longitude = 11.5;
    terminate->gps_time = 1700000000999;
    terminate->event_id = "t";
    terminate->values.setObject(Value(1), Value("x"));
    NSErrorPtr error;
    const Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(Value(terminate), false, &error);
    ASSERT_FALSE(error);

    // The current session changes before decoding, so an empty decoded session_id shows the decode
    // does not take the current session.
    setFacts("S-other");
    const auto decoded = NSKeyedUnarchiver::unarchiveObjectWithData(archive, &error).objectAs<ZVANTerminate>();
    ASSERT_TRUE(decoded) << (error ? error->localizedDescription() : "");
    EXPECT_EQ(decoded->ts, terminate->ts);
    EXPECT_EQ(decoded->duration, 61000.5);
    EXPECT_EQ(decoded->pageViews, terminate->pageViews);
    EXPECT_EQ(decoded->latitude, 48.1);
    EXPECT_EQ(decoded->longitude, 11.5);
    EXPECT_EQ(decoded->gps_time, 1700000000999);
    EXPECT_TRUE(decoded->type.empty());
    EXPECT_TRUE(decoded->session_id.empty());
    EXPECT_TRUE(decoded->event_id.empty());
    EXPECT_TRUE(decoded->pn.empty());
    EXPECT_EQ(decoded->values.count(), 0u);

    // An error record keeps its context, newline included, and its ts, but not its type.
    auto error_ = std::make_shared<ZVANError>();
    error_->context = "crash\ntext";
    error_->ts = 7;
    const auto decodedError = NSKeyedUnarchiver::unarchiveObjectWithData(
                                  NSKeyedArchiver::archivedDataWithRootObject(Value(error_), false, &error), &error)
                                  .objectAs<ZVANError>();
    ASSERT_TRUE(decodedError);
    EXPECT_EQ(decodedError->context, "crash\ntext");
    EXPECT_EQ(decodedError->ts, 7);
    EXPECT_TRUE(decodedError->type.empty());

    if (!havePython("plistlib")) GTEST_SKIP() << "Python's plistlib is missing";
    writeFile(root() + "/terminate.archive", std::string(archive.begin(), archive.end()));
    // plistlib reads the archive as a plist. The root object stores its fields under
    // self.-prefixed keys, and its class entry names ZVANTerminate.
    const auto read = python(R"(
import plistlib, sys
archive = plistlib.load(open(sys.argv[1], 'rb'))
objects = archive['$objects']
top = objects[archive['$top']['root'].data]
print(top['self.duration'], top['self.gps_time'], objects[top['$class'].data]['$classname'])
)",
                             {root() + "/terminate.archive"});
    EXPECT_EQ(read, std::optional<std::string>("61000.5 1700000000999 ZVANTerminate\n"));
}

// addPage takes arrays of [name, duration, ts] rows or page dictionaries and skips malformed items
// and non-array input. false files pages under "page" with type 1, and true files them under
// "autopage" with type 0. Both lists land in one row per session, older pages first.
TEST(Records, PageListsOfASessionMergeOlderFirst) {
    freshStore();
    establishKey();
    setFacts("S-pages");
    ZVANTerminate::addPage(Value::array({Value::array({"Home", int64_t(1500), int64_t(1000)})}), false);
    ZVANTerminate::addPage(Value::array({Value::array({"Detail", int64_t(200), int64_t(3000)}),
                                         Value::array({"broken"}), Value("not a page")}),
                           false);
    ZVANTerminate::addPage(Value::array({Value::dict({{"page_name", "Auto"}, {"duration", int64_t(9)},
                                                      {"ts", int64_t(4000)}})}),
                           true);
    ZVANTerminate::addPage(Value("not a list"), true);
    const Value::Array rows = ZVUaDB::sharedInstance()->loadPageTable("S-pages");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(ZVUtils::JSONValue(rows[0].objectForKey(Value("page")).asString()),
              Value::array({Value::dict({{"page_name", "Home"}, {"duration", 1500}, {"type", 1}, {"ts", 1000}}),
                            Value::dict({{"page_name", "Detail"}, {"duration", 200}, {"type", 1}, {"ts", 3000}})}));
    EXPECT_EQ(ZVUtils::JSONValue(rows[0].objectForKey(Value("autopage")).asString()),
              Value::array({Value::dict({{"page_name", "Auto"}, {"duration", 9}, {"type", 0}, {"ts", 4000}})}));
}

// Each event is written as a row holding its dictionary as JSON in "context" and its own type, in
// the order given, even when types differ.
TEST(Records, AddEventWritesOneRowPerEventInOrder) {
    freshStore();
    establishKey();
    std::vector<std::shared_ptr<ZVComEvent>> events;
    for (const char* id : {"a", "b", "c"}) {
        auto e = std::make_shared<ZVComCountEvent>();
        ZVComEventFactory::countEvent(*e, id, "", Value(), 0, "");
        e->session_id = "S1";
        events.push_back(e);
    }
    events[1]->type = "gkv";
    ZVComEvent::addEvent(events);
    const Value::Array rows = ZVComEvent::loadTable("S1");
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ZVUtils::JSONValue(rows[i].objectForKey(Value("context")).asString()), events[i]->zvComEventDic());
        EXPECT_EQ(rows[i].objectForKey(Value("type")), Value(events[i]->type));
    }
}

// Nothing is logged while logging is off. With it on, ekv gives debug9, gkv gives debug10, the
// unknown type gives nothing, and a terminate gives debug8 with the duration printed to six
// decimals.
TEST(Records, DebugLinesOnlyWhileLoggingIsOn) {
    ZVComCountEvent event;
    event.session_id = "S1";
    event.event_id = "buy";
    event.du = 5;
    ZVCommonLogManager::take();
    event.outputZVLog();
    EXPECT_TRUE(ZVCommonLogManager::take().empty());
    ZVHelper::sharedInstance()->setLogEnabled(true);
    event.outputZVLog();
    event.type = "gkv";
    event.outputZVLog();
    event.type = "other";
    event.outputZVLog();
    ZVANTerminate(12.5).outputZVLog();
    ZVHelper::sharedInstance()->setLogEnabled(false);
    const auto lines = ZVCommonLogManager::take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "analytics_init_debug9");
    EXPECT_EQ(lines[0].args.at(0), Value("session_id=S1, id=buy, duration=5"));
    EXPECT_EQ(lines[1].message, "analytics_init_debug10");
    EXPECT_EQ(lines[2].message, "analytics_init_debug8");
    EXPECT_NE(lines[2].args.at(0).asStdString().find("duration=12.500000"), std::string::npos);
}

}  // namespace
