// The out-of-memory sampling log on the manual clock: the file it writes tick by tick, the
// switch, the last run's log as the appendix of this launch's record (read before the log
// starts again), and no question at all when the monitor is off at creation.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <crash_installation/ZUDMonitorHooks.h>
#include <monitoring_monitors/ZPKOOMDetector.h>
#include <monitoring_monitors/ZVOOM.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_dispatch/RunLoopSpin.h>

#include "../../../crash/reporting/installation/tests/InstallationChildRun.h"
#include "CrashUploadSink.h"

using installationtest::readFile;
using installationtest::writeFile;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

class OOMSamplingLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZVOOM::enableOOMMonitor(true);
        std::filesystem::remove_all(ZVOOM::oomTempFileDirectoryPath());
    }
    void TearDown() override { ZVOOM::enableOOMMonitor(true); }

    // Moves the manual clock, then waits until the log's queue ran what the ticks queued.
    void advance(std::shared_ptr<ZVOOM>& oom, double seconds) {
        ManualClock::advance(seconds);
        dispatch_sync(oom->queue(), [] {});
    }
    std::shared_ptr<ZVOOM> startedLog() {
        auto oom = ZVOOM::create();
        ManualClock::advance(ZUDTimings::current().startDelay);
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return oom->started(); }, 20));
        return oom;
    }
    std::vector<std::string> logLines() { return lines(readFile(ZVOOM::logFilePath())); }

    ManualClock::Scope clock;
};

TEST_F(OOMSamplingLogTest, LastRunsLogBecomesTheRecordsAppendix) {
    // Runs first in the process: the detector is made here, over a previous run killed in
    // the foreground, which left its sampling log.
    auto exitState = *ZPKOOMDetector::getBasePath();
    writeFile(std::filesystem::path(exitState) / "appState", "running");
    writeFile(ZVOOM::logFilePath(), "{\"base\":1}\n\n[mark] [] OOM Info\n[mark] [] timer callback，app:1.00MB\n");

    auto oom = startedLog();
    EXPECT_EQ(oom->lastRunLog(), "{\"base\":1}\n\n[mark] [] OOM Info\n[mark] [] timer callback，app:1.00MB\n");
    // This run's log started again meanwhile.
    EXPECT_EQ(logLines().size(), 3u);

    std::filesystem::path record;
    ASSERT_TRUE(spinMainRunLoopUntil(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(exitState))
                if (entry.path().extension() == ".gz") record = entry.path();
            return !record.empty();
        },
        20));
    const std::string text = crashsink::commandOutput(
        "/usr/bin/python3 -c \"import gzip,sys; sys.stdout.write(gzip.open(sys.argv[1]).read().decode())\" '" +
        record.string() + "'");
    const auto split = text.find("\n\n");
    ASSERT_NE(split, std::string::npos) << text;
    EXPECT_EQ(text.substr(split + 2), oom->lastRunLog());
}

TEST_F(OOMSamplingLogTest, OneSampleLinePerTick) {
    auto oom = startedLog();
    const int ticks = 4;
    for (int i = 0; i < ticks; ++i)
        advance(oom, ZUDTimings::current().outOfMemoryLogInterval);
    const auto log = logLines();
    ASSERT_EQ(log.size(), std::size_t(3 + ticks)) << readFile(ZVOOM::logFilePath());
    EXPECT_EQ(log[0].front(), '{');
    EXPECT_EQ(log[0].back(), '}');
    EXPECT_EQ(log[1], "");
    const std::string mark = "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}[+-]\\d{4}\\] \\[[^\\]]*\\] ";
    EXPECT_TRUE(std::regex_match(log[2], std::regex(mark + "OOM Info"))) << log[2];
    for (int i = 0; i < ticks; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::regex_match(
            log[std::size_t(3 + i)],
            std::regex(mark + "timer callback，app:\\d+\\.\\d{2}MB free:\\d+\\.\\d{2}MB adisk:\\d+\\.\\d{2}MB")))
            << log[std::size_t(3 + i)];
    }
}

TEST_F(OOMSamplingLogTest, SwitchedOffTheNextTickStopsTheTimer) {
    auto oom = startedLog();
    advance(oom, ZUDTimings::current().outOfMemoryLogInterval);
    ASSERT_EQ(logLines().size(), 4u);
    ZVOOM::enableOOMMonitor(false);
    advance(oom, ZUDTimings::current().outOfMemoryLogInterval);
    // Switching on again does not restart it.
    ZVOOM::enableOOMMonitor(true);
    advance(oom, 3 * ZUDTimings::current().outOfMemoryLogInterval);
    EXPECT_EQ(logLines().size(), 4u);
}

// Counts what the sampling log asks of the detector.
int gHandlersGiven = 0, gQuestionsAsked = 0;

TEST_F(OOMSamplingLogTest, OffAtCreationNeitherHandsOverNorAsks) {
    const ZUDOutOfMemoryDetectorHooks* real = &ZUDOutOfMemoryDetector();
    static ZUDOutOfMemoryDetectorHooks counting;
    counting.setOOMWritenHandler = [](ZUDOOMWrittenHandler) { ++gHandlersGiven; };
    counting.checkOOMLastLaunch = [] {
        ++gQuestionsAsked;
        return false;
    };
    ZUDSetOutOfMemoryDetectorHooks(&counting);

    ZVOOM::enableOOMMonitor(false);
    auto off = ZVOOM::create();
    EXPECT_EQ(gHandlersGiven, 0);
    EXPECT_EQ(gQuestionsAsked, 0);
    ZVOOM::enableOOMMonitor(true);
    auto on = ZVOOM::create();
    EXPECT_EQ(gHandlersGiven, 1);
    EXPECT_EQ(gQuestionsAsked, 1);
    ZUDSetOutOfMemoryDetectorHooks(real);
}

}  // namespace
