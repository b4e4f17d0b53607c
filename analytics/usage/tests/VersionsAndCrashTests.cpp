// Version bookkeeping at a session start (first start, an upgrade sending the old version's
// data and session start first, a change of letter case only, the imprint's previous version
// and date), and the crash entry. Each scenario is a launch of its own over a fresh sandbox;
// envelopes are read back from their files with the collection service's decoder.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include <platform_foundation/NSBundle.h>
#include <platform_net/AirplaneMode.h>
#include <platform_uikit/UIApplication.h>

#include <analytics_common/ZVConfigure.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVUcDB.h>
#include <analytics_usage/ZVComPackage.h>
#include <analytics_usage/ZuzOzevoApp.h>

#include "CollectionSink.h"
#include "EngineTestSupport.h"
#include "SinkSupport.h"

using namespace zvtest;

namespace {

// A main bundle like the app's (same identifier, so the same settings) whose short version
// is `version`.
void useAppVersion(const std::string& version) {
    static const std::string original = readFile(NSBundle::mainBundle()->bundlePath() + "/Info.plist");
    const std::string key = "<key>CFBundleShortVersionString</key>";
    const auto at = original.find(key);
    ASSERT_NE(at, std::string::npos);
    const auto open = original.find("<string>", at) + 8;
    const auto close = original.find("</string>", open);
    const std::string dir = root() + "/bundle-" + version;
    ::mkdir(dir.c_str(), 0700);
    writeFile(dir + "/Info.plist", original.substr(0, open) + version + original.substr(close));
    NSBundle::setMainBundlePathForTesting(dir);
    ASSERT_EQ(ZVHelper::appVersionString(), version);
}

// Every envelope file (root folder and sub-folders), decoded.
std::vector<rapidjson::Document> envelopes() {
    std::vector<rapidjson::Document> out;
    Value::Array files = ZVFileUtility::envelopeFiles().asArray();
    const Value inSubFolder = ZVFileUtility::envelopeFilesWithSubFolder(Value("sessionstart"));
    files.insert(files.end(), inSubFolder.asArray().begin(), inSubFolder.asArray().end());
    for (const Value& f : files) {
        const auto received =
            zvsink::decodeEnvelope(readFile(f.asStdString()), ZVUtils::idfv() + ZVUtils::sharedUDIDString());
        EXPECT_TRUE(received.ok()) << f.asStdString() << ": " << (received.problems.empty() ? "" : received.problems.front());
        out.push_back(zvsink::parseJSON(received.json));
    }
    return out;
}

std::vector<std::string> eventIdsOfBody(const rapidjson::Value& json) {
    std::vector<std::string> ids;
    for (const auto& perSession : json["analytics"]["ekv"].GetArray())
        for (const auto& member : perSession.GetObject())
            for (const auto& record : member.value.GetArray()) ids.push_back(record["id"].GetString());
    return ids;
}

std::string text(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject() || !object.HasMember(key) || !object[key].IsString()) return "<none>";
    return object[key].GetString();
}

// Files are built at once (zero key) and stay (no network).
void keepEnvelopesAsFiles() {
    useAppKey();
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(0);
}

void startAnalytics() {
    ZuzOzevoSession::startAnalyticsWithAppkey(Value(kAppKey));
    ASSERT_TRUE(settle([] { return engine()->zappSessionBegin(); }));
}

void storeEventOfThisVersion(const std::string& id) { ZVComEvent::addEvent({countEvent(id)}); }

// Starts analytics and builds this launch's device information as the work dispatcher does at a
// start, on the work queue right behind the session start and the events queued before it:
// nothing the start itself queues (a report, a commit job) comes in between.
void startThenBuildDeviceInformation(const std::vector<int32_t>& eventsFirst = {}) {
    ZuzOzevoSession::startAnalyticsWithAppkey(Value(kAppKey));
    // The watcher sends the start from the main queue: queued there behind it.
    dispatch_async(dispatch_get_main_queue(), [eventsFirst] {
        for (int32_t type : eventsFirst) ZVWorkDispatch::sendEvent(Value(), type, nullptr);
        dispatch_async(ZVWorkDispatch::getWorkQueue(), [] {
            (void)ZVEnvelopeBuild::sharedInstance()->buildEnvelopeWithHeader(
                Value::dict({{"i_sdk_v", "1.2.0"}}), ZVEnvelopeBuild::buildInternalData(), "", "i", "7.3.5");
        });
    });
    ASSERT_TRUE(settle([] { return engine()->zappSessionBegin(); }));
    drainWorkQueue();
}

// Every envelope's app version is that of the launch that recorded it: the device information
// this launch's, the other reports the earlier launch's.
void expectVersionsOfTheirLaunches(const std::string& earlier, const std::string& current) {
    const auto found = envelopes();
    int deviceInformation = 0;
    for (const auto& json : found) {
        const bool isDeviceInformation = text(json["header"], "i_sdk_v") == "1.2.0";
        deviceInformation += isDeviceInformation;
        EXPECT_EQ(text(json["header"], "app_version"), isDeviceInformation ? current : earlier);
        if (isDeviceInformation) EXPECT_EQ(text(json["header"], "st"), "<none>");
    }
    EXPECT_EQ(deviceInformation, 1);
    EXPECT_GE(found.size(), 2u);
}

}  // namespace

TEST(Versions, AFirstStartStoresTheVersionAndSendsNoOldData) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_FirstStart*", "first")) << childLog();
}
TEST(Versions, AnUpgradeSendsTheOldVersionsDataAndSessionStartFirst) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_Upgrade*", "upgrade")) << childLog();
}
TEST(Versions, TheImprintsPreviousVersionAndDateWin) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_ImprintPrevious*", "imprint")) << childLog();
}
TEST(Versions, ALetterCaseChangeIsNoChange) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_CaseOnly*", "case")) << childLog();
}
// A launch as "1.1A" that records events and ends its session offline, then one as "1.1a"
// online: no old-version report (the versions are the same), so the current report carries
// the first launch's rows, each once, and the store ends empty.
TEST(Versions, ALetterCaseChangeSendsTheLastLaunchsRowsOnce) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_CaseChangeFirstLaunch*", "case-rows")) << childLog();
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_CaseChangeSecondLaunch*", "case-rows")) << childLog();
}
// A report of another app version leaves nothing of its header to the next envelope of the
// launch: an upgrade's report of the old version, and a session start that the last launch
// parked before a change of letter case only.
TEST(Versions, AnOldVersionsReportLeavesItsHeaderToNoOtherEnvelope) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_DeviceInformationAfterUpgrade*", "upgrade-header")) << childLog();
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_ParkedStartBeforeCaseChange*", "case-header")) << childLog();
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_DeviceInformationAfterCaseChange*", "case-header")) << childLog();
}
TEST(CrashEntry, ACrashTextIsRecordedAndEndsTheSessionAtOnce) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_Crash*", "crash")) << childLog();
}

TEST(CrashEntry, TheCrashCatcherInstallsNothing) {
    const std::string sid = beginSession();
    const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
    auto handlers = [&] {
        std::vector<std::pair<void*, int>> out;
        for (int s : signals) {
            struct sigaction now {};
            ::sigaction(s, nullptr, &now);
            out.emplace_back(reinterpret_cast<void*>(now.sa_sigaction), now.sa_flags);
        }
        return out;
    };
    const auto before = handlers();
    const std::terminate_handler terminate = std::get_terminate();
    for (const auto& [name, call] : {std::pair<const char*, void (*)()>{"install", &ZuzOzevoInternal::installCrashCatcher},
                                     {"uninstall", &ZuzOzevoInternal::uninstallCrashCatcher}}) {
        SCOPED_TRACE(name);
        call();
        EXPECT_EQ(handlers(), before);
        EXPECT_EQ(std::get_terminate(), terminate);
        EXPECT_EQ(watcher()->sessionStatus(), 1);
        EXPECT_FALSE(watcher()->appCrashed());
        EXPECT_EQ(engine()->sessionID(), sid);
    }
}

TEST(VersionsChild, DISABLED_FirstStart) {
    keepEnvelopesAsFiles();
    startAnalytics();
    EXPECT_EQ(ZVConfigureCache::objectWithKey("ZVAppVersion"), Value("1.0"));
    EXPECT_EQ(ZVComPackage::preVersionStringInLocal(), "0");
    EXPECT_EQ(ZVComPackage::preVersionDateStringInLocal(), ZVComPackage::generateNewPreVersionDate());
    const auto found = envelopes();
    ASSERT_EQ(found.size(), 1u) << "only the session start";
    EXPECT_EQ(text(found[0]["header"], "st"), "1");
    EXPECT_EQ(text(found[0]["header"], "app_version"), "1.0");
}

namespace {

void upgradeFrom10To11(const char* expectedPrevious, const char* expectedDate) {
    keepEnvelopesAsFiles();
    ZVConfigureCache::setObject(Value("1.0"), "ZVAppVersion");
    ZVConfigureCache::setObject(Value("0.9"), "ZVAppPreVersion");
    ZVConfigureCache::setObject(Value("2024-05-01"), "ZVAppPreVersionDate");
    storeEventOfThisVersion("from-1.0");  // stamped 1.0 by the resources' bundle
    ZVANTerminate::insertSessionTable("old-session", "1700000000000");
    ZVANTerminate::insertSessionEndTable("old-session", "1700000001000");
    ZVUaDB::sharedInstance()->insertSessionToStTable("old-session", "1700000000000", "{\"state_s\":1}");
    useAppVersion("1.1");

    startAnalytics();
    EXPECT_EQ(ZVConfigureCache::objectWithKey("ZVAppVersion"), Value("1.1"));
    EXPECT_EQ(ZVComPackage::preVersionStringInLocal(), "1.0");
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 0) << "the 1.0 rows went with their envelope";

    const auto found = envelopes();
    const rapidjson::Value* start10 = nullptr;
    const rapidjson::Value* data10 = nullptr;
    for (const auto& json : found) {
        if (text(json["header"], "st") == "1" && text(json["header"], "app_version") == "1.0") start10 = &json;
        if (json.HasMember("analytics") && json["analytics"].HasMember("ekv")) data10 = &json;
    }
    ASSERT_NE(start10, nullptr) << "a session start for 1.0";
    EXPECT_EQ(text((*start10)["header"], "$pr_ve"), expectedPrevious);
    EXPECT_EQ(text((*start10)["header"], "$ud_da"), expectedDate);
    EXPECT_EQ(text((*start10)["analytics"]["sessions"][0], "id"), "old-session");
    EXPECT_TRUE(ZVUaDB::sharedInstance()->loadStTableWithVersion("1.0", "").empty());
    ASSERT_NE(data10, nullptr) << "the 1.0 data";
    EXPECT_EQ(text((*data10)["header"], "app_version"), "1.0");
    EXPECT_EQ(text((*data10)["header"], "$pr_ve"), expectedPrevious);
    EXPECT_EQ(eventIdsOfBody(*data10), std::vector<std::string>{"from-1.0"});
    // The new session's start waits (no network, not the first envelope).
    const auto starts = ZVUaDB::sharedInstance()->loadStTableWithVersion("1.1", "");
    EXPECT_EQ(starts.size(), 1u);
}

}  // namespace

TEST(VersionsChild, DISABLED_Upgrade) { upgradeFrom10To11("0.9", "2024-05-01"); }

TEST(VersionsChild, DISABLED_ImprintPrevious) {
    storeImprint({{"pr_ve", "0.8"}, {"ud_da", "2023-01-02"}});
    upgradeFrom10To11("0.8", "2023-01-02");
}

TEST(VersionsChild, DISABLED_CaseOnly) {
    keepEnvelopesAsFiles();
    ZVConfigureCache::setObject(Value("1.1-BETA"), "ZVAppVersion");
    storeEventOfThisVersion("kept");
    useAppVersion("1.1-beta");
    startAnalytics();
    EXPECT_EQ(ZVConfigureCache::objectWithKey("ZVAppVersion"), Value("1.1-BETA")) << "nothing stored";
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 1);
    for (const auto& json : envelopes()) EXPECT_NE(text(json["header"], "app_version"), "1.1-BETA");
}

TEST(VersionsChild, DISABLED_CaseChangeFirstLaunch) {
    NetworkAirplaneMode::setOn(true);  // nothing of this launch leaves, nor is in flight at its end
    keepEnvelopesAsFiles();
    useAppVersion("1.1A");
    startAnalytics();
    storeEventOfThisVersion("upper-1");
    storeEventOfThisVersion("upper-2");
    auto app = UIApplication::sharedApplication();
    app->finishLaunching();
    app->simulateEnterBackground();
    ASSERT_TRUE(settle([] { return logged("analytics_init_info4") == 1; })) << "the session ended";
    EXPECT_EQ(ZVConfigureCache::objectWithKey("ZVAppVersion"), Value("1.1A"));
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 2) << "kept: no network";
    EXPECT_EQ(ZVUaDB::sharedInstance()->loadSdTable("").size(), 1u) << "the finished session waits";
    EXPECT_TRUE(ZVConfigure::waitForUploads(dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC)));
}

TEST(VersionsChild, DISABLED_CaseChangeSecondLaunch) {
    sinks().primary.setDefaultAnswer(accepted());
    useAppKey();
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(1);
    useAppVersion("1.1a");
    startAnalytics();
    storeEventOfThisVersion("lower-1");
    ZVWorkDispatch::sendEvent(Value(), E_ZV_C_BUILD_REPORT, engine());

    auto eventIds = [] {
        std::vector<std::string> ids;
        for (const auto& text : receivedReports())
            for (const auto& id : eventIdsOf(zvsink::parseJSON(text))) ids.push_back(id);
        return ids;
    };
    auto builder = ZVEnvelopeBuild::sharedInstance();
    ASSERT_TRUE(settle(
        [&] {
            const auto ids = eventIds();
            return std::count(ids.begin(), ids.end(), "lower-1") > 0 && !builder->jobRunning() &&
                   ZVFileUtility::envelopeFiles().count() == 0;
        },
        60));
    const auto ids = eventIds();
    for (const char* id : {"upper-1", "upper-2", "lower-1"})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 0);
    EXPECT_TRUE(ZVUaDB::sharedInstance()->loadSdTable("").empty()) << "the first launch's session went too";
}

TEST(VersionsChild, DISABLED_DeviceInformationAfterUpgrade) {
    keepEnvelopesAsFiles();
    ZVConfigureCache::setObject(Value("1.0"), "ZVAppVersion");
    storeEventOfThisVersion("from-1.0");  // stamped 1.0 by the resources' bundle
    ZVUaDB::sharedInstance()->insertSessionToStTable("old-session", "1700000000000", "{\"state_s\":1}");
    useAppVersion("1.1");
    startThenBuildDeviceInformation();
    expectVersionsOfTheirLaunches("1.0", "1.1");
}

// Without the zero key the first launch's session start waits in the upload cache, its
// version written into its header.
TEST(VersionsChild, DISABLED_ParkedStartBeforeCaseChange) {
    useAppKey();
    ZVConfigureCache::sharedInstance()->setENetStatus(0);
    useAppVersion("1.1A");
    startAnalytics();
    EXPECT_EQ(ZVUcDB::sharedInstance().rowCountInTable(ZVUcDB::kTable), 1);
    EXPECT_TRUE(envelopes().empty());
}

TEST(VersionsChild, DISABLED_DeviceInformationAfterCaseChange) {
    keepEnvelopesAsFiles();
    useAppVersion("1.1a");
    startThenBuildDeviceInformation({E_ZV_C_LOAD_CACHE});
    EXPECT_EQ(ZVUcDB::sharedInstance().rowCountInTable(ZVUcDB::kTable), 0) << "replayed";
    expectVersionsOfTheirLaunches("1.1A", "1.1a");
}

TEST(CrashEntryChild, DISABLED_Crash) {
    useAppKey();
    startAnalytics();
    const std::string sid = engine()->sessionID();
    bool called = false;
    engine()->setCbBlock([&called] { called = true; });

    // Without the support information nothing happens but a log line.
    ZuzOzevoInternal::setErrorSupportInfo(Value());
    engine()->error("first crash");
    EXPECT_EQ(logged("analytics_init_error39"), 1u);
    EXPECT_EQ(watcher()->sessionStatus(), 1);
    EXPECT_FALSE(called);

    ZuzOzevoInternal::setErrorSupportInfo(Value::dict({{"slide_address", "0x1000"},
                                                      {"image_name", "App"},
                                                      {"image_base_address", "0x4000"},
                                                      {"binary_uuid", "UUID-1"},
                                                      {"cpu_arch", "x86_64"}}));
    engine()->error("second crash");
    EXPECT_TRUE(called);
    EXPECT_TRUE(watcher()->appCrashed());
    EXPECT_EQ(watcher()->sessionStatus(), 2);
    EXPECT_EQ(ZVUaDB::sharedInstance()->loadSdTable(sid).size(), 1u) << "ended at once";
    const auto stored = ZVUaDB::sharedInstance()->loadErTable(sid);
    ASSERT_EQ(stored.size(), 1u);
    const Value context = ZVUtils::JSONValue(stored[0].objectForKey(Value("context")).asString());
    EXPECT_EQ(context.objectForKey(Value("context")),
              Value("second crash\n\ndSYM UUID: UUID-1\nCPU Type: x86_64\nSlide Address: 0x1000\n"
                    "Binary Image: App\nBase Address: 0x4000\n"));
    EXPECT_EQ(context.objectForKey(Value("error_source")), Value(1));
    drainWorkQueue();

    // With crash reports off only the session ends.
    ZuzOzevoApp::sharedInstance()->setCrashReportEnabled(false);
    called = false;
    engine()->error("third crash");
    EXPECT_TRUE(called);
    EXPECT_EQ(ZVUaDB::sharedInstance()->loadErTable(sid).size(), 1u);
    drainWorkQueue();
}
