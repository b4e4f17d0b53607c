// The store's statements over one fixture of rows: which rows each loader answers and each
// deletion leaves, the open session row, page lists for sessions without a row, the run-time
// facts of a session end, values that would break formatted SQL, and the two connections.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "UsageTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVANTerminate.h>

namespace {

using namespace zvtest;

// Session ids of loaded rows, in the order loaded.
std::vector<std::string> sessionsOf(const Value::Array& rows) {
    std::vector<std::string> ids;
    for (const Value& row : rows) ids.push_back(row.objectForKey(Value("sessionId")).asStdString());
    return ids;
}
using Ids = std::vector<std::string>;

// SetUp gives each test an empty keyed store and drains the log records. Later counts of error
// codes therefore see only this test's own records.
class StoreStatements : public ::testing::Test {
protected:
    std::shared_ptr<ZVUaDB> store = ZVUaDB::sharedInstance();
    // Read once per fixture and required to be non-empty, since the version loaders answer nothing
    // for an empty version.
    const std::string v = ZVHelper::appVersionString();  // what the store stamps on new rows

    void SetUp() override {
        ASSERT_FALSE(v.empty()) << "the test bundle names an application version";
        freshStore();
        establishKey();
        ZVCommonLogManager::take();
    }

    // A row of a given version (or none), written the way the store writes its cells.
    void event(const std::string& sid, const std::string& type, const std::optional<std::string>& version) {
        // Cells go in enciphered as the store writes them, with the session id left plain. With no
        // version, __ve is left NULL, like a row from a file made before the version columns.
        if (version) {
            ASSERT_TRUE(store->runSql("INSERT INTO __et (__i, __s, __t, __ve) VALUES (?, ?, ?, ?)",
                                      {sid, ZVUaDB::AESEncryptData("{}"), ZVUaDB::AESEncryptData(type), *version}));
        } else {
            ASSERT_TRUE(store->runSql("INSERT INTO __et (__i, __s, __t) VALUES (?, ?, ?)",
                                      {sid, ZVUaDB::AESEncryptData("{}"), ZVUaDB::AESEncryptData(type)}));
        }
    }
    void session(const std::string& sid, const std::optional<std::string>& end,
                 const std::optional<std::string>& version) {
        // Builds the column list with the comma operator. __e, the start, is always "1000"; __f,
        // the end, is added only when given, so a session without one stays open. For end "2000"
        // and no version the statement is "INSERT INTO __sd (__ii, __e, __f) VALUES (?, ?, ?)".
        std::string columns = "__ii, __e", marks = "?, ?";
        std::vector<std::string> values{sid, "1000"};
        if (end) columns += ", __f", marks += ", ?", values.push_back(*end);
        if (version) columns += ", __ve", marks += ", ?", values.push_back(*version);
        ASSERT_TRUE(store->runSql("INSERT INTO __sd (" + columns + ") VALUES (" + marks + ")", values));
    }

    // Events: S1 ekv (current version), S2 gkv (current), S1 (0.9), S1 (no version).
    // Errors: S1 (current), S2 (0.9). Sessions: S1 finished (current), S2 finished (0.9),
    // S3 open (current; the current session), S4 finished without a version.
    // Session starts: S1 (current), S2 (0.9).
    void fixture() {
        // Events get ids 1 to 4 in this order: 1 is S1 current, 2 is S2, 3 is S1 0.9 and 4 is S1
        // without a version. The id checks and the clearRowsInTable case depend on these ids.
        event("S1", "ekv", v);
        event("S2", "gkv", v);
        event("S1", "ekv", "0.9");
        event("S1", "ekv", std::nullopt);
        store->insertErrorToErTable("S1", R"({"context":"a"})");
        ASSERT_TRUE(store->runSql("INSERT INTO __er (__i, __a, __t, __ve) VALUES (?, ?, '1', ?)",
                                  {"S2", ZVUaDB::AESEncryptData("{}"), "0.9"}));
        session("S1", "2000", v);
        session("S2", "2000", "0.9");
        session("S3", std::nullopt, v);
        session("S4", "2000", std::nullopt);
        store->insertSessionToStTable("S1", "1000", R"({"state_s":1})");
        ASSERT_TRUE(store->runSql("INSERT INTO __st (__ii, __e, __c, __ve) VALUES (?, ?, ?, ?)", {"S2", "5", "{}", "0.9"}));
        setFacts("S3");
    }

    // Every row of a table, open sessions included, in row order.
    Value::Array allRows(const std::string& table) {
        // __sd rows, open ones included, are gathered per fixture id through loadPageTable, and
        // __st rows per fixture version with any session. Rows of other ids or versions would not
        // show up here.
        if (table == "__et") return store->loadEtTable("");
        if (table == "__er") return store->loadErTable("");
        Value::Array rows;
        if (table == "__sd")
            for (const char* sid : {"S1", "S2", "S3", "S4"})
                for (const Value& row : store->loadPageTable(sid)) rows.push_back(row);
        if (table == "__st")
            for (const std::string& version : {v, std::string("0.9")})
                for (const Value& row : store->loadStTableWithVersion(version, "")) rows.push_back(row);
        return rows;
    }
};

// In the fixture, loadEtTableWithVersion(v) gives only ids 1 and 2, because row 3 is 0.9 and row 4
// has no version. loadSdTableWithVersion(v) gives S1 alone, because S3, also of v, is still open.
TEST_F(StoreStatements, LoadersAnswerTheirRows) {
    fixture();
    const struct {
        const char* name;
        std::function<Value::Array()> load;
        Ids expected;
    } cases[] = {
        {"events, all", [&] { return store->loadEtTable(""); }, {"S1", "S2", "S1", "S1"}},
        {"events of a session", [&] { return store->loadEtTable("S1"); }, {"S1", "S1", "S1"}},
        {"events of a version", [&] { return store->loadEtTableWithVersion(v); }, {"S1", "S2"}},
        {"events of a version and session", [&] { return store->loadEtTableWithVersion(v, "S2"); }, {"S2"}},
        {"events of a version, any session", [&] { return store->loadEtTableWithVersion(v, ""); }, {"S1", "S2"}},
        {"events of another version", [&] { return store->loadEtTableWithVersion("0.9"); }, {"S1"}},
        {"events, empty version", [&] { return store->loadEtTableWithVersion(""); }, {}},
        {"events, blank version and a session", [&] { return store->loadEtTableWithVersion(" \n", "S1"); }, {}},
        {"errors, all", [&] { return store->loadErTable(""); }, {"S1", "S2"}},
        {"errors of a session", [&] { return store->loadErTable("S2"); }, {"S2"}},
        {"errors of a version", [&] { return store->loadErTableWithVersion(v); }, {"S1"}},
        {"errors of a version and session", [&] { return store->loadErTableWithVersion("0.9", "S1"); }, {}},
        {"errors, empty version", [&] { return store->loadErTableWithVersion("", "S1"); }, {}},
        {"finished sessions", [&] { return store->loadSdTable(""); }, {"S1", "S2", "S4"}},
        {"the open session is left out", [&] { return store->loadSdTable("S3"); }, {}},
        {"a finished session", [&] { return store->loadSdTable("S2"); }, {"S2"}},
        {"finished sessions of a version", [&] { return store->loadSdTableWithVersion(v); }, {"S1"}},
        {"finished sessions of a version and session", [&] { return store->loadSdTableWithVersion(v, "S1"); },
         {"S1"}},
        {"the open session by version and id", [&] { return store->loadSdTableWithVersion(v, "S3"); }, {}},
        {"sessions, empty version", [&] { return store->loadSdTableWithVersion(""); }, {}},
        {"page lists of the open session", [&] { return store->loadPageTable("S3"); }, {"S3"}},
        {"page lists of finished sessions", [&] { return store->loadPageTable(""); }, {"S1", "S2", "S4"}},
        {"session starts of a version", [&] { return store->loadStTableWithVersion(v, ""); }, {"S1"}},
        {"session starts of a version and session", [&] { return store->loadStTableWithVersion("0.9", "S2"); },
         {"S2"}},
        {"session starts, empty version", [&] { return store->loadStTableWithVersion("", ""); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sessionsOf(c.load()), c.expected);
    }
    // Counts: the open row counts by its own id only; the empty id counts finished rows with a version.
    EXPECT_EQ(store->rowSdCountInTable("__sd", ""), 2);
    EXPECT_EQ(store->rowSdCountInTable("__sd", "S3"), 1);
    EXPECT_EQ(store->rowSdCountInTable("__sd", "S9"), 0);
    // Plain row counts ignore version, so all four events count.
    EXPECT_EQ(store->rowCountInTable("__et"), 4);
    EXPECT_EQ(store->loadSdIdTable(), std::optional<std::string>("S1"));
}

TEST_F(StoreStatements, RowDictionariesCarryTheirCells) {
    fixture();
    const Value::Array events = store->loadEtTableWithVersion(v, "S2");
    ASSERT_EQ(events.size(), 1u);
    // Id 2 is the fixture's second event, and its context and type come back deciphered.
    EXPECT_EQ(events[0], Value::dict({{"id", int64_t(2)}, {"sessionId", "S2"}, {"context", "{}"}, {"type", "gkv"}}));
    const Value::Array starts = store->loadStTableWithVersion(v, "S1");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], Value::dict({{"id", int64_t(1)}, {"sessionId", "S1"}, {"property", R"({"state_s":1})"},
                                      {"start_time", "1000"}}));
    const Value::Array sessions = store->loadSdTableWithVersion(v, "S1");
    ASSERT_EQ(sessions.size(), 1u);
    // With a session id, the session form has every column, with empty strings for those the
    // fixture never set.
    EXPECT_EQ(sessions[0], Value::dict({{"id", int64_t(1)}, {"sessionId", "S1"}, {"page", ""}, {"autopage", ""},
                                        {"location", ""}, {"start_time", "1000"}, {"end_time", "2000"}, {"sp", ""},
                                        {"pp", ""}, {"rt", ""}}));
    // Without a session id the version loader gives the short form.
    EXPECT_FALSE(store->loadSdTableWithVersion(v).at(0).asDictionary().count(Value("rt")));
}

// Without a session, deletion by version also takes unversioned rows: for v, events 1, 2 and 4 go
// and event 3 (S1, 0.9) stays. With session S1 only event 1 goes, and unversioned event 4 stays.
// The session-table form removes unversioned rows even with a session: for 0.9 and S1 nothing
// matches, yet S4 goes.
TEST_F(StoreStatements, DeletionsLeaveTheirRows) {
    const struct {
        const char* name;
        std::function<void()> run;
        const char* table;
        Ids remaining;
    } cases[] = {
        {"events of a session", [&] { store->clearDataInTable("__et", "S1"); }, "__et", {"S2"}},
        {"every event", [&] { store->clearDataInTable("__et", ""); }, "__et", {}},
        {"events of a version and those without",
         [&] { store->clearDataInTableWithVersion("__et", v); }, "__et", {"S1"}},
        {"events of a version and session",
         [&] { store->clearDataInTableWithVersion("__et", v, "S1"); }, "__et", {"S2", "S1", "S1"}},
        {"errors of a version", [&] { store->clearDataInTableWithVersion("__er", "0.9", ""); }, "__er", {"S1"}},
        {"all sessions but the current open one", [&] { store->clearSdDataInTable("__sd", ""); }, "__sd", {"S3"}},
        {"all sessions but the given one's open row", [&] { store->clearSdDataInTable("__sd", "S3"); }, "__sd",
         {"S3"}},
        {"a finished session's id keeps nothing", [&] { store->clearSdDataInTable("__sd", "S1"); }, "__sd", {}},
        {"every session", [&] { store->clearAllSdDataInTable("__sd"); }, "__sd", {}},
        {"finished sessions of a version, then those without",
         [&] { store->clearSdDataInTable("__sd", v, ""); }, "__sd", {"S2", "S3"}},
        {"a finished session of a version, then those without",
         [&] { store->clearSdDataInTable("__sd", "0.9", "S1"); }, "__sd", {"S1", "S2", "S3"}},
        {"sessions of a version, open or finished", [&] { ZVANTerminate::clearDataInTableWithVersion(v); }, "__sd",
         {"S2"}},
        {"session starts of a version", [&] { store->clearStDataInTable("__st", v, ""); }, "__st", {"S2"}},
        {"session starts of a version and session", [&] { store->clearStDataInTable("__st", v, "S2"); }, "__st",
         {"S1", "S2"}},
        {"exactly the rows with these ids", [&] { EXPECT_TRUE(store->clearRowsInTable("__et", {1, 3, 99})); },
         "__et", {"S2", "S1"}},
    };
    // Each case rebuilds store and fixture, so no case sees another's deletions. With ids {1, 3,
    // 99}, events 2 (S2) and 4 (S1) remain, and the absent id 99 changes nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshStore();
        establishKey();
        fixture();
        c.run();
        EXPECT_EQ(sessionsOf(allRows(c.table)), c.remaining);
    }
}

// With every file of the store removed, loaders given an empty version still answer empty and the
// file stays absent. The version check therefore comes before any opening.
TEST_F(StoreStatements, LoadersWithAnEmptyVersionDoNotOpenTheFile) {
    closeStore();
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((uaDBPath() + suffix).c_str());
    EXPECT_TRUE(store->loadEtTableWithVersion("").empty());
    EXPECT_TRUE(store->loadErTableWithVersion("", "S1").empty());
    EXPECT_TRUE(store->loadSdTableWithVersion("").empty());
    EXPECT_TRUE(store->loadSdTableWithVersion("", "S1").empty());
    EXPECT_TRUE(store->loadStTableWithVersion("", "S1").empty());
    EXPECT_TRUE(ZVANTerminate::loadTableWithVersion("").empty());
    EXPECT_FALSE(exists(uaDBPath()));
}

TEST_F(StoreStatements, PageListsForASessionWithoutARowMakeOneForTheCurrentSession) {
    // S9 is now the current session and has no row yet, so the page list makes one, started now.
    setFacts("S9");
    const uint64_t before = ZVUtils::UTCIntervalMS();
    store->insertPageToSdTable("S9", R"([{"page_name":"Home"}])");
    const Value::Array rows = store->loadPageTable("S9");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey(Value("page")), Value(R"([{"page_name":"Home"}])"));
    // The row was started now.
    (void)store->runSql("UPDATE __sd SET __f = '1' WHERE __ii = 'S9'");
    const uint64_t start = store->loadSdTable("S9").at(0).objectForKey(Value("start_time")).unsignedLongLongValue();
    EXPECT_GE(start, before);
    EXPECT_LE(start, ZVUtils::UTCIntervalMS());

    // For another session without a row, the row made is the current session's, and the other
    // session's list goes nowhere.
    setFacts("S10");
    store->insertAutoPageToSdTable("S-other", "[]");
    EXPECT_EQ(sessionsOf(store->loadPageTable("S10")), Ids{"S10"});
    EXPECT_TRUE(store->loadPageTable("S-other").empty());
    // An existing row is updated in place.
    store->insertLocationToSdTable("S10", R"([{"lat":1}])");
    store->insertAutoPageToSdTable("S10", R"([{"page_name":"A"}])");
    const Value::Array after = store->loadPageTable("S10");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].objectForKey(Value("autopage")), Value(R"([{"page_name":"A"}])"));
}

TEST_F(StoreStatements, SessionStartOfAFinishedRowIsUpdatedNotDoubled) {
    // Starting a session whose row is already finished updates that row. S1 keeps one row with
    // start "1000", which checkBeginSessionExist matches exactly.
    store->insertSessionToSdTable("S1", "1000");
    (void)store->runSql("UPDATE __sd SET __f = '2000'");
    store->insertSessionToSdTable("S1", "1000");
    EXPECT_EQ(store->rowSdCountInTable("__sd", "S1"), 1);
    EXPECT_TRUE(store->checkBeginSessionExist("S1", "1000"));
    EXPECT_FALSE(store->checkBeginSessionExist("S1", "1001"));
}

// Cases vary the state and the two property sets of the facts. States 0 and 1 record is_state 0,
// state 3 records 2, and states 4 and 5 record 1 with the two timing fields.
TEST_F(StoreStatements, SessionEndWritesTheRunTimeFacts) {
    const Value sp = Value::dict({{"zvsp_1", "a"}}), pp = Value::dict({{"k", 2}});
    const struct {
        int32_t state;
        Value superProperties, preProperties;
        Value runTime;
    } cases[] = {
        {0, Value(), Value(), Value::dict({{"is_state", 0}})},
        {1, sp, Value(), Value::dict({{"is_state", 0}})},
        {3, Value(), pp, Value::dict({{"is_state", 2}})},
        {4, sp, pp, Value::dict({{"is_state", 1}, {"start_time_f", 1500}, {"duration_f", 2500}})},
        {5, Value::dict({}), Value(), Value::dict({{"is_state", 1}, {"start_time_f", 1500}, {"duration_f", 2500}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        freshStore();
        establishKey();
        // The fact time 1500.7 is written as start_time_f 1500, with the fraction dropped.
        // duration_f is the end 4000 minus 1500, which is 2500.
        setFacts("S1", c.state, 1500.7);
        {
            std::lock_guard l(facts().mutex);
            facts().superProperties = c.superProperties;
            facts().preProperties = c.preProperties;
        }
        store->insertSessionToSdTable("S1", "1000");
        // The end fills end_time and the rt, sp and pp columns of the row started just before.
        store->insertSessionEndToSdTable("S1", "4000");
        const Value::Array rows = store->loadSdTableWithVersion(v, "S1");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].objectForKey(Value("end_time")), Value("4000"));
        EXPECT_EQ(ZVUtils::JSONValue(rows[0].objectForKey(Value("rt")).asString()), c.runTime);
        // A null or empty property set is written as "", and any other as its JSON text. Case 5's
        // empty dictionary exercises the empty rule.
        const auto written = [](const Value& properties) {
            return properties.count() > 0 ? Value(*ZVUtils::JSONFragment(properties)) : Value("");
        };
        EXPECT_EQ(rows[0].objectForKey(Value("sp")), written(c.superProperties));
        EXPECT_EQ(rows[0].objectForKey(Value("pp")), written(c.preProperties));
    }
    // Resets the properties so the tests that follow do not inherit the last case's.
    std::lock_guard l(facts().mutex);
    facts().superProperties = facts().preProperties = Value();
}

TEST_F(StoreStatements, SessionEndWithoutARowWritesNothing) {
    store->insertSessionEndToSdTable("S1", "4000");
    EXPECT_EQ(store->rowCountInTable("__sd"), 0);
}

TEST_F(StoreStatements, ValuesAreStoredAndReadBackUnchanged) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"single quotes", "it's '' a ' test"},
        {"statement text", "x'); DROP TABLE __et; --"},
        {"percent and format", "%@ %s %d %%"},
        {"backslashes", "C:\\path\\to\\n"},
        {"line breaks", "a\nb\r\nc"},
        {"1 MB", std::string(1024 * 1024, 'm')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshStore();
        establishKey();
        // Every text goes through each writer and comes back unchanged. A single __et row after
        // the DROP TABLE text shows that the text never ran as a statement.
        store->insertEventToErTable(c.text, c.text, c.text, c.text);
        store->insertErrorToErTable(c.text, c.text);
        store->insertSessionToStTable(c.text, c.text, c.text);
        store->insertSessionToSdTable(c.text, "1");
        store->insertPageToSdTable(c.text, c.text);
        const Value::Array events = store->loadEtTable(c.text);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].objectForKey(Value("context")), Value(c.text));
        EXPECT_EQ(events[0].objectForKey(Value("type")), Value(c.text));
        EXPECT_EQ(store->loadErTable(c.text).at(0).objectForKey(Value("context")), Value(c.text));
        EXPECT_EQ(store->loadStTableWithVersion(v, c.text).at(0).objectForKey(Value("property")), Value(c.text));
        EXPECT_EQ(store->loadPageTable(c.text).at(0).objectForKey(Value("page")), Value(c.text));
        EXPECT_EQ(store->rowCountInTable("__et"), 1);
    }
    EXPECT_EQ(ZVCommonLogManager::count("analytics_init_error9"), 0u);
}

TEST_F(StoreStatements, TableArgumentsAreOnlyTheStoresTables) {
    store->insertEventToErTable("S1", "e", "{}", "ekv");
    ZVCommonLogManager::take();
    // Names that are not exactly one of the store's tables are refused: no count, no deletion and
    // false from clearRowsInTable. The one __et row survives all four calls.
    EXPECT_EQ(store->rowCountInTable("__et; DELETE FROM __et"), 0);
    store->clearDataInTable("__et WHERE 1=1 OR __i", "x");
    store->clearAllSdDataInTable("sqlite_master");
    EXPECT_FALSE(store->clearRowsInTable("__et --", {1}));
    EXPECT_EQ(store->rowCountInTable("__et"), 1);
    EXPECT_EQ(ZVCommonLogManager::count("analytics_init_error11"), 3u);
}

TEST_F(StoreStatements, TheMainThreadAndAnotherThreadShareTheFile) {
    // The first insert runs on another thread's connection and the second on the main thread's.
    // Each connection then reads both rows in insertion order.
    std::thread([&] { store->insertEventToErTable("from-queue", "e", "{}", "ekv"); }).join();
    store->insertEventToErTable("from-main", "e", "{}", "ekv");
    EXPECT_EQ(sessionsOf(store->loadEtTable("")), (Ids{"from-queue", "from-main"}));
    Ids seenByOther;
    std::thread([&] { seenByOther = sessionsOf(store->loadEtTable("")); }).join();
    EXPECT_EQ(seenByOther, (Ids{"from-queue", "from-main"}));

    // Writers on both connections at once: every row arrives.
    constexpr int kRows = 50;
    // Both connections write 50 rows at the same time. All 100 arrive, and no error13 record is
    // logged.
    std::thread other([&] {
        for (int i = 0; i < kRows; ++i) store->insertErrorToErTable("other", "{}");
    });
    for (int i = 0; i < kRows; ++i) store->insertErrorToErTable("main", "{}");
    other.join();
    EXPECT_EQ(store->rowCountInTable("__er"), 2 * kRows);
    EXPECT_EQ(ZVCommonLogManager::count("analytics_init_error13"), 0u);
}

}  // namespace
