// The engine's work-event table, the event-count window, the choice of container, the batch
// write of ten records, timed events and the attributes each recorded event carries.

#include <platform_dispatch/ManualClock.h>
#include <platform_runtime/NSDate.h>

#include <analytics_usage/ZuzOzevoApp.h>

#include "EngineTestSupport.h"

using namespace zvtest;

namespace {

// One row of the count-window table: the count and window age stored before checkEventLimit runs,
// the scenario type set on the app, and the answer and stored count expected afterwards.
struct WindowCase {
    const char* name;
    int64_t storedCount;
    double windowAgeSeconds;  // < 0: no window start stored
    uint64_t scenario;
    bool accepted;
    int64_t countAfter;
};

// Writes the count under "zvPeriodEvtCount" and a window start that lies ageSeconds before now
// under "zvSeparatedTime"; a negative age removes the start instead, which sets up the case with
// no window start.
void storeWindow(int64_t count, double ageSeconds) {
    ZVConfigureCache::setObject(Value(count), "zvPeriodEvtCount");
    if (ageSeconds < 0)
        ZVConfigureCache::removeObjectForKey("zvSeparatedTime");
    else
        ZVConfigureCache::setObject(Value(NSDate::date().timeIntervalSince1970() - ageSeconds), "zvSeparatedTime");
}

// Reads the count back from the key that storeWindow writes, so it can be compared with
// countAfter.
int64_t storedCount() { return ZVConfigureCache::objectWithKey("zvPeriodEvtCount").integerValue(); }

}  // namespace

// Runs first (alphabetical order is not relied on: each test states what it needs).
TEST(EngineWorkEvents, RecordsBeforeTheFirstSessionWaitInTheTemporaryContainer) {
    // The test needs no session yet (status 0), because records only wait in the temporary
    // container before the first session starts.
    ASSERT_EQ(watcher()->sessionStatus(), 0);
    // An application key is set first; EventChecks shows that without one, events are lost with a
    // warning.
    useAppKey();
    post(E_ZV_A_EVENT, Value(countEvent("early")));
    post(E_ZV_A_ERROR, Value(errorRecord("early error")));
    // Both the event and the error wait together, and neither the event container nor the event
    // table receives anything.
    EXPECT_EQ(engine()->tmpContainer().size(), 2u);
    EXPECT_TRUE(engine()->events().empty());
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 0);

    beginSession();
    // The start moved them into the session's containers: count events to "ekv", errors.
    EXPECT_TRUE(engine()->tmpContainer().empty());
    ASSERT_EQ(engine()->ekv().size(), 1u);
    EXPECT_EQ(engine()->ekv()[0]->event_id, "early");
    EXPECT_EQ(engine()->errors().size(), 1u);
}

TEST(EngineWorkEvents, TheTenthEventOrKeyValueEventWritesTenRowsEventsFirst) {
    // Each later test starts a session only when none is running, so it does not depend on the
    // order the tests run in.
    if (watcher()->sessionStatus() != 1) beginSession();
    // The containers are emptied into the store before the table is cleared, so counting starts
    // from no records in memory and no rows.
    onQueue([] { engine()->saveAndCleanCache(); });
    ZVUaDB::sharedInstance()->clearDataInTable(ZVUaDB::kEventTable, "");

    // One key-value event plus the eight events below makes nine counted records; the twelve
    // errors are not counted toward the ten.
    post(E_ZV_A_EKV, Value(countEvent("k0")));
    for (int i = 0; i < 8; ++i) post(E_ZV_A_EVENT, Value(countEvent("e" + std::to_string(i))));
    for (int i = 0; i < 12; ++i) post(E_ZV_A_ERROR, Value(errorRecord("not counted")));
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 0) << "nine records and twelve errors stay in memory";
    EXPECT_EQ(engine()->errors().size(), 12u);

    // This is the tenth counted record (one key-value and nine events), so ten rows are written,
    // the event records e0 to e8 before k0, and both containers are left empty.
    post(E_ZV_A_EVENT, Value(countEvent("e8")));
    EXPECT_EQ(storedEventIds(),
              (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "k0"}));
    EXPECT_TRUE(engine()->events().empty());
    EXPECT_TRUE(engine()->ekv().empty());
    EXPECT_EQ(rows(ZVUaDB::kErrorTable), 0) << "errors never trigger the write";
}

TEST(EngineWorkEvents, UnknownTypesOnlyWarnAndAnalyticsOffIgnoresEveryType) {
    if (watcher()->sessionStatus() != 1) beginSession();
    const auto eventsBefore = engine()->events().size();
    // Each type code here lies outside the handled ranges, so each one logs warn22 once and
    // records nothing.
    for (int32_t type : {261, 262, 273, 255, 278, 512, 524, 70000}) {
        SCOPED_TRACE(type);
        const std::size_t before = logged("analytics_init_warn22");
        post(type, Value(countEvent("unknown")));
        EXPECT_EQ(logged("analytics_init_warn22"), before + 1);
    }
    EXPECT_EQ(engine()->events().size(), eventsBefore);

    // With this flag set, the test expects every handled type (256 to 277 and 513 to 523) to log
    // warn23 once and change nothing: not the session id, not the event count, not the session
    // rows.
    ZVConfigureCache::sharedInstance()->setAEnabled(true);
    const std::string sid = engine()->sessionID();
    const int32_t sessionRows = rows(ZVUaDB::kSessionTable);
    std::vector<int32_t> types;
    for (int32_t t = 256; t <= 277; ++t) types.push_back(t);
    for (int32_t t = 513; t <= 523; ++t) types.push_back(t);
    for (int32_t type : types) {
        SCOPED_TRACE(type);
        const std::size_t before = logged("analytics_init_warn23");
        // Session start gets a dictionary and session end gets a number; every other type gets a
        // count event.
        const Value object = type == E_ZV_A_SESSION_START
                                 ? Value::dict({{"zvState", 1}, {"sessionId", "off"}, {"startTime", 1.0}})
                                 : type == E_ZV_A_SESSION_END ? Value(1000) : Value(countEvent("off"));
        post(type, object);
        EXPECT_EQ(logged("analytics_init_warn23"), before + 1);
    }
    // The flag is cleared again so that later tests record normally.
    ZVConfigureCache::sharedInstance()->setAEnabled(false);
    EXPECT_EQ(engine()->sessionID(), sid);
    EXPECT_EQ(engine()->events().size(), eventsBefore);
    EXPECT_EQ(rows(ZVUaDB::kSessionTable), sessionRows);
}

TEST(EngineWorkEvents, TheCountWindowAcceptsItsLimitAndRestartsAfterEightHours) {
    // Under the manual clock, the age that storeWindow writes is the age that checkEventLimit
    // sees, and the exact 28800 s and 28800.001 s cases need that.
    ManualClock::Scope clock;
    // Scenario 0 allows 5000 and scenario 1 allows 10000. A refusal does not count. A missing
    // start is accepted, counts on and starts the window. At exactly 28800 s the old count still
    // applies; just past it the count resets and this event makes it 1.
    const WindowCase cases[] = {
        {"the 5000th is accepted", 4999, 10, 0, true, 5000},
        {"the 5001st is refused and not counted", 5000, 10, 0, false, 5000},
        {"game scenario: the 10000th", 9999, 10, 1, true, 10000},
        {"game scenario: the 10001st", 10000, 10, 1, false, 10000},
        {"no window start: accepted, counted on", 7000, -1, 0, true, 7001},
        {"exactly 28800 s: the old count applies", 5000, 28800, 0, false, 5000},
        {"1 ms later: reset before counting", 5000, 28800.001, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZuzOzevoApp::sharedInstance()->setScenarioType(c.scenario);
        storeWindow(c.storedCount, c.windowAgeSeconds);
        const std::size_t warned = logged("analytics_init_warn19");
        bool accepted = false;
        // checkEventLimit runs on the work queue through onQueue, and its answer is captured by
        // reference.
        onQueue([&] { accepted = engine()->checkEventLimit(); });
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(storedCount(), c.countAfter);
        // warn19 is logged once for each refusal and never for an acceptance.
        EXPECT_EQ(logged("analytics_init_warn19"), warned + (c.accepted ? 0 : 1));
        // A new window start is written only when none was stored or the count was reset;
        // EXPECT_NEAR allows about a millisecond.
        if (c.windowAgeSeconds < 0 || c.countAfter == 1)
            EXPECT_NEAR(ZVConfigureCache::objectWithKey("zvSeparatedTime").doubleValue(),
                        NSDate::date().timeIntervalSince1970(), 0.0011)
                << "the window starts now";
    }
    // The scenario and a low count are restored so later tests are not refused.
    ZuzOzevoApp::sharedInstance()->setScenarioType(0);
    storeWindow(0, 10);
}

TEST(EngineWorkEvents, ARefusedEventIsNotRecorded) {
    if (watcher()->sessionStatus() != 1) beginSession();
    // A count of 5000 in a fresh window is already at the scenario 0 limit, so the next event is
    // refused.
    storeWindow(5000, 10);
    // Memory and table are summed, so a batch write started by the post could not hide a recorded
    // event.
    const auto before = engine()->events().size() + static_cast<std::size_t>(rows(ZVUaDB::kEventTable));
    post(E_ZV_A_EVENT, Value(countEvent("over")));
    EXPECT_EQ(engine()->events().size() + static_cast<std::size_t>(rows(ZVUaDB::kEventTable)), before);
    storeWindow(0, 10);
}

TEST(EngineWorkEvents, TimedEventsPairLastInFirstOutAndKeepOnlyShortDurations) {
    if (watcher()->sessionStatus() != 1) beginSession();
    ManualClock::Scope clock;
    onQueue([] { engine()->saveAndCleanCache(); });
    // A timed event is a count event with a label; begins and ends here share an id and a label.
    auto timed = [](const std::string& id, const std::string& label) {
        auto e = countEvent(id);
        e->label = label;
        return e;
    };
    // Returns the du of the newest record, or -1 when there is none; the cast assumes that record
    // is a ZVComCountEvent.
    auto lastDuration = [] {
        const auto events = engine()->events();
        if (events.empty()) return int64_t{-1};
        return std::dynamic_pointer_cast<ZVComCountEvent>(events.back())->du;
    };

    // The begins are opened at clock 0 and 1 and the first end comes at 3, so that end pairs with
    // the later begin (2000) and the next end pairs with the earlier one (3000).
    post(E_ZV_A_EVENT_BEGIN, Value(timed("play", "level")));
    ManualClock::advance(1);
    post(E_ZV_A_EVENT_BEGIN, Value(timed("play", "level")));
    ManualClock::advance(2);
    post(E_ZV_A_EVENT_END, Value(timed("play", "level")));
    EXPECT_EQ(lastDuration(), 2000) << "the end pairs with the later begin";
    post(E_ZV_A_EVENT_END, Value(timed("play", "level")));
    EXPECT_EQ(lastDuration(), 3000) << "the earlier begin stayed open";
    const auto kept = engine()->events().size();
    post(E_ZV_A_EVENT_END, Value(timed("play", "level")));
    EXPECT_EQ(engine()->events().size(), kept) << "an end without a begin records nothing";

    struct Case {
        int64_t duration;
        bool kept;
    };
    // Each duration is put between the two ts values; 7199999 is kept, while 7200000 and 2^33
    // record nothing.
    for (const Case c : {Case{7199999, true}, Case{7200000, false}, Case{int64_t{1} << 33, false}}) {
        SCOPED_TRACE(c.duration);
        // The container is emptied for each case, so its size reflects only this begin and end
        // pair.
        onQueue([] { engine()->saveAndCleanCache(); });
        auto begin = timed("long", "x");
        auto end = timed("long", "x");
        end->ts = begin->ts + static_cast<double>(c.duration);
        post(E_ZV_A_EVENT_BEGIN, Value(begin));
        post(E_ZV_A_EVENT_END, Value(end));
        EXPECT_EQ(engine()->events().size(), c.kept ? 1u : 0u);
    }

    // Key-value timed events pair by id and key; an open one vanishes at the session end.
    onQueue([] { engine()->saveAndCleanCache(); });
    // A key-value timed event carries the id "buy" plus a key, and pairing needs both to match.
    auto keyed = [](const std::string& key) {
        auto e = countEvent("buy");
        e->key = key;
        return e;
    };
    post(E_ZV_A_EKV_BEGIN, Value(keyed("k1")));
    post(E_ZV_A_EKV_END, Value(keyed("k2")));
    EXPECT_TRUE(engine()->ekv().empty()) << "another key";
    // stopSession(10) ends the session, so the later end for k1 finds no open begin.
    onQueue([] { engine()->stopSession(10); });
    post(E_ZV_A_EKV_END, Value(keyed("k1")));
    EXPECT_TRUE(engine()->ekv().empty()) << "the session end dropped the open begin";
}

TEST(EngineWorkEvents, RecordsCarryTheFirstLaunchFlagOnceAndTheSuperProperties) {
    if (watcher()->sessionStatus() != 1) beginSession();
    onQueue([] { engine()->saveAndCleanCache(); });
    // A 0 in the track list marks an id whose first occurrence has not been recorded yet; after
    // "first" is recorded it becomes 1, both here and under "zplusFirstEvent".
    engine()->setTrack_list(Value::dict({{"first", 0}, {"other", 0}}));
    engine()->setSuperProperties(Value::dict({{"plan", "gold"}}));
    post(E_ZV_A_EVENT, Value(countEvent("first")));
    post(E_ZV_A_EVENT, Value(countEvent("first")));
    // The "gkv" type still gets the super properties (index 2), but the test expects no
    // first-launch flag on game events.
    post(E_ZV_A_EVENT, Value(countEvent("first", "gkv")));
    // A null Value clears the super properties, so the fourth record carries no "_$sp".
    engine()->setSuperProperties(Value());
    post(E_ZV_A_EVENT, Value(countEvent("other", "gkv")));

    const auto events = engine()->events();
    // ASSERT stops the test before the indexing below when the count differs.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]->values.objectForKey(Value("$st_fl")), Value(1));
    EXPECT_TRUE(events[1]->values.objectForKey(Value("$st_fl")).isNull()) << "only the first occurrence";
    EXPECT_TRUE(events[3]->values.objectForKey(Value("$st_fl")).isNull()) << "game events are not first-launch events";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i]->values.objectForKey(Value("_$sp")), Value::dict({{"plan", "gold"}}));
    EXPECT_TRUE(events[3]->values.objectForKey(Value("_$sp")).isNull());
    EXPECT_EQ(ZVConfigureCache::objectWithKey("zplusFirstEvent"), Value::dict({{"first", 1}, {"other", 0}}));
    EXPECT_EQ(engine()->track_list(), Value::dict({{"first", 1}, {"other", 0}}));
}
