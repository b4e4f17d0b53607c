// Session-start rows and envelopes: the first envelope of a device, the gate of the zero key
// and the network, the shapes by defcon level, the reachability trigger, the zero-key
// variant that parks its data in the upload cache, and a refused build that keeps the rows.
// Envelope files are read back with the collection service's own decoder.

#include <sys/stat.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSNotificationCenter.h>

#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVComReportPolicyManager.h>
#include <analytics_common/ZVUcDB.h>

#include "CollectionSink.h"
#include "EngineTestSupport.h"

using namespace zvtest;

namespace {

// Lists the envelope files of the "sessionstart" sub-folder; newestStartEnvelope takes the last
// entry of this list as the newest one.
Value::Array startFiles() {
    return ZVFileUtility::envelopeFilesWithSubFolder(Value("sessionstart")).asArray();
}

// The tests call this before each build, so that startFiles().size() counts only the envelope made
// by the step under test.
void removeStartFiles() {
    for (const Value& f : startFiles()) ZVFileUtility::removeFile(f.asStdString());
}

// The JSON of the newest envelope file of the sub-folder, decoded as the service would.
rapidjson::Document newestStartEnvelope() {
    const auto files = startFiles();
    rapidjson::Document none;
    // With no file it returns a default-constructed Document, which is not an object, so the
    // callers' IsObject assertions stop the test before any member is indexed.
    if (files.empty()) return none;
    const std::string bytes = readFile(files.back().asStdString());
    // The decoding key is idfv followed by the shared UDID string. A failed decode is reported
    // with its first problem, but the JSON is parsed anyway.
    const auto received = zvsink::decodeEnvelope(bytes, ZVUtils::idfv() + ZVUtils::sharedUDIDString());
    EXPECT_TRUE(received.ok()) << (received.problems.empty() ? "" : received.problems.front());
    return zvsink::parseJSON(received.json);
}

std::string text(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject() || !object.HasMember(key)) return "<none>";
    const auto& v = object[key];
    return v.IsString() ? v.GetString() : v.IsInt64() ? std::to_string(v.GetInt64()) : "<other>";
}

int32_t startRows() { return rows(ZVUaDB::kSessionStartTable); }

void makeEnvelope(int32_t defcon, bool isProFile) {
    // The lambda captures defcon and isProFile by reference, so it depends on onQueue having run
    // it before makeEnvelope returns.
    onQueue([&] {
        engine()->doMakeSessionStartEnvelopeForRedidid(Value(), ZVHelper::appVersionString(), defcon, isProFile);
    });
}

void storeStartRows(int count) {
    onQueue([&] {
        // Each call adds one session-start row; the tests count these rows with startRows.
        for (int i = 0; i < count; ++i) engine()->doCreateSessionStartForRedidid(Value(), "");
    });
}

}  // namespace

TEST(SessionStart, TheFirstEnvelopeCarriesAtmAndLaterOnesNeedTheZeroKeyAndNetwork) {
    // The clock is manual, so only the advance calls below change envelope file names and start
    // times.
    ManualClock::Scope clock;
    useAppKey();
    // Zero key on, network status 0 and no zvActivateMsg: the state of the device's first
    // envelope.
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(0);
    ZVConfigureCache::removeObjectForKey("zvActivateMsg");
    removeStartFiles();
    storeStartRows(2);
    ASSERT_EQ(startRows(), 2);

    // First on the device: no network needed; "atm" marks it; its rows go.
    makeEnvelope(0, false);
    ASSERT_EQ(startFiles().size(), 1u);
    auto json = newestStartEnvelope();
    ASSERT_TRUE(json.IsObject());
    EXPECT_EQ(text(json["header"], "st"), "1");
    EXPECT_EQ(text(json["header"], "atm"), "1");
    ASSERT_TRUE(json["analytics"].IsObject() || json.HasMember("analytics"));
    EXPECT_EQ(json["analytics"]["sessions"].Size(), 2u);
    EXPECT_EQ(text(json["analytics"]["sessions"][0], "id"), engine()->sessionID());
    EXPECT_EQ(startRows(), 0);
    // The first build stores zvActivateMsg as a number. The cases below keep it set and expect no
    // "atm".
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("zvActivateMsg").isNumber());

    // Each case sets the zero key and the network status. It also states whether a build must
    // produce output and consume the stored row.
    struct Case {
        const char* name;
        bool zeroKey;
        int32_t network;
        bool isProFile, built;
    };
    // With no profile change, a build needs both the zero key and a network status other than 0. A
    // profile change builds with neither of them.
    const Case cases[] = {
        {"no network", true, 0, false, false},
        {"no zero key", false, 1, false, false},
        {"zero key and network", true, 2, false, true},
        {"a profile change", false, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock::advance(0.01);  // envelope files are named by their millisecond
        removeStartFiles();
        (void)ZVUcDB::sharedInstance().clearDataInTable(ZVUcDB::kTable, "");
        ZVConfigureCache::setObject(Value(c.zeroKey ? "YES" : "NO"), "zvZeroKey");
        ZVConfigureCache::sharedInstance()->setENetStatus(c.network);
        storeStartRows(1);
        // The builder keeps the entries of earlier extra headers until a report rebuilds its
        // base header.
        (void)ZVEnvelopeBuild::sharedInstance()->maxDataSpace();
        makeEnvelope(0, c.isProFile);
        // Output is either a file or an upload-cache row, because a build may park its data in the
        // cache instead of writing a file.
        const bool madeSomething =
            !startFiles().empty() || ZVUcDB::sharedInstance().rowCountInTable(ZVUcDB::kTable) > 0;
        EXPECT_EQ(madeSomething, c.built);
        // A refused build leaves its single row for later; a completed one removes it.
        EXPECT_EQ(startRows(), c.built ? 0 : 1);
        if (!startFiles().empty()) {
            const auto later = newestStartEnvelope();
            EXPECT_EQ(text(later["header"], "atm"), "<none>") << "only the first carries it";
        }
        // Drops any row left by a refused case, so each case starts with exactly one row.
        ZVUaDB::sharedInstance()->clearDataInTable(ZVUaDB::kSessionStartTable, "");
    }
    // Leaves the zero key on for the tests that follow.
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
}

TEST(SessionStart, DefconLevelsShapeTheEnvelope) {
    ManualClock::Scope clock;
    useAppKey();
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(1);
    // With zvActivateMsg already set, none of these builds counts as the first of the device.
    ZVConfigureCache::setObject(Value(1), "zvActivateMsg");
    // Level 3 sends only metadata. Level 1 sends the engine's session id without "state_s". Level
    // 2 sends a 32-character id of its own, with the clock's current time as "start_time".
    for (int32_t defcon : {1, 2, 3}) {
        SCOPED_TRACE(defcon);
        (void)ZVUcDB::sharedInstance().clearDataInTable(ZVUcDB::kTable, "");
        ManualClock::advance(0.01);
        removeStartFiles();
        storeStartRows(1);
        makeEnvelope(defcon, false);
        ASSERT_EQ(startFiles().size(), 1u);
        auto json = newestStartEnvelope();
        ASSERT_TRUE(json.IsObject());
        if (defcon == 3) {
            EXPECT_EQ(json["analytics"].MemberCount(), 0u) << "metadata only";
            EXPECT_EQ(text(json["header"], "st"), "1");
            ZVUaDB::sharedInstance()->clearDataInTable(ZVUaDB::kSessionStartTable, "");
            continue;
        }
        const auto& start = json["analytics"]["sessions"][0];
        if (defcon == 1) {
            EXPECT_EQ(text(start, "id"), engine()->sessionID());
            EXPECT_FALSE(start.HasMember("state_s")) << "only the id and the start time";
        } else {
            EXPECT_NE(text(start, "id"), engine()->sessionID()) << "a made-up id";
            EXPECT_EQ(text(start, "id").size(), 32u);
            // The manual clock has not moved since the build, so UTCIntervalMS here equals the
            // start time the build recorded.
            EXPECT_EQ(text(start, "start_time"), std::to_string(ZVUtils::UTCIntervalMS()));
        }
        ZVUaDB::sharedInstance()->clearDataInTable(ZVUaDB::kSessionStartTable, "");
    }
}

TEST(SessionStart, ReachabilityPostsAnEnvelopeOnlyWhenReachable) {
    ManualClock::Scope clock;
    useAppKey();
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(1);
    ZVConfigureCache::setObject(Value(1), "zvActivateMsg");
    (void)engine();
    ManualClock::advance(0.01);
    removeStartFiles();
    storeStartRows(1);
    // With status 0 nothing is built and the stored row stays.
    NSNotificationCenter::defaultCenter()->postNotificationName(kZVReachabilityChangedNotificationFromZVCommon,
                                                                Value(0));
    // Runs the work that the notification queued before the checks read the files and rows.
    drainWorkQueue();
    EXPECT_TRUE(startFiles().empty());
    EXPECT_EQ(startRows(), 1);
    // With status 2 the envelope is written and the row is consumed.
    NSNotificationCenter::defaultCenter()->postNotificationName(kZVReachabilityChangedNotificationFromZVCommon,
                                                                Value(2));
    drainWorkQueue();
    EXPECT_EQ(startFiles().size(), 1u);
    EXPECT_EQ(startRows(), 0);
}

TEST(SessionStart, TheZeroKeyVariantParksRowsInTheUploadCache) {
    useAppKey();
    (void)ZVUcDB::sharedInstance().clearDataInTable(ZVUcDB::kTable, "");
    storeStartRows(2);
    // The zero-key variant writes no file: both stored rows end up in a single upload-cache row,
    // and the session-start table is emptied.
    onQueue([] { engine()->doMakeSessionStartEnvelopeForZero(Value(), ZVHelper::appVersionString(), 0, false); });
    EXPECT_EQ(ZVUcDB::sharedInstance().rowCountInTable(ZVUcDB::kTable), 1);
    EXPECT_EQ(startRows(), 0);
    // The dispatcher reaches it by name.
    storeStartRows(1);
    onQueue([] {
        (void)performSelector(engine().get(), "doMakeSessionStartEnvelopeForZero:version:defcon:isProFile:",
                              {Value(), Value(ZVHelper::appVersionString()), Value(0), Value(false)});
    });
    EXPECT_EQ(ZVUcDB::sharedInstance().rowCountInTable(ZVUcDB::kTable), 2);
    EXPECT_EQ(startRows(), 0);
    (void)ZVUcDB::sharedInstance().clearDataInTable(ZVUcDB::kTable, "");
}

TEST(SessionStart, ABuildThatCannotBeSavedKeepsTheRows) {
    ManualClock::Scope clock;
    useAppKey();
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(1);
    ZVConfigureCache::setObject(Value(1), "zvActivateMsg");
    (void)ZVUcDB::sharedInstance().clearDataInTable(ZVUcDB::kTable, "");
    ManualClock::advance(0.01);
    removeStartFiles();
    // A file where the sub-folder belongs: no envelope can be saved there (101).
    const std::string folder = ZVFileUtility::zavezDirectory() + "/sessionstart";
    ::rmdir(folder.c_str());
    writeFile(folder, "not a folder");
    storeStartRows(2);
    makeEnvelope(0, false);
    ::unlink(folder.c_str());
    EXPECT_EQ(startRows(), 2) << "a build refused with 101 keeps its rows";
    // The second build gets a later millisecond and so a file name of its own.
    ManualClock::advance(0.01);
    makeEnvelope(0, false);
    EXPECT_EQ(startRows(), 0) << "the same build with its folder back";
}

TEST(SessionStart, AnIntervalPolicyThatDoesNotCommitSendsTheActivateSession) {
    ManualClock::Scope clock;
    useAppKey();
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(1);
    (void)ZVUcDB::sharedInstance().clearDataInTable(ZVUcDB::kTable, "");
    ZVUaDB::sharedInstance()->clearDataInTable(ZVUaDB::kEventTable, "");
    // Every waiting envelope is removed, so the one file after the job can only be the envelope it
    // made.
    const Value waiting = ZVFileUtility::envelopeFiles();
    for (const Value& f : waiting.asArray()) ZVFileUtility::removeFile(f.asStdString());
    ManualClock::advance(0.01);
    // One session with its end row: the only session the envelope should carry.
    ZVANTerminate::insertSessionTable("finished", "1700000000000");
    ZVANTerminate::insertSessionEndTable("finished", "1700000002000");
    ZVComEvent::addEvent({countEvent("waits")});  // a committed report would carry it

    auto policies = ZVComReportPolicyManager::sharedInstance();
    // The policy is forced to 6 for the job and set back to 1 afterwards.
    policies->forceChangeReportPolicy(6);
    // Posted a moment ago: the interval is not over, so the policy does not commit.
    ZVConfigureCache::setObject(Value(static_cast<double>(ZVUtils::UTCIntervalMS()) / 1000.0), "lastPostInterval");
    onQueue([] { engine()->beginPerformJobForRedidid(1); });
    policies->forceChangeReportPolicy(1);

    const Value files = ZVFileUtility::envelopeFiles();
    // The envelope carries the session without "ekv", and the event stays in its table for a later
    // report.
    ASSERT_EQ(files.count(), 1u);
    const auto received =
        zvsink::decodeEnvelope(readFile(files[0].asStdString()), ZVUtils::idfv() + ZVUtils::sharedUDIDString());
    ASSERT_TRUE(received.ok());
    const auto json = zvsink::parseJSON(received.json);
    ASSERT_EQ(json["analytics"]["sessions"].Size(), 1u);
    EXPECT_EQ(text(json["analytics"]["sessions"][0], "id"), "finished");
    EXPECT_FALSE(json["analytics"].HasMember("ekv"));
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 1);
    EXPECT_TRUE(ZVUaDB::sharedInstance()->loadSdTable("").empty()) << "the sent session left the store";
    // Removes the envelope, so later tests start with no waiting files.
    for (const Value& f : files.asArray()) ZVFileUtility::removeFile(f.asStdString());
}
