// The crash side's statistics log: the lines it writes (normal and crash-time), the switch,
// the common fields, and its uploads to the TLS statistics sink, read back with Python
// (query, check value, gzip) and the openssl command (the body's cipher).

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include <crash_reporting/ZUDCrashReportSinkUp4.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <monitoring_services/ZUDMobiWALogManager.h>
#include <monitoring_services/ZUDWARecordFormat.h>
#include <platform_kernel/Sysctl.h>

#include "MonitoringTestSupport.h"

using namespace monitoring_test;
using crashsink::Outcome;

namespace {

using Record = StatisticsRecord;


// SetUp fixes the app name, build date and device id, and turns statistics on, so the common
// fields are predictable. It also resets the shared log manager and removes its folder, so no
// files from earlier tests get uploaded.
class CrashStatisticsLogTest : public MonitoringTest {
protected:
    void SetUp() override {
        MonitoringTest::SetUp();
        config = ZUDMobiConfig::sharedInstance();
        config->setEnableWaStat(true);
        config->setIntlDomain(false);
        config->setAppName(std::string("demo"));
        config->setAppVersion(std::nullopt);
        config->setBuildDate(std::string("20240101"));
        config->setDeviceUDID(std::string("device-7"));
        ZUDMobiWALogManager::resetSharedForTesting();
        if (auto base = ZUDMobiWALogManager::getBasePath()) std::filesystem::remove_all(*base);
    }
    void TearDown() override {
        ZUDMobiWALogManager::resetSharedForTesting();
        // The sysctl overrides are cleared here, so the memory sizes set by one test do not leak
        // into later ones.
        sysctlResetOverridesForTesting();
        config->setEnableWaStat(false);
        MonitoringTest::TearDown();
    }

    ZUDMobiWALogManager::Ptr log() { return ZUDMobiWALogManager::sharedInstance(); }
    // This returns an empty string when there is no base path, so the helpers that build paths
    // from it still yield a string.
    std::string folder() { return ZUDMobiWALogManager::getBasePath().value_or(""); }
    std::string currentText() { return readText(folder() + "/" + log()->currentLogFileName()); }
    std::vector<std::string> fileNames() {
        std::vector<std::string> names;
        if (std::filesystem::exists(folder()))
            for (const auto& entry : std::filesystem::directory_iterator(folder()))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool waitForFileGone(const std::string& name) {
        return waitFor([&] { return !std::filesystem::exists(folder() + "/" + name); });
    }

    std::shared_ptr<ZUDMobiConfig> config;
};

TEST_F(CrashStatisticsLogTest, StartWritesPageViewThenStartRecordIntoItsOwnFile) {
    // start opens a new file, so the name taken before start differs from the one after it.
    const std::string first = log()->currentLogFileName();
    log()->start();
    const std::string second = log()->currentLogFileName();
    EXPECT_NE(first, second);

    const auto records = statisticsRecordsOf(currentText());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("lt"), "pv");
    EXPECT_EQ(records[0].at("ct"), "duvuviviro");
    EXPECT_EQ(records[0].at("pv"), "1");
    EXPECT_EQ(records[1].at("lt"), "crp");
    EXPECT_EQ(records[1].at("c_channel"), "appstore");
    EXPECT_EQ(records[1].at("et"), "1");
    // The common fields.
    const Record& common = records[0];
    EXPECT_EQ(common.at("pre"), "demo");
    EXPECT_EQ(common.at("pkg"), "com.example.demo");
    EXPECT_EQ(common.at("aver"), "2.4");
    EXPECT_EQ(common.at("ver"), "2.4");
    EXPECT_EQ(common.at("seq"), "20240101");
    EXPECT_EQ(common.at("dn"), "device-7");
    EXPECT_EQ(common.at("cver"), "1.3.5");
    EXPECT_EQ(common.at("cseq"), "210915201526");
    EXPECT_EQ(common.at("nett"), "unknow");
    EXPECT_EQ(common.at("brd"), "APPLE");
    EXPECT_EQ(common.at("ctag"), "zavez");
    EXPECT_EQ(common.at("model"), common.at("fr"));
    // "vno" is milliseconds since 1970. It must lie within 60000 ms, one minute, of the current
    // time.
    EXPECT_NEAR(std::stod(common.at("vno")), NSDate::date().timeIntervalSince1970() * 1000, 60000);
}

TEST_F(CrashStatisticsLogTest, StartUploadsWhatWasRecordedBeforeIt) {
    // This crash record is written to the file that was current before start, which start is
    // expected to upload and then delete.
    log()->recordCrash(2, 1, 1, "EVENT-1");
    const std::string first = log()->currentLogFileName();
    const std::string before = currentText();
    ASSERT_FALSE(before.empty());

    log()->start();
    ASSERT_TRUE(statistics.waitForRequests(kStatisticsCollectPath, 1, 20));
    // The first file disappears only after its upload, so waiting for that guarantees the request
    // below has been handled.
    ASSERT_TRUE(waitForFileGone(first));

    const crashsink::Request request = statistics.requests(kStatisticsCollectPath)[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(request.header("Content-Encoding"), std::nullopt);
    const auto query = crashsink::decodeStatisticsQuery(request);
    ASSERT_TRUE(query.problem.empty()) << query.problem;
    EXPECT_TRUE(query.inKeyOrder);
    EXPECT_TRUE(query.chkOk);
    EXPECT_EQ(crashsink::field(query.fields, "uuid"), "device-7");
    EXPECT_EQ(crashsink::field(query.fields, "app"), "b7c2e90f1d44");
    const auto body = crashsink::decodeStatisticsBody(request, kStatisticsKeyHex);
    ASSERT_TRUE(body.problem.empty()) << body.problem;
    // The decrypted body must match the file byte for byte, so the upload sends the file's text
    // unchanged.
    EXPECT_EQ(body.text, before);
    const auto records = statisticsRecordsOf(body.text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("cuid"), "EVENT-1");
    EXPECT_EQ(records[0].at("et"), "2");
}

// The same bounds as the performance side's: a damaged file is set aside, not sent, and one
// no collector took for a month is deleted (every launch opens a file, statistics on or off).
TEST_F(CrashStatisticsLogTest, DamagedAndMonthOldFilesAreNotSent) {
    // Records are key=value fields, each ending in a backtick, with one record per line.
    const std::string good = "lt=pv`ct=duvuviviro`pv=1`\n";
    std::filesystem::create_directories(folder());
    writeText(folder() + "/good.log", good);
    writeText(folder() + "/random.log", "\x01\x02 no record at all\n");
    writeText(folder() + "/old.log", good);
    // The file is aged 31 days, beyond the month limit, so start deletes it instead of sending it.
    setAgeInDays(folder() + "/old.log", 31);
    testing::internal::CaptureStdout();
    log()->start();
    ASSERT_TRUE(statistics.waitForRequests(kStatisticsCollectPath, 1, 20));
    ASSERT_TRUE(waitForFileGone("good.log"));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(statistics.requestCount(kStatisticsCollectPath), 1u);
    const auto body =
        crashsink::decodeStatisticsBody(statistics.requests(kStatisticsCollectPath)[0], kStatisticsKeyHex);
    EXPECT_EQ(body.text, good);
    EXPECT_FALSE(std::filesystem::exists(folder() + "/old.log"));
    // The damaged file is moved into a sibling folder named after the log folder with "-damaged"
    // appended, not deleted.
    EXPECT_TRUE(std::filesystem::exists(folder() + "-damaged/random.log"));
    EXPECT_NE(console.find("random.log is damaged (line 1 is not a record)"), std::string::npos) << console;
}

TEST_F(CrashStatisticsLogTest, DeviceIdsThatNeedEscapingStillUpload) {
    // The ids contain a space, "&" and "=", and "%". The decoded "uuid" must equal each id
    // exactly, with the check value still valid.
    const char* ids[] = {"my device", "a&b=c", "50%"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        config->setDeviceUDID(std::string(id));
        // The shared manager is reset so that it picks up the new device id for the query.
        ZUDMobiWALogManager::resetSharedForTesting();
        const std::size_t before = statistics.requestCount(kStatisticsCollectPath);
        log()->addPV();
        log()->start();
        ASSERT_TRUE(statistics.waitForRequests(kStatisticsCollectPath, before + 1, 20));
        const auto query = crashsink::decodeStatisticsQuery(statistics.requests(kStatisticsCollectPath).back());
        ASSERT_TRUE(query.problem.empty()) << query.problem;
        EXPECT_EQ(crashsink::field(query.fields, "uuid"), id);
        EXPECT_TRUE(query.chkOk);
        EXPECT_TRUE(query.inKeyOrder);
    }
}

TEST_F(CrashStatisticsLogTest, SwitchedOffNothingIsWrittenAndTheEmptyFileGoesLater) {
    config->setEnableWaStat(false);
    const std::string first = log()->currentLogFileName();
    log()->start();
    log()->addPV();
    log()->recordCrash(5, 1, 1);
    log()->recordCrashAtCrashTime(2, 1, 1, "E");
    // With statistics off, start opens no new file and nothing is written to the current one.
    EXPECT_EQ(log()->currentLogFileName(), first);
    EXPECT_EQ(currentText(), "");

    config->setEnableWaStat(true);
    log()->start();
    ASSERT_TRUE(waitForFileGone(first));
    // After statistics are switched back on, start deletes the empty first file without sending
    // it.
    EXPECT_EQ(statistics.requestCount(kStatisticsCollectPath), 0u);  // an empty file is deleted, not sent
}

TEST_F(CrashStatisticsLogTest, CrashTimeLineMatchesTheNormalOne) {
    // The crash id contains a backtick and a newline. Both are expected to become spaces ("A B
    // C"), so the id cannot break a record or a line.
    log()->recordCrash(2, 1, 1, "A`B\nC");
    log()->recordCrashAtCrashTime(2, 1, 1, "A`B\nC");
    // The same line but for the time it was written.
    const std::regex vno("vno=[0-9]+`");
    std::istringstream written(currentText());
    std::string normalLine, crashTimeLine;
    std::getline(written, normalLine);
    std::getline(written, crashTimeLine);
    EXPECT_EQ(std::regex_replace(normalLine, vno, ""), std::regex_replace(crashTimeLine, vno, ""));
    const auto records = statisticsRecordsOf(currentText());
    ASSERT_EQ(records.size(), 2u);
    Record normal = records[0], crashTime = records[1];
    EXPECT_NEAR(std::stod(normal.at("vno")), std::stod(crashTime.at("vno")), 5000);
    normal.erase("vno");
    crashTime.erase("vno");
    EXPECT_EQ(normal, crashTime);
    EXPECT_EQ(crashTime.at("cuid"), "A B C");
    EXPECT_EQ(crashTime.at("scn"), "1");

    // The international switch renders the common fields again.
    config->setAppName(std::string("renamed"));
    // Posting the international switch notification makes the manager render the common fields
    // again, so the new app name appears in the next record.
    NSNotificationCenter::defaultCenter()->postNotificationName(ZUDChangeIntlSetupNotification);
    log()->recordCrashAtCrashTime(4, 1, 2, "");
    EXPECT_EQ(statisticsRecordsOf(currentText()).back().at("pre"), "renamed");
}

TEST_F(CrashStatisticsLogTest, MemoryFieldsFromTheKernelFacts) {
    struct Case {
        uint64_t bytes;
        std::string aram;
        std::string ram;
    };
    const Case cases[] = {
        {(3ull << 30) - (64ull << 20), "2", "3008"},
        {4ull << 30, "4", "4096"},
        {(1ull << 30) + (512ull << 20), "1", "1536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aram);
        // The 64-bit value is copied in host byte order, the layout a sysctl read of "hw.memsize"
        // returns.
        std::vector<unsigned char> bytes(sizeof c.bytes);
        std::memcpy(bytes.data(), &c.bytes, sizeof c.bytes);
        sysctlSetOverrideForTesting("hw.memsize", bytes);
        const Value fields = ZUDMobiWALogManager::commonFields();
        EXPECT_EQ(ZUDWARecordFormat::text(fields.objectForKey(Value("aram"))), c.aram);
        EXPECT_EQ(ZUDWARecordFormat::text(fields.objectForKey(Value("ram"))), c.ram);
    }
}

TEST_F(CrashStatisticsLogTest, FailedAndSilentUploadsKeepTheirFiles) {
    ZUDTimings timings;
    // A one-second request timeout lets the "no answer" case end quickly instead of waiting for
    // the default timeout.
    timings.requestTimeout = 1;
    ZUDTimings::setForTesting(timings);
    struct Case {
        const char* title;
        Outcome outcome;
    };
    const Case cases[] = {
        {"status 500", Outcome::answer(500)},
        {"closed mid-body", Outcome::cut("partial")},
        {"no answer", Outcome::never()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ZUDMobiWALogManager::resetSharedForTesting();
        log()->addPV();
        const std::string kept = log()->currentLogFileName();
        const std::size_t before = statistics.requestCount(kStatisticsCollectPath);
        // The queued outcome answers the next collection request, so each case's upload meets its
        // own failure.
        statistics.queueOutcome(kStatisticsCollectPath, c.outcome);
        log()->createWaFileHandle();
        log()->uploadWAData();
        ASSERT_TRUE(statistics.waitForRequests(kStatisticsCollectPath, before + 1, 20));
        drainMainQueue();
        EXPECT_TRUE(std::filesystem::exists(folder() + "/" + kept));
        // The kept file is removed by hand so that the next case does not upload it again.
        std::filesystem::remove(folder() + "/" + kept);
    }
}

TEST_F(CrashStatisticsLogTest, ConcurrentWritersKeepLinesWhole) {
    // Four threads each write 200 lines, alternating the two write paths. A torn or merged line
    // would change the parsed count from 800.
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 2)
                    log()->recordCrashAtCrashTime(2, 1, 1, std::to_string(t).c_str());
                else
                    log()->recordCrash(5, 1, 1, std::to_string(t));
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(statisticsRecordsOf(currentText()).size(), std::size_t(kThreads * kLines));
}

}  // namespace
