// The log uploader against the collection sink: batches by network, what an upload carries
// (read with Python's email and gzip modules), what success and each kind of failure do with
// the file, the daily traffic limit stopping every upload until the next local midnight, and
// the configuration manager's start making earlier files ready and starting the uploader.

#include <gtest/gtest.h>

#include <thread>

#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDReachabilityManager.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSCalendar.h>
#include <platform_net/SCNetworkReachability.h>

#include "LogTestSupport.h"

using namespace monitoring_test;
using crashsink::Outcome;

namespace {

constexpr char kLogs[] = "/apm_logs";

class LogUploaderTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        std::filesystem::create_directories(logDirectory());
        uploader = ZUDFileUploaderManager::sharedInstance();
        setFlags(kSCNetworkReachabilityFlagsReachable, 2);
    }

    // Injects the platform's reachability flags and waits for the uploader to hear of them.
    void setFlags(SCNetworkReachabilityFlags flags, int64_t status) {
        SCNetworkReachabilitySetFlagsOverride(ZUDReachabilityManager::sharedManager()->networkReachability(), flags);
        ASSERT_TRUE(waitFor([&] { return uploader->networkReachabilityStatus() == status; }));
    }

    // `count` ready-sent files of the type, each a few JSON lines.
    std::vector<std::string> readyFiles(std::size_t count, const std::string& type = "netperf",
                                        std::size_t linesEach = 3) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "zud_readysent_json_" + std::to_string(170000000000 + next_) + "_" +
                                     std::to_string(next_ % 10000) + "." + type;
            ++next_;
            std::string text;
            for (std::size_t line = 0; line < linesEach; ++line) {
                // Hex digits of a simple generator: text that gzip cannot shrink much.
                std::string pad;
                for (int digit = 0; digit < 32; ++digit) {
                    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
                    pad += "0123456789abcdef"[seed_ >> 60];
                }
                text += "{\"n\":" + std::to_string(next_ * 100 + line) + ",\"pad\":\"" + pad + "\"}\n";
            }
            writeText(pathOf(name), text);
            names.push_back(name);
        }
        return names;
    }

    // Runs one pass and waits for all its answers.
    void pass() {
        uploader->scanAndUploadFiles();
        waitForPassEnd();
    }
    void waitForPassEnd() {
        drainFileQueue();
        ASSERT_TRUE(waitFor([&] { return uploader->uploaderStatus() != ZUDFileUploaderManager::kRunning; }, 60));
        drainMainQueue();
        drainFileQueue();
    }

    ZUDFileUploaderManager::Ptr uploader;
    std::size_t next_ = 0;
    uint64_t seed_ = 1;
};

TEST_F(LogUploaderTest, BatchesFollowTheNetwork) {
    struct Case {
        const char* title;
        SCNetworkReachabilityFlags flags;
        int64_t status;
        std::size_t files;
        std::vector<std::size_t> perPass;
    };
    const Case cases[] = {
        {"Wi-Fi", kSCNetworkReachabilityFlagsReachable, 2, 150, {100, 50, 0}},
        {"mobile network", kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN, 1, 25,
         {10, 10, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        setFlags(c.flags, c.status);
        (void)readyFiles(c.files);
        for (const std::size_t expected : c.perPass) {
            const std::size_t before = config.requestCount(kLogs);
            pass();
            EXPECT_EQ(config.requestCount(kLogs) - before, expected);
            EXPECT_EQ(uploader->uploaderStatus(), ZUDFileUploaderManager::kIdle);
        }
        EXPECT_TRUE(logFileNames().empty());
    }
}

TEST_F(LogUploaderTest, ReachabilityDecidesWhetherAPassRuns) {
    ZUDLog::setLogEnable(true);
    (void)readyFiles(2);
    struct Case {
        int64_t status;
        std::size_t requests;
        bool logged;
    };
    const Case cases[] = {{0, 0, true}, {-1, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        uploader->setNetworkReachabilityStatus(c.status);
        const std::size_t before = config.requestCount(kLogs);
        testing::internal::CaptureStdout();
        uploader->scanAndUploadFiles();
        drainFileQueue();
        const std::string console = testing::internal::GetCapturedStdout();
        waitForPassEnd();
        EXPECT_EQ(config.requestCount(kLogs) - before, c.requests);
        EXPECT_EQ(console.find("network not reachable") != std::string::npos, c.logged) << console;
    }
    ZUDLog::setLogEnable(false);
}

TEST_F(LogUploaderTest, AnUploadCarriesTheGzippedFileAndIsCounted) {
    const auto names = readyFiles(1, "netperf", 20);
    const std::string content = readText(pathOf(names[0]));
    writeText(pathOf("zud_readysent_json_1.5_2.netperf"), "{}\n");  // two dots: not ours to read
    pass();
    ASSERT_EQ(config.requestCount(kLogs), 1u);
    const crashsink::Request request = config.requests(kLogs)[0];
    EXPECT_EQ(request.method, "POST");
    const auto form = crashsink::decodeFormParts(request);
    ASSERT_TRUE(form.problem.empty()) << form.problem;
    ASSERT_EQ(form.parts.size(), 1u);
    EXPECT_EQ(form.parts[0].name, "file");
    EXPECT_EQ(form.parts[0].gunzipped, content);
    const auto header = crashsink::decodeZudHeader(request, kSecret);
    ASSERT_TRUE(header.problem.empty()) << header.problem;
    EXPECT_TRUE(header.signOk);
    EXPECT_EQ(crashsink::field(header.fields, "type"), "netperf");
    EXPECT_EQ(crashsink::field(header.fields, "de"), "1");
    EXPECT_TRUE(crashsink::field(header.fields, "seq").has_value());

    // Accepted: deleted and counted in compressed bytes; the odd name stays.
    EXPECT_EQ(logFileNames(), std::vector<std::string>{"zud_readysent_json_1.5_2.netperf"});
    const auto compressed = static_cast<int64_t>(form.parts[0].bytes.size());
    const Value figures = ZUDSamplingLimitManager::sharedInstance()->uploadFlowInfos();
    EXPECT_EQ(figures.objectForKey(Value("netperf")), Value(compressed));
    EXPECT_EQ(figures.objectForKey(Value("all")), Value(compressed));
    EXPECT_EQ(ZPKWALogManager::sharedInstance()->waRecord_logUploadCount(), 1);
    crashsink::TempFile program("import plistlib,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\nprint(d['all'],d['netperf'])\n");
    EXPECT_EQ(crashsink::runCommand("/usr/bin/python3 " + program.path() + " " +
                                    ZUDSamplingLimitManager::todayUploadFlowInfoStorePath()),
              std::to_string(compressed) + " " + std::to_string(compressed) + "\n");
}

TEST_F(LogUploaderTest, FailedUploadsKeepTheirFiles) {
    ZUDTimings timings;
    timings.requestTimeout = 1;
    ZUDTimings::setForTesting(timings);
    int closedPort;
    {
        crashsink::CrashUploadSink gone{{.tls = true}};
        closedPort = gone.port();
    }
    const std::string sinkDomain = config.hostAndPort();
    struct Case {
        const char* title;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"the service says no", [&] { config.queueOutcome(kLogs, Outcome::json("{\"code\":3,\"msg\":\"later\"}")); }},
        {"status 500", [&] { config.queueOutcome(kLogs, Outcome::answer(500)); }},
        {"the connection is refused",
         [&] { ZUDConfigManager::sharedInstance()->setZudBaseDomain("127.0.0.2:" + std::to_string(closedPort)); }},
        {"uploads are suspended", [] { ZPKAPIClient::sharedInstance()->setRequestSuspended(true); }},
        {"the answer is cut mid-body", [&] { config.queueOutcome(kLogs, Outcome::cut("{\"code\":0,\"pad\":\"xxxxxxxx\"}")); }},
        {"no answer within the time-out", [&] { config.queueOutcome(kLogs, Outcome::never()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto names = readyFiles(1);
        c.arrange();
        pass();
        EXPECT_EQ(logFileNames(), names);
        EXPECT_EQ(uploader->uploaderStatus(), ZUDFileUploaderManager::kIdle);
        EXPECT_EQ(uploader->getUploaderFiles(), 0u);
        // The next pass still runs, and takes the file.
        ZUDConfigManager::sharedInstance()->setZudBaseDomain(sinkDomain);
        ZPKAPIClient::sharedInstance()->setRequestSuspended(false);
        ZPKAPIClient::sharedInstance()->setRequestFailedCount(0);
        pass();
        EXPECT_TRUE(logFileNames().empty());
    }
}

// A file that is not what the writer writes never reaches the service (an empty one went as a
// part that is no gzip stream): it is moved to the damaged folder beside the log folder with a
// line saying why, and the good file beside it still goes.
TEST_F(LogUploaderTest, DamagedFilesAreSetAsideNotSent) {
    struct Case {
        const char* title;
        std::string name, content, why;
    };
    const Case cases[] = {
        {"an empty start-up log", "zud_readysent_json_160000000001_1.startperf", "", "an empty file"},
        {"random bytes", "zud_readysent_json_160000000002_2.netperf", std::string("\x8f\x01\xfe\x00{\xc3(\n", 8),
         "line 1 is not a JSON object"},
        {"a record cut off", "zud_readysent_json_160000000003_3.memperf", "{\"n\":1}\n{\"n\":",
         "its last record is cut off"},
        {"a line that is no object", "zud_readysent_json_160000000004_4.memperf", "{\"n\":1}\n[2]\n",
         "line 2 is not a JSON object"},
        {"a text log without its sections", "zud_readysent_text_160000000005_5.crash", "hello\n",
         "not a sectioned text log"},
        {"a file type no log has", "zud_readysent_bin_160000000006_6.netperf", "{}\n", "a file type (bin) no log has"},
    };
    const std::string damaged = logDirectory() + "-damaged";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        writeText(pathOf(c.name), c.content);
        const auto good = readyFiles(1);
        const std::string goodText = readText(pathOf(good[0]));
        const std::size_t before = config.requestCount(kLogs);
        testing::internal::CaptureStdout();
        pass();
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_EQ(config.requestCount(kLogs), before + 1);
        EXPECT_EQ(crashsink::decodeFormParts(config.requests(kLogs).back()).parts.at(0).gunzipped, goodText);
        EXPECT_TRUE(logFileNames().empty());
        EXPECT_EQ(readText(damaged + "/" + c.name), c.content);
        EXPECT_NE(console.find(c.name + " is damaged (" + c.why + ")"), std::string::npos) << console;
    }
}

TEST_F(LogUploaderTest, FilesThatVanishFinishTheirTurn) {
    (void)readyFiles(2);
    std::filesystem::remove_all(logDirectory());
    pass();
    EXPECT_EQ(uploader->uploaderStatus(), ZUDFileUploaderManager::kIdle);
    // A file deleted between listing and reading: its turn ends without a request.
    dispatch_sync(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [&] {
        uploader->setUploaderFiles(1);
        uploader->uploadFileWithPath(pathOf("zud_readysent_json_1_1.netperf"), "netperf", "json", true);
    });
    EXPECT_EQ(uploader->getUploaderFiles(), 0u);
    // The writer makes the directory again for the next record, which leaves at the next pass.
    (void)record("netperf", 1)->send();
    pass();
    EXPECT_EQ(config.requestCount(kLogs), 1u);
    EXPECT_TRUE(logFileNames().empty());
}

class LogUploaderClockTest : public LogUploaderTest {
protected:
    void SetUp() override {
        ManualClock::install();
        startAwayFromMidnight();
        LogUploaderTest::SetUp();
    }
    void TearDown() override {
        LogUploaderTest::TearDown();
        ManualClock::uninstall();
    }
    // The daily budget starts afresh at local midnight: a test begun late in the evening starts
    // at the next local noon instead, so that no day ends between its passes.
    static void startAwayFromMidnight() {
        constexpr NSTimeInterval kLateEvening = 20 * 3600, kNextNoon = 36 * 3600;
        const NSDate now = NSDate::date();
        const NSDate startOfDay = NSCalendar::currentCalendar()->startOfDayForDate(now);
        const NSTimeInterval sinceStartOfDay = now.timeIntervalSinceDate(startOfDay);
        if (sinceStartOfDay > kLateEvening) ManualClock::advance(kNextNoon - sinceStartOfDay);
    }
    // Lets the uploader's timer fire once, and waits for that pass.
    void timerPass() {
        ManualClock::advance(ZUDTimings::current().uploaderInterval);
        waitForPassEnd();
    }
};

TEST_F(LogUploaderClockTest, TheDailyBudgetStopsUploadsUntilMidnight) {
    configure({action("", "flow_day", Value(1000))});
    uploader->startUploader();
    ASSERT_TRUE(uploader->hasUploadTimer());
    // Each file compresses to well over a third of the budget: the first pass crosses it and
    // still finishes, its checks having run before its answers came.
    (void)readyFiles(3, "netperf", 60);
    timerPass();
    EXPECT_EQ(config.requestCount(kLogs), 3u);
    ASSERT_GT(ZUDSamplingLimitManager::sharedInstance()->uploadFlowInfos().objectForKey(Value("all")).integerValue(),
              1000);

    ZUDLog::setLogEnable(true);
    testing::internal::CaptureStdout();
    const auto waiting = readyFiles(4);
    timerPass();
    const std::string console = testing::internal::GetCapturedStdout();
    ZUDLog::setLogEnable(false);
    EXPECT_NE(console.find("UploadFlowLimit"), std::string::npos);
    EXPECT_EQ(config.requestCount(kLogs), 3u);
    EXPECT_EQ(logFileNames(), waiting);
    EXPECT_EQ(uploader->uploaderStatus(), ZUDFileUploaderManager::kStoppedByFlowLimit);
    drainMainQueue();
    EXPECT_FALSE(uploader->hasUploadTimer());
    EXPECT_TRUE(uploader->hasMidnightRestart());

    // Nothing leaves on demand either, nor from a timer that is gone.
    ZUDCore::startUpload();
    waitForPassEnd();
    timerPass();
    EXPECT_EQ(config.requestCount(kLogs), 3u);
    EXPECT_EQ(logFileNames(), waiting);
    EXPECT_EQ(uploader->uploaderStatus(), ZUDFileUploaderManager::kStoppedByFlowLimit);

    // At local midnight the timer is back and the day starts from zero.
    const NSDate now = NSDate::date();
    const NSDate midnight = NSCalendar::currentCalendar()->startOfDayForDate(
        *NSCalendar::currentCalendar()->dateByAddingUnit(NSCalendarUnitDay, 1, now));
    ManualClock::advance(midnight.timeIntervalSinceDate(now) - 1);
    EXPECT_FALSE(uploader->hasUploadTimer());
    ManualClock::advance(1);
    EXPECT_TRUE(uploader->hasUploadTimer());
    EXPECT_FALSE(uploader->hasMidnightRestart());
    timerPass();
    EXPECT_EQ(config.requestCount(kLogs), 7u);
    EXPECT_TRUE(logFileNames().empty());
}

// Logs no collector took (none is named by default) do not pile up: the start deletes those
// older than a month, and an unsent file a kill left without a whole record.
TEST_F(LogUploaderClockTest, TheStartDropsLogsAMonthOldAndEmptyLeftovers) {
    const auto names = readyFiles(2);
    setAgeInDays(pathOf(names[0]), 31);
    setAgeInDays(pathOf(names[1]), 29);
    writeText(pathOf("zud_unsent_json_170000000000_1.startperf"), "{\"n\":");
    testing::internal::CaptureStdout();
    auto manager = ZUDConfigManager::sharedInstance();
    std::thread start([manager] { manager->startWithAsync(); });
    ASSERT_TRUE(waitFor([&] { return manager->startFinished(); }));
    start.join();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(logFileNames(), std::vector<std::string>{names[1]});
    EXPECT_NE(console.find("deleted 1 performance log files older than 30 days"), std::string::npos) << console;
    timerPass();
    EXPECT_EQ(config.requestCount(kLogs), 1u);
}

TEST_F(LogUploaderClockTest, TheStartMakesEarlierFilesReadyAndStartsTheUploader) {
    writeText(pathOf("zud_unsent_json_170000000000_1.netperf"), "{\"n\":1}\n{\"n\":");
    auto manager = ZUDConfigManager::sharedInstance();
    std::thread start([manager] { manager->startWithAsync(); });
    ASSERT_TRUE(waitFor([&] { return manager->startFinished(); }));
    start.join();
    ASSERT_TRUE(waitFor([&] { return uploader->hasUploadTimer(); }));
    EXPECT_EQ(logFileNames(), std::vector<std::string>{"zud_readysent_json_170000000000_1.netperf"});
    timerPass();
    ASSERT_EQ(config.requestCount(kLogs), 1u);
    EXPECT_EQ(crashsink::decodeFormParts(config.requests(kLogs)[0]).parts.at(0).gunzipped, std::string("{\"n\":1}\n"));
    EXPECT_TRUE(logFileNames().empty());
}

}  // namespace
