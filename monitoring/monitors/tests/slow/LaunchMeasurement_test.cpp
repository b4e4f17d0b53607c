// Launch-time measurement in app processes spawned by the test (the launch child): the cold
// record's times against the moment the test spawned the process, the first page under
// different roots, spans, the first-launch mark across processes, warm records, and records
// that wait for the ZVID across processes.

#include <platform_foundation/NSJSONSerialization.h>
#include <platform_runtime/NSDate.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "../../../../hosts/catalogue-server/tests/ChildProcess.h"
#include "../../../../platform/foundation/tests/TestTempFolder.h"
#include "../../../services/tests/LogTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Holds what one child run printed. Each output line is "name value". Lines named "record" whose
// value is not "none" are parsed as JSON into records; every other name keeps only its last value
// in said.
struct ChildRun {
    std::optional<int> exitCode;
    int64_t spawnedAt = 0;  // ms since 1970, just before the spawn
    std::vector<Value> records;
    std::map<std::string, std::string> said;  // the last value printed under each name
    std::string err;
};

int64_t field(const Value& record, const char* key) { return record.objectForKey(Value(key)).longLongValue(); }

// SetUp writes the Info.plist of the bundle the child is pointed at, with short version 2.4 and
// build 240.
class LaunchMeasurementTest : public ::testing::Test {
protected:
    void SetUp() override {
        monitoring_test::writeText(bundle() + "/Info.plist",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                   "<key>CFBundleIdentifier</key><string>com.example.demo</string>"
                                   "<key>CFBundleShortVersionString</key><string>2.4</string>"
                                   "<key>CFBundleVersion</key><string>240</string></dict></plist>");
    }

    std::string bundle() const { return folder_.path() + "/bundle"; }
    std::string sandbox() const { return folder_.path() + "/sandbox"; }
    std::string caches() const { return sandbox() + "/Home/Library/Caches/ZUDCaches"; }

    // One process of the app with these steps, in the sandbox the test keeps.
    ChildRun run(const std::vector<std::string>& steps) {
        std::vector<std::string> argv{LAUNCH_CHILD};
        argv.insert(argv.end(), steps.begin(), steps.end());
        ChildProcess::Options options;
        // Every run of one test shares the same sandbox and bundle. That is how state passes from
        // one process to the next: the first-launch mark, and the parked files under launchTemp.
        options.environment = {{"APP_SANDBOX_ROOT", sandbox()}, {"APP_BUNDLE_PATH", bundle()}};
        ChildRun result;
        // The time is taken before the child is created, so spawnedAt is no later than the
        // process's real start.
        result.spawnedAt = static_cast<int64_t>(NSDate::date().timeIntervalSince1970() * 1000);
        ChildProcess child(argv, options);
        result.exitCode = child.wait(60);
        result.err = child.err;
        std::istringstream out(child.out);
        std::string line;
        // Lines without a space are skipped. For example, "done 1" stores "1" under "done", which
        // the run then expects.
        while (std::getline(out, line)) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            const std::string name = line.substr(0, space), value = line.substr(space + 1);
            result.said[name] = value;
            if (name == "record" && value != "none") result.records.push_back(NSJSONSerialization::JSONObjectWithData(value));
        }
        // The steps are joined only to name the run in the message of a failed exit-code check.
        std::string joined;
        for (const std::string& step : steps) joined += step + " ";
        EXPECT_EQ(result.exitCode, std::optional<int>(0)) << joined << "\n" << child.out << child.err;
        EXPECT_EQ(result.said["done"], "1");
        return result;
    }

    std::vector<std::string> waitingFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(caches() + "/launchTemp", ec)) names.push_back(e.path().filename().string());
        return names;
    }

    // Keeps only files ending in ".startperf", which is 10 characters, and reads every line of
    // each one through Python.
    std::vector<Value> startperfLines() const {
        std::vector<Value> lines;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(caches() + "/json", ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() > 10 && name.compare(name.size() - 10, 10, ".startperf") == 0)
                for (const Value& line : monitoring_test::pythonRecords(e.path().string())) lines.push_back(line);
        }
        return lines;
    }

private:
    TestTempFolder folder_{"launch-measurement"};
};

TEST_F(LaunchMeasurementTest, ColdRecordTimesTheLaunchFromTheProcessStart) {
    // The first launch in a fresh sandbox is cold (w_type 0). Its start time is compared with
    // spawnedAt, within 20 ms, which is two ticks of the kernel's 10 ms.
    const ChildRun first = run({"launch", "record"});
    ASSERT_EQ(first.records.size(), 1u);
    const Value& cold = first.records[0];
    EXPECT_EQ(cold.objectForKey(Value("type")).asStdString(), "startperf");
    EXPECT_EQ(field(cold, "w_type"), 0);
    EXPECT_EQ(cold.objectForKey(Value("w_url")).asStdString(), "LaunchRootPage");
    // The kernel keeps the start in 10 ms ticks.
    EXPECT_NEAR(double(field(cold, "wd_exec")), double(first.spawnedAt), 20);
    // The phase timestamps must not decrease, and each phase starts where the one before it ended.
    // With wd_exec 1000 and end times 1030, 1050, 1080 and 1120, wl_exec is 30, wl_init 20,
    // wl_build 30, wl_page 40 and wl_avgv 120.
    const char* const order[] = {"wd_exec", "wd_exectm", "wd_inittm", "wd_buildtm", "wd_pagetm"};
    for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LE(field(cold, order[i - 1]), field(cold, order[i])) << order[i];
    EXPECT_LE(field(cold, "wd_pagetm"), std::stoll(first.said.at("launched-at")));
    EXPECT_EQ(field(cold, "wd_init"), field(cold, "wd_exectm"));
    EXPECT_EQ(field(cold, "wd_build"), field(cold, "wd_inittm"));
    EXPECT_EQ(field(cold, "wd_page"), field(cold, "wd_buildtm"));
    EXPECT_EQ(field(cold, "wl_exec"), field(cold, "wd_exectm") - field(cold, "wd_exec"));
    EXPECT_EQ(field(cold, "wl_init"), field(cold, "wd_inittm") - field(cold, "wd_init"));
    EXPECT_EQ(field(cold, "wl_build"), field(cold, "wd_buildtm") - field(cold, "wd_build"));
    EXPECT_EQ(field(cold, "wl_page"), field(cold, "wd_pagetm") - field(cold, "wd_page"));
    EXPECT_EQ(field(cold, "wl_avgv"), field(cold, "wd_pagetm") - field(cold, "wd_exec"));
    EXPECT_TRUE(cold.objectForKey(Value("userExtra")).isNull());

    // The second process uses the same sandbox, so the first-launch mark left by the first run
    // makes this launch type 1.
    const ChildRun second = run({"launch", "record"});
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_EQ(field(second.records[0], "w_type"), 1);
}

TEST_F(LaunchMeasurementTest, TheFirstPageDependsOnTheRoot) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        const char* page;
    } cases[] = {
        {"plain root", {"launch", "record"}, "LaunchRootPage"},
        {"plain root after another page loaded first", {"preload", "launch", "record"}, "LaunchRootPage"},
        {"tab bar root: its first child", {"root-tab", "launch", "record"}, "LaunchFirstTab"},
        {"root class named", {"root-class", "launch", "record"}, "LaunchRootPage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r = run(c.steps);
        ASSERT_EQ(r.records.size(), 1u);
        EXPECT_EQ(r.records[0].objectForKey(Value("w_url")).asStdString(), c.page);
        // The case only needs the first page to have been timed; any value above zero will do.
        EXPECT_GT(field(r.records[0], "wd_pagetm"), 0);
    }
}

TEST_F(LaunchMeasurementTest, SpansLeaveWithTheFirstColdRecordOnly) {
    // "sync" is begun but never ended, so its end stays 0. "never" is ended without a begin, so it
    // makes a warning on stderr and gets no span. The spans therefore hold only "load" and "sync".
    const ChildRun r =
        run({"begin:load", "begin:sync", "end:load", "end:never", "launch", "record", "core", "final-end", "record"});
    ASSERT_EQ(r.records.size(), 2u);
    const Value& spans = r.records[0].objectForKey(Value("userExtra"));
    ASSERT_EQ(spans.count(), 2u);
    const Value& load = spans.objectForKey(Value("load"));
    ASSERT_EQ(load.count(), 2u);
    EXPECT_GE(load.asArray()[1].longLongValue(), load.asArray()[0].longLongValue());
    EXPECT_GT(load.asArray()[0].longLongValue(), 0);
    EXPECT_EQ(spans.objectForKey(Value("sync")).asArray()[1].longLongValue(), 0);
    EXPECT_NE(r.err.find("ZUDLaunch warning:(never) is not pairing for endLaunch"), std::string::npos) << r.err;
    // The host's end declaration, with the core running, posts the cold record once more.
    EXPECT_TRUE(r.records[1].objectForKey(Value("userExtra")).isNull());
    // The record posted again keeps the cold page time, but it carries no spans.
    EXPECT_EQ(field(r.records[1], "wd_pagetm"), field(r.records[0], "wd_pagetm"));
}

TEST_F(LaunchMeasurementTest, WarmRecordsFollowEveryLaterBecomeActive) {
    // The warm record (w_type 2) starts after the cold page time. It has no process-start field,
    // and because the page phase is its only phase, wl_avgv equals wl_page.
    const ChildRun r = run({"launch", "record", "core", "background", "foreground", "record", "resign", "active", "record"});
    ASSERT_EQ(r.records.size(), 3u);
    const Value& warm = r.records[1];
    EXPECT_EQ(field(warm, "w_type"), 2);
    EXPECT_EQ(warm.objectForKey(Value("w_url")).asStdString(), "LaunchRootPage");
    EXPECT_GT(field(warm, "wd_page"), field(r.records[0], "wd_pagetm"));
    EXPECT_LE(field(warm, "wd_pagetm"), std::stoll(r.said.at("foreground-done")));
    EXPECT_EQ(field(warm, "wl_page"), field(warm, "wd_pagetm") - field(warm, "wd_page"));
    EXPECT_EQ(field(warm, "wl_avgv"), field(warm, "wl_page"));
    EXPECT_TRUE(warm.objectForKey(Value("wd_exec")).isNull());
    // Become-active after an interruption: the previous will-enter-foreground time.
    const Value& interrupted = r.records[2];
    // A resign and a become-active with no trip to the background keep the page start of the
    // foreground entry before them and only move the end time.
    EXPECT_EQ(field(interrupted, "wd_page"), field(warm, "wd_page"));
    EXPECT_GT(field(interrupted, "wd_pagetm"), field(warm, "wd_pagetm"));

    // With no foreground entry at all, wd_page is 0. wl_page, the end minus the start, then equals
    // wd_pagetm.
    const ChildRun never = run({"launch", "record", "core", "resign", "active", "record"});
    ASSERT_EQ(never.records.size(), 2u);
    EXPECT_EQ(field(never.records[1], "wd_page"), 0);
    EXPECT_EQ(field(never.records[1], "wl_page"), field(never.records[1], "wd_pagetm"));
}

TEST_F(LaunchMeasurementTest, RecordsWaitForTheCoreAndTheZVIDAcrossProcesses) {
    const ChildRun parked = run({"launch", "record"});
    ASSERT_EQ(parked.records.size(), 1u);
    // The first process has no core and no ZVID, so its cold record is parked as one file under
    // launchTemp and no startperf line exists.
    ASSERT_EQ(waitingFiles().size(), 1u);
    EXPECT_TRUE(startperfLines().empty());

    // ZVIDs that arrive as a number, as a non-dictionary, or as launch-object text do not flush
    // the parked record. The file stays and no line is written.
    run({"core", "zvid-number", "zvid-not-dictionary", "launch-object-text", "drain"});
    EXPECT_EQ(waitingFiles().size(), 1u);
    EXPECT_TRUE(startperfLines().empty());

    // A valid ZVID in a third process flushes the record parked by the first process. It keeps
    // that run's process-start time and cold type and gets stamped with "Z-CHILD".
    run({"core", "zvid:Z-CHILD", "drain"});
    EXPECT_TRUE(waitingFiles().empty());
    const std::vector<Value> lines = startperfLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].objectForKey(Value("zv_zvid")).asStdString(), "Z-CHILD");
    EXPECT_EQ(field(lines[0], "wd_exec"), field(parked.records[0], "wd_exec"));
    EXPECT_EQ(field(lines[0], "w_type"), 0);
}

}  // namespace
