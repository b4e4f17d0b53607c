// Out-of-memory detection: the decision after each way a child app's previous run ended, the
// record the detector writes and uploads (read back with Python's email and gzip and the
// openssl command), its failures and bad input, and one delivery pass of a child app that
// sends a crash report, an extension report and an out-of-memory record.

#include <gtest/gtest.h>

#include <regex>

#include <crash_reporting/ZUDCrashUploadSettings.h>
#include <crash_reporting/ZUDData.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <monitoring_monitors/ZPKOOMDetector.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/Sandbox.h>
#include <platform_uikit/UIApplication.h>

#include "../../../crash/reporting/installation/tests/InstallationChildRun.h"
#include "CollectionDecoding.h"
#include "CrashUploadSink.h"
#include "../../services/tests/MonitoringTestSupport.h"

using namespace installationtest;
using crashsink::Outcome;

namespace {

// Drives ZPKOOMDetector two ways: through child-app launches in a sandbox, and through detectors
// made in this process over the sandbox's ExitState folder. Each detector is a launch that reads
// what the previous run left (appState, BackgroundState, userInfo) and, when it finds a foreground
// kill, writes a gzipped "mem.gz" record. sendOOMCrashRecord uploads those records to a loopback
// sink and deletes each one once it is accepted. The prefix goes into the bundle's
// ZUDUploadKeyPrefix and is also used, with the app name and version, to build the cipher key that
// decodes uploads.
constexpr char kKeyPrefix[] = "Tst8Pfx1";

// A record's bytes as the detector stores them: the text, gzipped.
std::string gzipped(const std::string& text) {
    // An empty string stands for a failed compression, and those are the same bytes the
    // damaged-record case uses for an empty file.
    const auto bytes = zud_gzippedWithCompressionLevel(text, -1, nullptr);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Points both the domestic and the international upload base at the sink, so uploads land on the
// loopback whichever domain is chosen.
std::string uploadHostKeys(const crashsink::CrashUploadSink& sink) {
    return "<key>ZUDCrashUploadBaseURL</key><string>" + sink.baseURL() +
           "</string><key>ZUDCrashUploadIntlBaseURL</key><string>" + sink.baseURL() +
           "</string><key>ZUDUploadKeyPrefix</key><string>" + kKeyPrefix + "</string>";
}

// Each case runs a previous launch that ends in its own way, then a fresh launch asks the
// question. "oom" is YES only when the last state left was a foreground "running". A kill after
// backgrounding with no return to the foreground reports "background" instead.
TEST(OutOfMemoryDecision, EachWayThePreviousRunEnded) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    struct Case {
        const char* previous;
        std::vector<std::string> steps;  // empty: no previous run
        std::string oom, background;
        std::string appStateBefore;  // what the previous run left ("" for nothing)
    };
    const Case cases[] = {
        {"none (first launch)", {}, "NO", "NO", ""},
        {"will-terminate", {"start", "terminate"}, "NO", "NO", "terminate"},
        {"SIGKILL in the foreground", {"start", "sigkill"}, "YES", "NO", "running"},
        {"background, then SIGKILL", {"start", "background", "sigkill"}, "NO", "YES", "running"},
        {"background, foreground, then SIGKILL",
         {"start", "background", "foreground", "sigkill"},
         "YES",
         "NO",
         "running"},
        {"SIGSEGV", {"start", "segv"}, "NO", "NO", "crash"},
        {"a block report, then SIGKILL", {"start", "block-report", "sigkill"}, "YES", "NO", "running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous);
        // A new sandbox per case, so no case inherits another's ExitState.
        AppSandbox app("oom");
        if (!c.steps.empty()) {
            const Launch previous = app.launch(c.steps);
            ASSERT_TRUE(previous.finished);
            // Shows the state file each kind of ending leaves before the next launch reads it:
            // "running" for kills, "terminate" and "crash" for the rest.
            EXPECT_EQ(readFile(app.exitState() / "appState"), c.appStateBefore);
        }
        const Launch launch = app.launch({"start", "launch-facts", "check-oom", "exit"});
        ASSERT_TRUE(launch.finished) << launch.output;
        EXPECT_EQ(launch.value("oom"), c.oom);
        // The question is answered once per launch; asking again in the same launch gives NO.
        EXPECT_EQ(launch.value("oom-again"), "NO");
        EXPECT_EQ(launch.value("background"), c.background);
        // The launch that checked has removed the previous run's background marker.
        EXPECT_FALSE(std::filesystem::exists(app.exitState() / "BackgroundState"));
    }
}

// The detector in the test process: each new detector is a launch over the sandbox's
// ExitState, uploading to a loopback sink named by the main bundle.
class OutOfMemoryRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int round = 0;
        // The counter gives each test its own sandbox root, so ExitState files from one test never
        // reach the next.
        const std::string root = folder.path() + "/sandbox" + std::to_string(++round);
        NSSandbox::resetForTesting(root);
        writeFile(root + "/bundle/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleShortVersionString</key><string>2.4</string>" +
                      uploadHostKeys(sink) + "</dict></plist>");
        NSBundle::setMainBundlePathForTesting(root + "/bundle");
        auto config = ZUDMobiConfig::sharedInstance();
        config->setAppName(std::string("demo"));
        // With no app version set, the record names and the cipher key carry the bundle's 2.4, as
        // the upload helper's default assumes.
        config->setAppVersion(std::nullopt);
        config->setBuildDate(std::string("20240101"));
        config->setDeviceUDID(std::string("device-7"));
        config->setZdid(std::nullopt);
        config->setEncryptLog(false);
        config->setIntlDomain(false);
        ZUDTimings timings;
        // A two-second request timeout bounds the "no answer" upload case below.
        timings.requestTimeout = 2;
        ZUDTimings::setForTesting(timings);
    }
    void TearDown() override {
        ZUDTimings::resetForTesting();
        NSBundle::setMainBundlePathForTesting(std::nullopt);
    }

    std::filesystem::path exitState() const { return *ZPKOOMDetector::getBasePath(); }
    std::vector<std::filesystem::path> records() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(exitState())) {
            const std::string name = entry.path().filename().string();
            // Matching the "mem.gz" suffix leaves out ".partial" files, which are still being
            // written.
            if (name.size() > 6 && name.compare(name.size() - 6, 6, "mem.gz") == 0) found.push_back(entry.path());
        }
        return found;
    }
    // A previous run that ended in the foreground with the exit state still "running".
    void previousRunKilled() { writeFile(exitState() / "appState", "running"); }
    // A launch that finds the previous run's exit and writes its record.
    std::shared_ptr<ZPKOOMDetector> launchWritingRecord(const std::optional<std::string>& appendix) {
        auto detector = std::make_shared<ZPKOOMDetector>();
        // The handler supplies the appendix the record carries after its JSON head. Without a
        // handler, the record has no appendix.
        if (appendix) detector->setOOMWritenHandler([appendix] { return appendix; });
        // The first check finds the kill and the second returns false, because one detector
        // answers only once.
        EXPECT_TRUE(detector->checkOOMLastLaunch());
        EXPECT_FALSE(detector->checkOOMLastLaunch());
        // The record is written asynchronously, so the test waits for the single file.
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return records().size() == 1; }, 20));
        return detector;
    }
    crashsink::DecodedUpload upload(std::size_t index, const std::string& appVersion = "2.4") {
        const auto requests = sink.requests("/upload");
        EXPECT_GT(requests.size(), index);
        // Returns an empty decode instead of indexing past the requests received.
        if (requests.size() <= index) return {};
        // No Content-Encoding header: the stored gzip bytes travel as the body, not as a transport
        // encoding.
        EXPECT_EQ(requests[index].header("Content-Encoding"), std::nullopt);
        return crashsink::decodeUpload(requests[index], crashsink::serviceCipherKey(kKeyPrefix, "demo", appVersion));
    }
    bool waitUntilRecordsAre(std::size_t count) {
        return spinMainRunLoopUntil([&] { return records().size() == count; }, 20);
    }

    TestTempFolder folder{"oom-record"};
    crashsink::CrashUploadSink sink;
};

TEST_F(OutOfMemoryRecordTest, RecordCarriesTheLastRunsUserInfoAndAppendix) {
    {
        // The previous run: user info handed over, then two memory warnings.
        auto previous = std::make_shared<ZPKOOMDetector>();
        // The previous detector, in its own scope, stores the user info and counts memory warnings
        // into ExitState for the next detector to read.
        previous->syncUserInfo(Value::dict({{Value("user"), Value("u-1")}}));
        for (int i = 0; i < 2; ++i)
            NSNotificationCenter::defaultCenter()->postNotificationName(
                UIApplicationDidReceiveMemoryWarningNotification);
        EXPECT_EQ(previous->memoryWarningTime(), 2);
    }
    ZUDMobiConfig::sharedInstance()->setZdid(std::string("zd-9"));
    auto detector = launchWritingRecord(std::string("base line\nheader\nsample，app:1.00MB\n"));
    // The warning count reaches the next launch as the string "2", merged into the user info.
    EXPECT_EQ(detector->lastUserInfo().objectForKey(Value("memWarning")), Value("2"));
    // The user info file is used up by the launch that read it.
    EXPECT_FALSE(std::filesystem::exists(exitState() / "userInfo"));

    detector->sendOOMCrashRecord();
    // A record leaves ExitState only after its upload succeeded.
    ASSERT_TRUE(waitUntilRecordsAre(0));
    const auto decoded = upload(0);
    ASSERT_TRUE(decoded.ok()) << decoded.problems.front();
    EXPECT_EQ(decoded.partName, "file");
    EXPECT_EQ(decoded.contentType, "application/file");
    // Name fields: app, version, build date, an uppercase UUID, a 14-digit timestamp, then
    // "_0_0.mem.gz".
    EXPECT_TRUE(
        std::regex_match(decoded.filename, std::regex("demo_2\\.4_20240101_[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}_"
                                                      "[0-9]{14}_0_0\\.mem\\.gz")))
        << decoded.filename;
    // The record text is a JSON head, a blank line, then the appendix unchanged.
    const auto split = decoded.text.find("\n\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(decoded.text.substr(split + 2), "base line\nheader\nsample，app:1.00MB\n");
    const Value record = NSJSONSerialization::JSONObjectWithData(decoded.text.substr(0, split));
    ASSERT_TRUE(record.isDictionary()) << decoded.text;
    EXPECT_EQ(record.objectForKey(Value("exitStatus")), Value("running"));
    // "UerID" carries the device UDID set in SetUp.
    EXPECT_EQ(record.objectForKey(Value("UerID")), Value("device-7"));
    EXPECT_EQ(record.objectForKey(Value("zdid")), Value("zd-9"));
    EXPECT_EQ(record.objectForKey(Value("memWarning")), Value("2"));
    EXPECT_EQ(record.objectForKey(Value("user")), Value("u-1"));
    EXPECT_TRUE(record.objectForKey(Value("osVer")).isString());
    EXPECT_TRUE(record.objectForKey(Value("Model")).isString());
    // A newline inside the head shows the JSON is pretty-printed.
    EXPECT_NE(decoded.text.substr(0, split).find('\n'), std::string::npos);  // pretty-printed
}

// The launch's sending pass walks ExitState before the question is asked: the record the
// question saves still goes out in this launch, once.
TEST_F(OutOfMemoryRecordTest, ARecordSavedAfterTheSendingPassIsSentInTheSameLaunch) {
    previousRunKilled();
    auto detector = std::make_shared<ZPKOOMDetector>();
    // This pass runs before the question, so it finds nothing. The record saved by the check still
    // goes out in this launch.
    detector->sendOOMCrashRecord();  // the start-up pass: nothing yet
    ASSERT_TRUE(detector->checkOOMLastLaunch());
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return sink.requestCount("/upload") == 1 && records().empty(); }, 20))
        << sink.requestCount("/upload") << " uploads, " << records().size() << " records";
    const auto decoded = upload(0);
    ASSERT_TRUE(decoded.ok());
    EXPECT_NE(decoded.text.find("\"exitStatus\""), std::string::npos);
    // A later pass after the upload finds no record, so the sink still counts one upload.
    detector->sendOOMCrashRecord();  // sent once: a later pass finds nothing
    EXPECT_EQ(sink.requestCount("/upload"), 1u);
}

TEST_F(OutOfMemoryRecordTest, EncryptionFollowsTheName) {
    previousRunKilled();
    auto detector = launchWritingRecord(std::nullopt);
    const std::string stored = records()[0].filename().string();
    const std::string plain = gzipped("{\"exitStatus\": \"running\"}");
    writeFile(exitState() / "short_0.mem.gz", plain);
    // Encryption is switched on only after the record was stored, so it is applied when sending:
    // the stored record goes out as "<name>.ec".
    ZUDMobiConfig::sharedInstance()->setEncryptLog(true);
    detector->sendOOMCrashRecord();
    ASSERT_TRUE(waitUntilRecordsAre(0));
    // One pass sends both files.
    ASSERT_EQ(sink.requestCount("/upload"), 2u);
    std::map<std::string, crashsink::Request> byName;
    for (const auto& request : sink.requests("/upload")) {
        const auto parts = crashsink::decodeFormParts(request);
        ASSERT_EQ(parts.parts.size(), 1u) << parts.problem;
        // Keyed by part filename, since the two uploads may arrive in either order.
        byName[parts.parts[0].filename] = request;
    }
    ASSERT_EQ(byName.count(stored + ".ec"), 1u);
    const auto decoded =
        crashsink::decodeUpload(byName[stored + ".ec"], crashsink::serviceCipherKey(kKeyPrefix, "demo", "2.4"));
    EXPECT_TRUE(decoded.ok());
    EXPECT_NE(decoded.text.find("\"exitStatus\""), std::string::npos);
    // Under three "_" fields: sent as stored, unencrypted.
    ASSERT_EQ(byName.count("short_0.mem.gz"), 1u);
    EXPECT_EQ(crashsink::decodeFormParts(byName["short_0.mem.gz"]).parts[0].bytes, plain);
}

TEST_F(OutOfMemoryRecordTest, FailedUploadsKeepTheRecordAndPassesDoNotOverlap) {
    previousRunKilled();
    auto detector = launchWritingRecord(std::nullopt);
    struct Case {
        const char* title;
        Outcome outcome;
    };
    const Case cases[] = {
        {"status 500", Outcome::answer(500)},
        {"closed mid-body", Outcome::cut("partial")},
        {"closed unanswered", Outcome::closed()},
        {"no answer", Outcome::never()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::size_t before = sink.requestCount("/upload");
        sink.queueOutcome("/upload", c.outcome);
        // The second outcome answers the retry with 500 too, so the record survives both attempts
        // of each case.
        sink.queueOutcome("/upload", Outcome::answer(500));
        // Passes while an upload is on its way send nothing more; once its answer (or the
        // bounded time-out) came, the kept record goes again.
        ASSERT_TRUE(spinMainRunLoopUntil(
            [&] {
                // The sink counts a request before it answers: once two came, nothing more is sent.
                if (sink.requestCount("/upload") >= before + 2) return true;
                // Passes are asked for repeatedly while an upload is in flight. The count of
                // exactly two below shows these overlapping calls send nothing.
                detector->sendOOMCrashRecord();
                return false;
            },
            30));
        EXPECT_EQ(sink.requestCount("/upload"), before + 2);
        // No failure kind deletes the record.
        EXPECT_EQ(records().size(), 1u);
    }
    // The last 500 is answered before the record is free again.
    ASSERT_TRUE(spinMainRunLoopUntil(
        [&] {
            // Once the queued outcomes are used up, the sink's own answer lets a pass upload and
            // delete the record.
            detector->sendOOMCrashRecord();
            return records().empty();
        },
        30));
}

TEST_F(OutOfMemoryRecordTest, WhatIsSentIsWhatIsStored) {
    std::filesystem::create_directories(exitState());
    const std::string stored = gzipped("{\"exitStatus\": \"running\"}\n\nappendix");
    // A well-formed record written by hand, not by a detector, is still sent.
    writeFile(exitState() / "demo_2.4_x_0_0.mem.gz", stored);
    // Being written: never taken for a record.
    writeFile(exitState() / "demo_2.4_y_0_0.mem.gz.partial", "half");
    auto detector = std::make_shared<ZPKOOMDetector>();
    detector->sendOOMCrashRecord();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return records().empty(); }, 20));
    ASSERT_EQ(sink.requestCount("/upload"), 1u);
    const auto parts = crashsink::decodeFormParts(sink.requests("/upload")[0]);
    ASSERT_EQ(parts.parts.size(), 1u);
    // With encryption off, the upload carries the stored gzip bytes exactly.
    EXPECT_EQ(parts.parts[0].bytes, stored);
    // A ".partial" file is neither sent nor deleted.
    EXPECT_TRUE(std::filesystem::exists(exitState() / "demo_2.4_y_0_0.mem.gz.partial"));
}

// Only records as the detector writes them are sent: a damaged one goes to the damaged folder
// beside ExitState with a line saying why. Records and cut-short saves no collector took for
// a month are deleted at the next launch.
TEST_F(OutOfMemoryRecordTest, DamagedAndMonthOldRecordsAreNotSent) {
    std::filesystem::create_directories(exitState());
    const std::string good = gzipped("{\"exitStatus\": \"running\"}");
    struct Damaged {
        const char* name;
        std::string bytes;
        const char* why;
    };
    // Three kinds of damage: an empty file, a gzip header over bytes that are not gzip, and gzip
    // whose text is not a JSON object.
    const Damaged damaged[] = {
        {"demo_2.4_a_0_0.mem.gz", "", "an empty file"},
        {"demo_2.4_b_0_0.mem.gz", "\x1f\x8b not really gzip", "not a gzip stream"},
        {"demo_2.4_c_0_0.mem.gz", gzipped("random text"), "its text is not a JSON object"},
    };
    for (const Damaged& d : damaged) writeFile(exitState() / d.name, d.bytes);
    writeFile(exitState() / "demo_2.4_young_0_0.mem.gz", good);
    writeFile(exitState() / "demo_2.4_old_0_0.mem.gz", good);
    writeFile(exitState() / "demo_2.4_old_0_0.mem.gz.partial", "half");
    // At 31 days both the old record and its cut-short save are past the month limit.
    monitoring_test::setAgeInDays(exitState() / "demo_2.4_old_0_0.mem.gz", 31);
    monitoring_test::setAgeInDays(exitState() / "demo_2.4_old_0_0.mem.gz.partial", 31);

    // Stdout is captured because the damaged-record lines are printed there.
    testing::internal::CaptureStdout();
    auto detector = std::make_shared<ZPKOOMDetector>();
    // Month-old files are already gone at construction, before any sending pass.
    EXPECT_FALSE(std::filesystem::exists(exitState() / "demo_2.4_old_0_0.mem.gz"));
    EXPECT_FALSE(std::filesystem::exists(exitState() / "demo_2.4_old_0_0.mem.gz.partial"));
    detector->sendOOMCrashRecord();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return records().empty(); }, 20));
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(sink.requestCount("/upload"), 1u);
    // Only the young, well-formed record is uploaded.
    EXPECT_EQ(crashsink::decodeFormParts(sink.requests("/upload")[0]).parts.at(0).filename,
              "demo_2.4_young_0_0.mem.gz");
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.name);
        // Damaged records are moved, bytes unchanged, into "<ExitState>-damaged/".
        EXPECT_EQ(readFile(exitState().string() + "-damaged/" + d.name), d.bytes);
        EXPECT_NE(console.find(std::string(d.name) + " is damaged (" + d.why), std::string::npos) << console;
    }
}

TEST_F(OutOfMemoryRecordTest, BadStateFilesAndMissingFolder) {
    struct Case {
        const char* title;
        std::function<void(const std::filesystem::path&)> arrange;
    };
    const Case cases[] = {
        {"no ExitState folder", [](const std::filesystem::path& dir) { std::filesystem::remove_all(dir); }},
        {"user info not JSON", [](const std::filesystem::path& dir) { writeFile(dir / "userInfo", "not json {"); }},
        {"user info a JSON array", [](const std::filesystem::path& dir) { writeFile(dir / "userInfo", "[1,2]"); }},
        {"user info a folder",
         [](const std::filesystem::path& dir) { std::filesystem::create_directories(dir / "userInfo"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each arrangement spoils ExitState before a detector is made over it.
        c.arrange(exitState());
        auto detector = std::make_shared<ZPKOOMDetector>();
        // A missing ExitState folder is created again at launch.
        EXPECT_TRUE(std::filesystem::is_directory(exitState()));
        EXPECT_TRUE(detector->lastUserInfo().isNull());
        // An unreadable userInfo, even a folder, is removed rather than kept, and the user info
        // stays null.
        EXPECT_FALSE(std::filesystem::is_regular_file(exitState() / "userInfo"));
        // Every launch marks itself "running", whatever state it found.
        EXPECT_EQ(readFile(exitState() / "appState"), "running");
        // Clears anything left, so the next case starts without a userInfo entry.
        std::filesystem::remove_all(exitState() / "userInfo");
    }
}

TEST_F(OutOfMemoryRecordTest, ExitStateWriters) {
    auto detector = std::make_shared<ZPKOOMDetector>();
    auto post = [](const char* name) { NSNotificationCenter::defaultCenter()->postNotificationName(name); };
    post(UIApplicationDidEnterBackgroundNotification);
    // Entering the background writes the marker that decides the "background" answer next launch.
    EXPECT_EQ(readFile(exitState() / "BackgroundState"), "background");
    post(UIApplicationWillEnterForegroundNotification);
    EXPECT_FALSE(std::filesystem::exists(exitState() / "BackgroundState"));
    post(UIApplicationWillTerminateNotification);
    EXPECT_EQ(readFile(exitState() / "appState"), "terminate");
    // After recordCrash, the terminate notification writes "crash" instead of "terminate".
    detector->recordCrash();
    post(UIApplicationWillTerminateNotification);
    EXPECT_EQ(readFile(exitState() / "appState"), "crash");
    // User info reaches the file; nil removes it.
    detector->syncUserInfo(Value::dict({{Value("k"), Value("v")}}));
    EXPECT_NE(readFile(exitState() / "userInfo").find("\"k\""), std::string::npos);
    // A null value deletes the file rather than writing null.
    detector->syncUserInfo(Value());
    EXPECT_FALSE(std::filesystem::exists(exitState() / "userInfo"));
}

TEST(OutOfMemoryDelivery, OnePassSendsCrashExtensionAndOutOfMemoryRecords) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    crashsink::CrashUploadSink sink;
    AppSandbox app("delivery");
    app.writeBundle(uploadHostKeys(sink));
    // The first run crashes with a side file, the second is killed in the foreground, and the
    // third asks and waits until its record is written.
    ASSERT_TRUE(app.launch({"side-file=abc", "start", "segv"}).finished);
    ASSERT_TRUE(app.launch({"start", "sigkill"}).finished);
    const Launch asked = app.launch({"start", "check-oom", "await-record", "exit"});
    ASSERT_EQ(asked.value("records"), "1") << asked.output;
    // An extension's report in the app group's folder, as an extension leaves it.
    const auto reports = app.filesNamed("-report-");
    ASSERT_EQ(reports.size(), 1u);
    writeFile(app.root() / "AppGroups/group.demo/_zpkcrash/ext-report.json", readFile(reports[0]));

    const Launch launch = app.launch({"start-group", "deliver=30", "exit"});
    ASSERT_TRUE(launch.finished) << launch.output;
    // "waiting" 0 means nothing was left unsent when the 30-second delivery ended.
    ASSERT_EQ(launch.value("waiting"), "0") << launch.output;
    EXPECT_EQ(sink.requestCount("/upload"), 3u) << launch.output;
    std::vector<std::string> types;
    for (const auto& request : sink.requests("/upload")) {
        const auto decoded = crashsink::decodeUpload(request, crashsink::serviceCipherKey(kKeyPrefix, "demo", "2.4"));
        EXPECT_TRUE(decoded.ok()) << decoded.filename;
        // The record type follows "_0_0.": crash.gz, extcrash.gz or mem.gz.
        const auto dot = decoded.filename.find("_0_0.");
        types.push_back(decoded.filename.substr(dot + 5));
        // The crash's side file, in the stored report's text.
        if (types.back() == "crash.gz") {
            const auto ext = decoded.text.find("Ext User Info:");
            ASSERT_NE(ext, std::string::npos) << decoded.text.substr(0, 400);
            EXPECT_NE(decoded.text.find("abc", ext), std::string::npos);
        }
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"crash.gz", "extcrash.gz", "mem.gz"}));
    // The extension's report is removed from the app group once delivered.
    EXPECT_FALSE(std::filesystem::exists(app.root() / "AppGroups/group.demo/_zpkcrash/ext-report.json"));
}

}  // namespace
