// The performance side's statistics log: its line format, the records it keeps, and its
// uploads to the TLS statistics sink, read back with Python (query, check value, gzip) and the
// openssl command (the body's cipher).

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <monitoring_services/ZUDWARecordFormat.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_runtime/NSDate.h>

#include "MonitoringTestSupport.h"

using namespace monitoring_test;
using crashsink::Outcome;

namespace {

using Record = StatisticsRecord;


// The log writes and deletes its files on the kit's common serial queue, so the helpers drain that
// queue before they read the disk.
class StatisticsLogTest : public MonitoringTest {
protected:
    ZPKWALogManager::Ptr log() { return ZPKWALogManager::sharedInstance(); }
    std::string folder() { return ZUDPathConfig::waFileDirectoryPath(); }
    std::string currentText() {
        drainFileQueue();
        return readText(folder() + "/" + log()->currentLogFileName());
    }
    // Sorted so lists can be compared; empty when the folder was never made, as when statistics
    // are switched off.
    std::vector<std::string> fileNames() {
        drainFileQueue();
        std::vector<std::string> names;
        if (std::filesystem::exists(folder()))
            for (const auto& entry : std::filesystem::directory_iterator(folder()))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits until the statistics session has no request left.
    void waitForUploads() {
        // After the session's last task ends, the main queue is drained too, so work queued there
        // on completion has run before files are read.
        ASSERT_TRUE(waitFor([&] { return log()->manager()->tasks().empty(); }));
        drainMainQueue();
    }
};

TEST_F(StatisticsLogTest, LineFormat) {
    struct Case {
        const char* title;
        Value record;
        std::string line;  // "" when the pairs after "lt" may come in any order
    };
    // The first case only checks that "lt" comes first, since statisticsRecordsOf requires the
    // "lt=" prefix and the map ignores the order of the others; in the third, a line break and a
    // backtick each become a space, so "a\nb`c" gives "scn=a b c"; an array gives "".
    const Case cases[] = {
        {"kind first, then the others", Value::dict({{Value("cver"), Value(3)}, {Value("ev_ac"), Value("pvuv")},
                                                      {Value("lt"), Value("event")}}),
         ""},
        {"numbers in decimal", Value::dict({{Value("lt"), Value("stu")}, {Value("btm"), Value(-1250)}}),
         "lt=stu`btm=-1250`\n"},
        {"a line break or an accent stays inside the line",
         Value::dict({{Value("lt"), Value("crp")}, {Value("scn"), Value("a\nb`c")}}), "lt=crp`scn=a b c`\n"},
        {"not a record", Value::array({Value(1)}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string line = ZPKWALogManager::fieldsToString(c.record);
        if (!c.line.empty()) {
            EXPECT_EQ(line, c.line);
        } else if (c.record.isDictionary()) {
            const auto records = statisticsRecordsOf(line);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0], (Record{{"lt", "event"}, {"ev_ac", "pvuv"}, {"cver", "3"}}));
        } else {
            EXPECT_EQ(line, "");
        }
    }
}

TEST_F(StatisticsLogTest, StartUploadsEarlierFilesAndWritesPageViews) {
    const std::string earlier = "lt=event`ev_ac=pvuv`cver=1`\nlt=event`ev_ac=log_state`create_cnt=4`\n";
    writeText(folder() + "/earlier.log", earlier);
    writeText(folder() + "/empty.log", "");
    // The config version becomes cver in the page view written at start, and the external udid is
    // sent as the uuid field.
    ZUDConfigManager::sharedInstance()->setConfigVersion(Value(3));
    ZUDConfigManager::sharedInstance()->setExternalUdid(std::string("device-7"));
    log()->start();
    ASSERT_TRUE(statistics.waitForRequests(kStatisticsCollectPath, 1, 20));
    waitForUploads();

    const crashsink::Request request = statistics.requests(kStatisticsCollectPath)[0];
    EXPECT_EQ(request.method, "POST");
    // The decoder checks that the query fields come in key order and that chk matches the other
    // fields.
    const auto query = crashsink::decodeStatisticsQuery(request);
    ASSERT_TRUE(query.problem.empty()) << query.problem;
    EXPECT_TRUE(query.inKeyOrder);
    EXPECT_TRUE(query.chkOk);
    // The domestic app identifier; with the international switch set, a different one is sent.
    EXPECT_EQ(crashsink::field(query.fields, "app"), "b7c2e90f1d44");
    EXPECT_EQ(crashsink::field(query.fields, "uuid"), "device-7");
    EXPECT_EQ(crashsink::field(query.fields, "enc"), "aes");
    EXPECT_EQ(crashsink::field(query.fields, "zip"), "gzip");
    // vno is milliseconds since 1970, allowed to differ from now by up to a minute.
    EXPECT_NEAR(std::stod(crashsink::field(query.fields, "vno").value_or("0")),
                NSDate::date().timeIntervalSince1970() * 1000, 60000);
    // Not a form: the body is the cipher text alone.
    EXPECT_EQ(request.header("Content-Type").value_or("").find("multipart"), std::string::npos);
    const auto body = crashsink::decodeStatisticsBody(request, kStatisticsKeyHex);
    ASSERT_TRUE(body.problem.empty()) << body.problem;
    // The decrypted, unzipped body equals the earlier file byte for byte, so a file's text is sent
    // unchanged.
    EXPECT_EQ(body.text, earlier);

    // Sent and deleted; the empty one deleted without a request; the new file has the page view.
    EXPECT_EQ(statistics.requestCount(kStatisticsCollectPath), 1u);
    EXPECT_EQ(fileNames(), std::vector<std::string>{log()->currentLogFileName()});
    const auto records = statisticsRecordsOf(currentText());
    ASSERT_EQ(records.size(), 1u);
    // The only file left is the new current one, holding just the page view with cver 3.
    EXPECT_EQ(records[0], (Record{{"lt", "event"}, {"ev_ac", "pvuv"}, {"cver", "3"}}));
}

// Only whole record lines are sent: a damaged file goes to the damaged folder beside the
// statistics folder, and one no collector took for a month is deleted.
TEST_F(StatisticsLogTest, DamagedAndMonthOldFilesAreNotSent) {
    const std::string good = "lt=event`ev_ac=pvuv`cver=1`\n";
    writeText(folder() + "/good.log", good);
    // The test expects this file to be reported as not UTF-8 text; cut.log's last line lacks the
    // closing "`" and line break; old.log is given a change time 31 days ago.
    writeText(folder() + "/random.log", std::string("\x13\x9a\xff\x00lt=\n", 9));
    writeText(folder() + "/cut.log", good + "lt=event`ev_ac=lo");
    writeText(folder() + "/old.log", good);
    setAgeInDays(folder() + "/old.log", 31);
    // The damage reports go to standard output, so it is captured for the checks below.
    testing::internal::CaptureStdout();
    log()->start();
    ASSERT_TRUE(statistics.waitForRequests(kStatisticsCollectPath, 1, 20));
    waitForUploads();
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(statistics.requestCount(kStatisticsCollectPath), 1u);
    const auto body =
        crashsink::decodeStatisticsBody(statistics.requests(kStatisticsCollectPath)[0], kStatisticsKeyHex);
    // Only good.log's text is sent: the two damaged files are moved to "<folder>-damaged", and
    // old.log is deleted unsent.
    EXPECT_EQ(body.text, good);
    EXPECT_EQ(fileNames(), std::vector<std::string>{log()->currentLogFileName()});
    const std::string damaged = folder() + "-damaged";
    EXPECT_TRUE(std::filesystem::exists(damaged + "/random.log"));
    EXPECT_TRUE(std::filesystem::exists(damaged + "/cut.log"));
    EXPECT_NE(console.find("random.log is damaged (not UTF-8 text)"), std::string::npos) << console;
    EXPECT_NE(console.find("cut.log is damaged (its last line is cut off)"), std::string::npos) << console;
}

TEST_F(StatisticsLogTest, FailedUploadsKeepTheirFiles) {
    int closedPort;
    {
        // The sink is destroyed at the end of this block, so its port is left with nothing
        // listening, which gives the refused case.
        crashsink::CrashUploadSink gone;
        closedPort = gone.port();
    }
    struct Case {
        const char* title;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"status 500", [&] { statistics.queueOutcome(kStatisticsCollectPath, Outcome::answer(500)); }},
        {"refused", [&] {
             ZUDCollectionHosts hosts = ZUDCollectionHosts::current();
             hosts.statisticsDomestic = "127.0.0.2:" + std::to_string(closedPort);
             ZUDCollectionHosts::setForTesting(hosts);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        c.arrange();
        // New shared objects for each case, so one case's state does not carry into the next.
        freshKit();
        writeText(folder() + "/kept.log", "lt=event`ev_ac=pvuv`\n");
        // uploadWAData is called instead of start, so no page view is written and kept.log is the
        // only file.
        log()->uploadWAData();
        // The request is made from the file queue; draining it first keeps waitForUploads from
        // finding the task list empty before the request exists.
        drainFileQueue();
        waitForUploads();
        EXPECT_TRUE(std::filesystem::exists(folder() + "/kept.log"));
        // Removed so the next case starts with only its own file.
        std::filesystem::remove(folder() + "/kept.log");
    }
}

TEST_F(StatisticsLogTest, LogStateOnlyWhenSomethingHappened) {
    log()->start();
    auto lines = [&] { return statisticsRecordsOf(currentText()); };
    log()->recordPVDropRateWithCver(Value(3));
    // After start the file holds the page view; with both counters at zero, this call adds no
    // line.
    EXPECT_EQ(lines().size(), 1u);  // the page view only

    log()->addWaRecord_logCreateCount(2);
    log()->addWaRecord_logUploadCount(1);
    log()->recordPVDropRateWithCver(Value(3));
    log()->recordPVDropRateWithCver(Value(3));
    const auto records = lines();
    // Two calls but only one log_state line: writing it sets both counters back to zero, so the
    // second call finds nothing to record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (Record{{"lt", "event"},
                                  {"ev_ac", "log_state"},
                                  {"cver", "3"},
                                  {"create_cnt", "2"},
                                  {"req_cnt", "1"},
                                  {"cache_cnt", "2"}}));
    EXPECT_EQ(log()->waRecord_logCreateCount(), 0);
    EXPECT_EQ(log()->waRecord_logUploadCount(), 0);
}

TEST_F(StatisticsLogTest, ClientAnswersAreRecorded) {
    int closedPort;
    {
        crashsink::CrashUploadSink gone;
        closedPort = gone.port();
    }
    log()->start();
    auto client = ZPKAPIClient::sharedInstance();
    auto manager = ZUDConfigManager::sharedInstance();
    manager->setConfigVersion(Value(6));
    struct Case {
        const char* title;
        Outcome outcome;
        bool refused;
        Record expected;  // beside lt, ev_ac, cver, cnt, log_type
    };
    const std::string url = "https://" + config.hostAndPort() + "/apm_logs";
    const Case cases[] = {
        {"accepted", Outcome::json(R"({"code":0})"), false, {{"px_code", "0"}, {"rep_code", "200"}, {"path", url}}},
        {"refused connection", Outcome(), true,
         {{"px_code", "-1"}, {"rep_code", "-1004"}, {"path", "https://127.0.0.2:" + std::to_string(closedPort) + "/apm_logs"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The base domain chooses the host, and with it the path recorded in the line.
        manager->setZudBaseDomain(c.refused ? "127.0.0.2:" + std::to_string(closedPort) : config.hostAndPort());
        config.queueOutcome("/apm_logs", c.outcome);
        bool done = false;
        // Either callback ends the wait; uploadFileWithData's return value shows whether the
        // request was started.
        ASSERT_TRUE(client->uploadFileWithData({1}, 1, "memperf", "json", [&](const Value&) { done = true; },
                                               [&](const NSErrorPtr&) { done = true; }));
        ASSERT_TRUE(waitFor([&] { return done; }));
        Record expected = c.expected;
        // The fields shared by every case are added to the case's own; none of the keys overlap,
        // so insert adds them all.
        expected.insert({{"lt", "event"}, {"ev_ac", "req_succ_rate"}, {"cver", "6"}, {"cnt", "1"}, {"log_type", "memperf"}});
        // back() is the line for this request, since each case appends one more.
        EXPECT_EQ(statisticsRecordsOf(currentText()).back(), expected);
    }
}

TEST_F(StatisticsLogTest, RotationUploadsTheFirstFile) {
    // Time moves only through advance, so the rotation happens exactly when the test moves the
    // clock.
    ManualClock::Scope clock;
    ZUDTimings timings;
    timings.statisticsRotation = 30;
    ZUDTimings::setForTesting(timings);
    log()->start();
    drainFileQueue();
    const std::string first = log()->currentLogFileName();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(statistics.requestCount(kStatisticsCollectPath), 0u);

    ManualClock::advance(timings.statisticsRotation);
    ASSERT_TRUE(statistics.waitForRequests(kStatisticsCollectPath, 1, 20));
    waitForUploads();
    // Rotation uploads the first file, whose first record is the page view written at start, and
    // opens a new current file.
    EXPECT_NE(log()->currentLogFileName(), first);
    const auto body =
        crashsink::decodeStatisticsBody(statistics.requests(kStatisticsCollectPath)[0], kStatisticsKeyHex);
    ASSERT_TRUE(body.problem.empty()) << body.problem;
    EXPECT_EQ(statisticsRecordsOf(body.text).at(0).at("ev_ac"), "pvuv");
    EXPECT_EQ(fileNames(), std::vector<std::string>{log()->currentLogFileName()});

    // Once per process: no second rotation.
    log()->recordStuck(1200);
    // Three more rotation periods pass without a second request: rotation happens only once in a
    // process, so the stuck record stays in the current file.
    ManualClock::advance(timings.statisticsRotation * 3);
    drainFileQueue();
    EXPECT_EQ(statistics.requestCount(kStatisticsCollectPath), 1u);
    EXPECT_EQ(statisticsRecordsOf(currentText()).back(), (Record{{"lt", "stu"}, {"ct", "duvuviviro"}, {"btm", "1200"}}));
}

TEST_F(StatisticsLogTest, SwitchedOffOpensNoFileAndDropsRecords) {
    ZUDConfigManager::sharedInstance()->setAllowWaStatictis(false);
    log()->start();
    log()->recordUVCoverage(Value(4));
    log()->recordCrash(2, 1, 1);
    drainFileQueue();
    // With statistics switched off, start opens no file and records are dropped, so no name is set
    // and the folder is empty or absent.
    EXPECT_EQ(log()->currentLogFileName(), "");
    EXPECT_TRUE(fileNames().empty());
}

TEST_F(StatisticsLogTest, InternationalSwitchPicksTheOtherIdentifier) {
    ZUDConfigManager::sharedInstance()->setIntlDomain(true);
    const Value fields = log()->reqParams();
    EXPECT_EQ(fields.objectForKey(Value("app")), Value("e1a3f6c0b958"));
    const std::string chk = fields.objectForKey(Value("chk")).asStdString();
    // chk has 8 characters and equals checkValue of the app, uuid and vno fields, so it follows
    // from those three.
    EXPECT_EQ(chk.size(), 8u);
    EXPECT_EQ(chk, ZUDWARecordFormat::checkValue("e1a3f6c0b958", fields.objectForKey(Value("uuid")).asStdString(),
                                                 fields.objectForKey(Value("vno")).asStdString()));
}

TEST_F(StatisticsLogTest, BodyOfOneHundredCompressedBytesIsOneHundredTwentyEightBytes) {
    // A body made from 100 compressed bytes comes out as 128 bytes; no data gives an empty body.
    EXPECT_EQ(ZUDWARecordFormat::encryptedBody(std::vector<uint8_t>(100, 7)).size(), 128u);
    EXPECT_TRUE(ZUDWARecordFormat::encryptedBody(std::nullopt).empty());
}

}  // namespace
