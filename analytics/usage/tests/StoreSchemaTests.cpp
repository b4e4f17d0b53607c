// The file format of "ua.db": tables and column order, WAL mode, and the upgrade of files made
// before the version columns, read by Python's sqlite3.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "UsageTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_usage/ZVANError.h>
#include <analytics_usage/ZVANTerminate.h>
#include <analytics_usage/ZVComEvent.h>

namespace {

using namespace zvtest;

// Columns of every table and the journal mode, one line each: "__sd id,__ii,...".
constexpr char kSchemaScript[] = R"PY(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for t in ['__sd', '__et', '__er', '__st']:
    print(t, ','.join(r[1] for r in db.execute("pragma table_info('%s')" % t)))
print('journal', db.execute('pragma journal_mode').fetchone()[0])
)PY";

// The tables as the kit made them before the version columns, with two old rows each.
constexpr char kOldFileScript[] = R"PY(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute('CREATE TABLE __sd (id INTEGER, __ii TEXT, __a TEXT, __b TEXT, __c TEXT, __d TEXT, __e TEXT, __f TEXT, __g TEXT, PRIMARY KEY (id))')
db.execute('CREATE TABLE __et (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, PRIMARY KEY (id))')
db.execute('CREATE TABLE __er (id INTEGER, __i TEXT, __a TEXT, __t TEXT, PRIMARY KEY (id))')
for i in range(2):
    db.execute("INSERT INTO __sd (__ii, __e, __f) VALUES ('old', '1', '2')")
    db.execute("INSERT INTO __et (__i, __s, __t) VALUES ('old', 'x', 'y')")
    db.execute("INSERT INTO __er (__i, __a, __t) VALUES ('old', 'x', '1')")
db.commit()
)PY";

// Transactions committed to the write-ahead log since it was last reset: frames whose header
// gives the file's size after a commit.
constexpr char kWalCommitsScript[] = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
page = struct.unpack('>I', data[8:12])[0]
commits = 0
at = 32
while at + 24 + page <= len(data):
    if struct.unpack('>I', data[at + 4:at + 8])[0]:
        commits += 1
    at += 24 + page
print(commits)
)PY";

class StoreSchema : public ::testing::Test {
protected:
    void SetUp() override {
        if (!havePython("sqlite3")) GTEST_SKIP() << "Python's sqlite3 module is missing";
        freshStore();
    }
    std::map<std::string, std::string> schema() {
        closeStore();  // everything checkpointed into the file
        const auto out = python(kSchemaScript, {uaDBPath()});
        std::map<std::string, std::string> lines;
        if (!out) return lines;
        std::istringstream in(*out);
        std::string name, rest;
        while (in >> name >> rest) lines[name] = rest;
        return lines;
    }
};

TEST_F(StoreSchema, FreshFileHasTheTablesInColumnOrderInWalMode) {
    EXPECT_EQ(ZVUaDB::sharedInstance()->rowCountInTable(ZVUaDB::kEventTable), 0);
    const std::map<std::string, std::string> expected{
        {"__sd", "id,__ii,__a,__b,__c,__d,__e,__f,__g,__ve,__sve,__h,__sp,__pp,__rt"},
        {"__et", "id,__i,__e,__s,__t,__ve,__sve"},
        {"__er", "id,__i,__a,__t,__ve,__sve"},
        {"__st", "id,__ii,__a,__b,__c,__d,__e,__f,__g,__ve,__sve,__h"},
        {"journal", "wal"},
    };
    EXPECT_EQ(schema(), expected);
    // Opening again (both connections) adds nothing.
    EXPECT_EQ(ZVUaDB::sharedInstance()->rowCountInTable(ZVUaDB::kErrorTable), 0);
    std::thread([] { (void)ZVUaDB::sharedInstance()->rowCountInTable(ZVUaDB::kErrorTable); }).join();
    EXPECT_EQ(schema(), expected);
    EXPECT_EQ(ZVCommonLogManager::count("analytics_init_error8"), 0u);
    EXPECT_EQ(ZVCommonLogManager::count("analytics_init_error10"), 0u);
}

TEST_F(StoreSchema, OldFileGainsTheVersionColumnsAndLosesItsRowsByVersion) {
    ASSERT_TRUE(python(kOldFileScript, {uaDBPath()}));
    establishKey();
    EXPECT_EQ(ZVComEvent::rowCountInTable(), 2);
    const auto columns = schema();
    EXPECT_EQ(columns.at("__sd"), "id,__ii,__a,__b,__c,__d,__e,__f,__g,__ve,__sve,__h,__sp,__pp,__rt");
    EXPECT_EQ(columns.at("__et"), "id,__i,__e,__s,__t,__ve,__sve");
    EXPECT_EQ(columns.at("__er"), "id,__i,__a,__t,__ve,__sve");

    // Rows without a version go with the next deletion by version, whichever version it names.
    ZVComEvent::insertTable("new", "e", "{}", "ekv");
    ZVComEvent::clearDataInTableWithVersion("9.9");
    ZVANError::clearDataInTableWithVersion("9.9");
    ZVANTerminate::clearDataInTableWithVersion("9.9");
    const Value::Array events = ZVComEvent::loadTable("");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].objectForKey(Value("sessionId")), Value("new"));
    EXPECT_EQ(ZVANError::rowCountInTable(), 0);
    EXPECT_EQ(ZVUaDB::sharedInstance()->rowCountInTable(ZVUaDB::kSessionTable), 0);
}

// The opening's tables, upgrades and clearing wait for the disk once, not once per statement:
// on a fresh file and on one that needs every upgrade.
TEST_F(StoreSchema, OpeningCommitsItsStepsAsOneTransaction) {
    struct Case {
        const char* name;
        bool oldFile;
    };
    for (const Case& c : {Case{"fresh file", false}, Case{"file before the version columns", true}}) {
        SCOPED_TRACE(c.name);
        freshStore();
        if (c.oldFile) {
            ASSERT_TRUE(python(kOldFileScript, {uaDBPath()}));
            closeStore();
        }
        EXPECT_EQ(ZVUaDB::sharedInstance()->rowCountInTable(ZVUaDB::kErrorTable), 0);
        EXPECT_EQ(python(kWalCommitsScript, {uaDBPath() + "-wal"}), "1\n");
        EXPECT_EQ(ZVCommonLogManager::count("analytics_init_error8"), 0u);
        EXPECT_EQ(ZVCommonLogManager::count("analytics_init_error10"), 0u);
        EXPECT_EQ(schema().at("__sd"), "id,__ii,__a,__b,__c,__d,__e,__f,__g,__ve,__sve,__h,__sp,__pp,__rt");
    }
}

}  // namespace
