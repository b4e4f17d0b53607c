// The settings cache's counters shared by processes and threads: every step of every one of
// them kept, every serial number given once. Each step is a write of the settings file.

#include <analytics_common/ZVConfigureCache.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <platform_foundation/NSUserDefaults.h>

#include "AnalyticsTestSupport.h"

// One process sharing the settings file with another: 300 steps of each counter operation,
// then every serial number it was given, one a line.
TEST(SharedCounters, DISABLED_CounterChild) {
    std::string serials;
    for (int i = 0; i < 300; ++i) {
        ZVConfigureCache::incCounterForKey("shared.inc");
        ZVConfigureCache::accumulateCount(2, "shared.acc");
        serials += "SERIAL " + std::to_string(ZVConfigureCache::counterThenIncWithKey("shared.serial")) + "\n";
    }
    std::fputs(serials.c_str(), stdout);
}

namespace {

// Every serial number handed out, across all its callers: each exactly once.
void expectEachSerialOnce(std::vector<int32_t> serials, int32_t count) {
    std::sort(serials.begin(), serials.end());
    ASSERT_EQ(serials.size(), static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(serials[static_cast<std::size_t>(i)], i + 1) << "duplicate or gap";
}

}  // namespace

// Two processes counting in one settings file at once lose none of each other's steps, and no
// serial number is given twice.
TEST(SharedCounters, LoseNoStepAcrossProcesses) {
    std::vector<std::pair<pid_t, FILE*>> children;
    for (int c = 0; c < 2; ++c) {
        children.push_back(zvtest::spawnSelfWithOutput("SharedCounters.DISABLED_CounterChild"));
        ASSERT_TRUE(children.back().second);
    }
    std::vector<int32_t> serials;
    for (auto& [child, out] : children) {
        char line[256];
        for (int value; std::fgets(line, sizeof line, out);)
            if (std::sscanf(line, "SERIAL %d", &value) == 1) serials.push_back(value);
        std::fclose(out);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    NSUserDefaults::resetStandardUserDefaults();  // read the file afresh
    EXPECT_EQ(ZVConfigureCache::objectWithKey("shared.inc").integerValue(), 600);
    EXPECT_EQ(ZVConfigureCache::objectWithKey("shared.acc").integerValue(), 1200);
    EXPECT_EQ(ZVConfigureCache::objectWithKey("shared.serial").integerValue(), 601);
    expectEachSerialOnce(serials, 600);
}

// Threads of one process likewise.
TEST(SharedCounters, LoseNoStepAcrossThreads) {
    constexpr int kThreads = 8, kSteps = 1000;
    std::vector<std::vector<int32_t>> given(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &given] {
            for (int i = 0; i < kSteps; ++i) {
                ZVConfigureCache::incCounterForKey("threads.inc");
                given[static_cast<std::size_t>(t)].push_back(ZVConfigureCache::counterThenIncWithKey("threads.serial"));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ZVConfigureCache::objectWithKey("threads.inc").integerValue(), kThreads * kSteps);
    std::vector<int32_t> all;
    for (const auto& g : given) all.insert(all.end(), g.begin(), g.end());
    expectEachSerialOnce(all, kThreads * kSteps);
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(ZVConfigureCache::objectWithKey("threads.inc").integerValue(), kThreads * kSteps);
}
