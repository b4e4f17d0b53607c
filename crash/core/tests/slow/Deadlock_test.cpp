// The main-thread deadlock monitor in crash children (seconds-long waits: slow).

#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace reporttest;

// Each case runs one "deadlock" child with all eight mask bits set, differing only in the interval
// and block options; the deadlock flag alone decides which set of checks applies.
TEST(Deadlock, BlockedMainThread) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool deadlock;
    } cases[] = {
        {"interval 1, blocked 4 s", {"--mask=FF", "--interval=1", "--block=4"}, true},
        {"interval 1, blocked 0.5 s", {"--mask=FF", "--interval=1", "--block=0.5"}, false},
        {"interval 0 never pulses", {"--mask=FF", "--interval=0", "--block=6"}, false},
        {"0, then 1 after the 5 s pause", {"--mask=FF", "--interval=0", "--interval-later=1", "--block=9"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string base = freshBase("deadlock");
        ChildResult child = runScenario("deadlock", base, c.options);
        ASSERT_TRUE(child.finished);
        auto reports = reportFiles(base);
        // A case without a deadlock must exit normally with code 0 and leave no report; continue
        // skips the report checks, which would fail on an empty list.
        if (!c.deadlock) {
            EXPECT_EQ(child.exitCode, 0);
            EXPECT_TRUE(reports.empty());
            continue;
        }
        // A detected deadlock ends the child with SIGABRT and leaves exactly one report, whose
        // error type is "deadlock".
        EXPECT_EQ(child.exitSignal, SIGABRT);
        ASSERT_EQ(reports.size(), 1u);
        rapidjson::Document doc;
        ASSERT_TRUE(parse(readFile(reports[0]), doc));
        EXPECT_EQ(str(doc["crash"]["error"], "type"), "deadlock");
        const rapidjson::Value* crashed = crashedThread(doc);
        ASSERT_NE(crashed, nullptr);
        EXPECT_EQ(num(*crashed, "index"), 0u) << "the main thread";
        auto symbols = frameSymbols(*crashed);
        // The blocking scenario function may sit at any depth of the crashed thread's frames; only
        // its presence is checked.
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), "scenario_blockMainThread"), symbols.end());
        // The core's own threads go by their labels in the report.
        std::vector<std::string> names;
        // Every thread's name is collected so that each of the two labels below can be looked up
        // among all threads.
        for (const auto& t : doc["crash"]["threads"].GetArray()) names.push_back(str(t, "name"));
        for (const char* label : {"CRCrash Deadlock Detection Thread", "CRCrash Cached Data Monitor"})
            EXPECT_NE(std::find(names.begin(), names.end(), label), names.end()) << label;
    }
}
