// Report bodies: the budget threshold, the shapes by defcon level, the report policies'
// condition, the A/B section, and cutting a body down to its budget (what went in is what
// removal deletes; a body the builder refuses as too large is followed by a smaller one).

#include <platform_dispatch/ManualClock.h>

#include <analytics_common/ZVComReportPolicyManager.h>
#include <analytics_common/ZVEnvelopeBuild.h>

#include "EngineTestSupport.h"

using namespace zvtest;

namespace {

const Value& at(const Value& v, const char* key) { return v.objectForKey(Value(key)); }
const Value& analytics(const Value& body) { return at(at(body, "content"), "analytics"); }

// The event ids of a body, session by session in order.
std::vector<std::string> eventIdsIn(const Value& body, const char* kind = "ekv") {
    std::vector<std::string> ids;
    for (const Value& perSession : at(analytics(body), kind).asArray())
        for (const auto& [sid, records] : perSession.asDictionary())
            for (const Value& r : records.asArray()) ids.push_back(at(r, "id").stringValue());
    return ids;
}

// Stores count events named prefix0, prefix1, and so on, each with a payload string of
// payloadBytes copies of one letter cycling a to z. For example, storeEvents(400, 2000) stores
// about 800 KB of payload.
void storeEvents(int count, std::size_t payloadBytes, const std::string& prefix = "ev") {
    std::vector<std::shared_ptr<ZVComEvent>> batch;
    for (int i = 0; i < count; ++i) {
        auto e = countEvent(prefix + std::to_string(i));
        e->values.setObject(Value(std::string(payloadBytes, 'a' + i % 26)), Value("payload"));
        batch.push_back(e);
    }
    // All events go in one addEvent call, so their rows follow index order.
    ZVComEvent::addEvent(batch);
}

void clearStore() {
    // Empties the event, error, session and session-start tables with an empty condition, so each
    // case starts from known row counts.
    const auto store = ZVUaDB::sharedInstance();
    for (const char* table : {ZVUaDB::kEventTable, ZVUaDB::kErrorTable, ZVUaDB::kSessionTable,
                              ZVUaDB::kSessionStartTable})
        store->clearDataInTable(table, "");
}

// A finished session row of the current version.
void storeFinishedSession(const std::string& sid) {
    // Both a start row and an end row are written, 5000 ms apart.
    ZVANTerminate::insertSessionTable(sid, "1700000000000");
    ZVANTerminate::insertSessionEndTable(sid, "1700000005000");
}

// An empty condition loads every row of the table, so this is the number of stored finished
// sessions.
std::size_t finishedSessions() { return ZVUaDB::sharedInstance()->loadSdTable("").size(); }

// Engine calls in these tests go through onQueue. This one returns the body built for a byte
// budget.
Value setup(int64_t budget) {
    Value body;
    onQueue([&] { body = engine()->setupReportData(budget); });
    return body;
}

// Hands a build result to the engine. The tests show that a result with a header deletes what the
// last body took, and one with an exception deletes nothing, except where the body had nothing
// left to leave out.
void remove(const Value& result) {
    onQueue([&] { engine()->removeCacheData(result); });
}

struct CommonEvents {
    // Guards types, which the handler fills from the work queue while the test reads it.
    std::mutex mutex;
    std::vector<int32_t> types;
};
CommonEvents& commonEvents() {
    // Allocated once and never freed, so a handler call that arrives late still finds a live
    // object.
    static auto* c = new CommonEvents;
    return *c;
}

}  // namespace

TEST(ReportBody, BeforeTheFirstSessionTheBodyIsEmpty) {
    useAppKey();
    ASSERT_EQ(watcher()->sessionStatus(), 0);
    const Value body = setup(600000);
    EXPECT_TRUE(body.isDictionary());
    // Before any session the body is an empty dictionary, not null.
    EXPECT_EQ(body.count(), 0u);
}

TEST(ReportBody, ABudgetBelow512000PostsWorkType1) {
    // A session is begun only if none runs, so the tests do not depend on their order.
    if (!engine()->zappSessionBegin()) beginSession();
    ZVWorkDispatch::setCommonEventHandler([](ZVWorkDispatch&, const ZVDispatchEvent& e, const auto&) {
        std::lock_guard lock(commonEvents().mutex);
        commonEvents().types.push_back(e.eEventType);
    });
    clearStore();
    storeEvents(2, 10);
    // 511999 is one byte under the threshold, so setup returns null and posts exactly one
    // E_ZV_C_BUILD_REPORT, which is seen only after the queue is drained.
    EXPECT_TRUE(setup(511999).isNull());
    drainWorkQueue();
    {
        std::lock_guard lock(commonEvents().mutex);
        EXPECT_EQ(commonEvents().types, std::vector<int32_t>{E_ZV_C_BUILD_REPORT});
        // Cleared under the lock, so the next check sees only what the 512000 call posts.
        commonEvents().types.clear();
    }
    const Value body = setup(512000);
    EXPECT_EQ(eventIdsIn(body), (std::vector<std::string>{"ev0", "ev1"}));
    drainWorkQueue();
    std::lock_guard lock(commonEvents().mutex);
    EXPECT_TRUE(commonEvents().types.empty());
    // Reset so later tests do not record into the shared list.
    ZVWorkDispatch::setCommonEventHandler(nullptr);
}

TEST(ReportBody, DefconLevelsShapeTheBody) {
    if (!engine()->zappSessionBegin()) beginSession();
    auto builder = ZVEnvelopeBuild::sharedInstance();
    struct Case {
        int32_t defcon;
        bool events, sessions, dummySession, storeKeepsEvents;
    };
    // Level 0 sends and keeps everything. Level 1 drops events and errors from both the body and
    // the store. Level 2 also replaces the sessions with one 60000 ms placeholder carrying the
    // current id. Level 3 leaves analytics empty, keeps the header and empties the session table.
    for (const Case c : {Case{0, true, true, false, true}, Case{1, false, true, false, false},
                         Case{2, false, true, true, false}, Case{3, false, false, false, false}}) {
        SCOPED_TRACE(c.defcon);
        clearStore();
        storeEvents(3, 10);
        ZVANError::insertTable(engine()->sessionID(), "{\"context\":\"boom\",\"ts\":1}");
        storeFinishedSession("stored-session");
        builder->setDefcon(c.defcon);
        Value body;
        onQueue([&] { body = engine()->ForceBuildReportData(); });
        // Restored before any assertion, so a failing case cannot leave a level set for the next
        // one.
        builder->setDefcon(0);

        ASSERT_TRUE(body.isDictionary());
        EXPECT_EQ(!eventIdsIn(body).empty(), c.events);
        EXPECT_EQ(!at(analytics(body), "error").isNull(), c.events);
        const Value sessions = at(analytics(body), "sessions");
        EXPECT_EQ(sessions.count() > 0, c.sessions);
        if (c.dummySession) {
            ASSERT_EQ(sessions.count(), 1u);
            EXPECT_EQ(at(sessions[0], "duration"), Value(60000));
            EXPECT_EQ(at(sessions[0], "id").stringValue(), engine()->sessionID());
        }
        if (c.defcon == 3) {
            EXPECT_EQ(analytics(body).count(), 0u) << "metadata only";
            EXPECT_FALSE(at(body, "header").isNull());
            EXPECT_EQ(rows(ZVUaDB::kSessionTable), 0);
        }
        EXPECT_EQ(rows(ZVUaDB::kEventTable) > 0, c.storeKeepsEvents);
        EXPECT_EQ(rows(ZVUaDB::kErrorTable) > 0, c.storeKeepsEvents);
    }
}

TEST(ReportBody, ThePolicyConditionOfTheEngine) {
    if (!engine()->zappSessionBegin()) beginSession();
    clearStore();
    // Flushes the engine's cache first, so no leftover records count as waiting.
    onQueue([] { engine()->saveAndCleanCache(); });
    auto ask = [](int64_t type, const Value& context) {
        bool answer = false;
        onQueue([&] { answer = engine()->additionalConditionFromDelegateWithReportPolicyType(type, context); });
        return answer;
    };
    auto idle = [](const char* from) { return Value::dict({{"zvIdleFrom", from}}); };
    struct Case {
        const char* name;
        int64_t type;
        Value context;
        bool withJob, withoutJob;
    };
    // For type 1, context 0 or an idle source of reachability, app activate or network reports
    // only when a session waits. Context 1, another source or no context never reports. Type 10
    // reports with nothing waiting only if the ZVComSBDefconLastPost key is present, and type 6
    // needs a waiting session.
    const Case cases[] = {
        {"batch, number 0", 1, Value(0), true, false},
        {"batch, number 1", 1, Value(1), false, false},
        {"batch, reachability", 1, idle("zvReachability"), true, false},
        {"batch, app activate", 1, idle("zvAppActivate"), true, false},
        {"batch, network with finished sessions", 1, idle("zvNetwork"), true, false},
        {"batch, another source", 1, idle("zvZApp"), false, false},
        {"batch, no context", 1, Value(), false, false},
        {"defcon with the last post", 10, Value::dict({{"ZVComSBDefconLastPost", Value()}}), true, true},
        {"defcon without it", 10, Value::dict({{"x", 1}}), true, false},
        {"interval", 6, Value(1), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearStore();
        // Each case is asked twice: first with an empty store, then after one finished session is
        // stored.
        EXPECT_EQ(ask(c.type, c.context), c.withoutJob) << "nothing waits";
        storeFinishedSession("waiting");
        EXPECT_EQ(ask(c.type, c.context), c.withJob) << "a session waits";
    }
    // With the debug key every policy counts as real time: the job alone decides.
    ZVConfigureCache::sharedInstance()->setDebugkey(std::string("dk"));
    // A session stored by the last case still waits, so context 1 now answers true.
    EXPECT_TRUE(ask(1, Value(1)));
    clearStore();
    // With the store cleared, even context 0 answers false.
    EXPECT_FALSE(ask(1, Value(0)));
    ZVConfigureCache::sharedInstance()->setDebugkey(std::nullopt);
}

TEST(ReportBody, TheIntegrationTestImprintDropsTheGroupInfo) {
    if (!engine()->zappSessionBegin()) beginSession();
    // Group info stored under zvExperimentGroupInfo comes back wrapped under group_info.
    ZVConfigureCache::setObject(Value::dict({{"exp", "b"}}), "zvExperimentGroupInfo");
    Value groups;
    onQueue([&] { groups = engine()->buildABExperimentDataForRedidid(); });
    EXPECT_EQ(groups, Value::dict({{"group_info", Value::dict({{"exp", "b"}})}}));
    // An imprint with integrated_test set to "1" makes the A/B section null.
    storeImprint({{"integrated_test", "1"}});
    onQueue([&] { groups = engine()->buildABExperimentDataForRedidid(); });
    EXPECT_TRUE(groups.isNull());
    // The imprint and group info are reset so later tests see neither.
    storeImprint({});
    ZVConfigureCache::removeObjectForKey("zvExperimentGroupInfo");
}

TEST(ReportBody, AnOversizedBodyKeepsSessionsAndTakesRecordsBackInRowOrder) {
    if (!engine()->zappSessionBegin()) beginSession();
    clearStore();
    onQueue([] { engine()->saveAndCleanCache(); });
    storeFinishedSession("kept-session");
    ZVANError::insertTable("s", "{\"context\":\"first error\",\"ts\":1}");
    storeEvents(400, 2000);  // about 800 KB of records
    // Baseline for the deletion checks, taken before any build.
    const int32_t storedEvents = rows(ZVUaDB::kEventTable);

    // About 800 KB cannot fit 512000 bytes, so the body is cut, and the header's eof keeps the
    // size from before the cut.
    const Value body = setup(512000);
    ASSERT_TRUE(body.isDictionary());
    // Size is measured as serialized JSON length, taken as zero if serialization fails.
    const int64_t size = static_cast<int64_t>(ZVUtils::JSONFragment(body).value_or("").size());
    EXPECT_LE(size, 512000);
    EXPECT_GT(at(at(body, "header"), "eof").integerValue(), 512000) << "the size before the cut";
    // The single finished session survives the cut whole.
    EXPECT_EQ(at(analytics(body), "sessions").count(), 1u);
    EXPECT_EQ(at(analytics(body), "error").count(), 1u) << "errors come back first";
    const auto ids = eventIdsIn(body);
    ASSERT_FALSE(ids.empty());
    ASSERT_LT(ids.size(), 400u);
    // Kept ids must be ev0, ev1, and so on with no gap, so records are taken from the front in row
    // order.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], "ev" + std::to_string(i)) << "row order";

    // A good build deletes exactly what went in; the rest goes with the next report.
    remove(Value::dict({{"header", Value::mutableDictionary()}}));
    // Only the ids in the body are deleted; for example, if 250 went in, 150 rows remain.
    EXPECT_EQ(rows(ZVUaDB::kEventTable), storedEvents - static_cast<int32_t>(ids.size()));
    EXPECT_EQ(rows(ZVUaDB::kErrorTable), 0);
    EXPECT_EQ(finishedSessions(), 0u);
    const Value next = setup(512000);
    const auto nextIds = eventIdsIn(next);
    ASSERT_FALSE(nextIds.empty());
    // The next body starts at the first event the cut left out.
    EXPECT_EQ(nextIds.front(), "ev" + std::to_string(ids.size()));

    // A refused build deletes nothing.
    remove(Value::dict({{"exception", ZVEnvelopeBuild::kSaveFailed}}));
    EXPECT_EQ(rows(ZVUaDB::kEventTable), storedEvents - static_cast<int32_t>(ids.size()));
}

TEST(ReportBody, ABodyRefusedAsTooLargeIsFollowedBySmallerOnes) {
    if (!engine()->zappSessionBegin()) beginSession();
    clearStore();
    onQueue([] { engine()->saveAndCleanCache(); });
    // 600 × 1000 bytes is about 600 KB, well under the 2000000 budget, so the first body takes
    // every event.
    storeEvents(600, 1000);
    const int32_t stored = rows(ZVUaDB::kEventTable);
    const int64_t budget = 2000000;

    Value first = setup(budget);
    const std::size_t firstCount = eventIdsIn(first).size();
    EXPECT_EQ(firstCount, 600u) << "fits the budget whole";
    // Counted before the refusal, so exactly one more entry proves kFileTooLong logs once.
    const std::size_t errors38 = logged("analytics_init_error38");
    remove(Value::dict({{"exception", ZVEnvelopeBuild::kFileTooLong}}));
    EXPECT_EQ(logged("analytics_init_error38"), errors38 + 1);
    EXPECT_EQ(rows(ZVUaDB::kEventTable), stored) << "nothing deleted";

    const Value second = setup(budget);
    const int64_t secondSize = static_cast<int64_t>(ZVUtils::JSONFragment(second).value_or("").size());
    const int64_t firstSize = static_cast<int64_t>(ZVUtils::JSONFragment(first).value_or("").size());
    // After a kFileTooLong refusal the next body is at most half the refused body's size, even
    // under the same budget.
    EXPECT_LE(secondSize, firstSize / 2);
    const std::size_t secondCount = eventIdsIn(second).size();
    EXPECT_GT(secondCount, 0u);
    remove(Value::dict({{"header", Value::mutableDictionary()}}));
    // The success deletes only the rows of the smaller body.
    EXPECT_EQ(rows(ZVUaDB::kEventTable), stored - static_cast<int32_t>(secondCount));

    // After a success the full budget applies again.
    const Value third = setup(budget);
    // The third body takes every remaining event, showing the reduction ended with the success.
    EXPECT_EQ(eventIdsIn(third).size(), 600u - secondCount);
    remove(Value::dict({{"header", Value::mutableDictionary()}}));
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 0);

    // A refused body with nothing left to leave out is dropped, or it would come back forever.
    storeFinishedSession("only-sessions");
    const Value sessionsOnly = setup(budget);
    EXPECT_EQ(at(analytics(sessionsOnly), "sessions").count(), 1u);
    // The body holds only a session, so kJSONTooLong drops it instead of keeping it.
    remove(Value::dict({{"exception", ZVEnvelopeBuild::kJSONTooLong}}));
    EXPECT_EQ(finishedSessions(), 0u);
}

TEST(ReportBody, WhenNotEvenTheSessionsFitTheVersionsRowsGo) {
    if (!engine()->zappSessionBegin()) beginSession();
    clearStore();
    // 2000 session ids of over 300 characters each make the session section alone exceed 512000
    // bytes.
    const std::string longName(300, 's');
    for (int i = 0; i < 2000; ++i) storeFinishedSession(longName + std::to_string(i));
    storeEvents(5, 10);
    const Value body = setup(512000);
    EXPECT_TRUE(body.isDictionary());
    // The result is an empty dictionary, and both the sessions and the events are deleted from the
    // store.
    EXPECT_EQ(body.count(), 0u);
    EXPECT_EQ(finishedSessions(), 0u);
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 0);
}
