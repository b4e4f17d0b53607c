// The capture scenarios under a preloaded shim whose malloc, free and pthread_mutex_lock
// end the process (exit code 97) on a thread whose fatal-signal handler began, and on the
// crash core's exception-handler threads: the crash path neither allocates nor locks. Each
// runs with the signal monitor alone and with the default mask, where the exception port
// catches the faults and both handler threads are stopped while the process crashes.
// (Twenty-two crash children under the shim: slow.)

#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace reporttest;

TEST(AsyncSafety, CaptureScenariosNeitherAllocateNorLock) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    const std::string preload = std::string("LD_PRELOAD=") + ASYNC_SAFETY_SHIM;
    struct Case {
        const char* scenario;
        std::vector<std::string> options;
        int exitSignal;
    } cases[] = {
        {"segv-null", {}, SIGSEGV},
        {"segv-object", {}, SIGSEGV},
        {"bus", {}, SIGBUS},
        {"abort", {}, SIGABRT},
        {"fpe", {}, SIGFPE},
        {"ill", {}, SIGILL},
        {"trap", {}, SIGTRAP},
        {"overflow-main", {}, SIGSEGV},
        {"thread-crash", {"--queue-names"}, SIGSEGV},
        {"segv-null", {"--console", "--user-json={\"a\":1}"}, SIGSEGV},
        {"segv-null", {"--callback=fault"}, SIGSEGV},
    };
    for (const char* mask : {"--mask=02", "--mask=ef"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.scenario) + " " + mask);
            std::vector<std::string> options = c.options;
            options.push_back(mask);
            std::string base = freshBase(std::string("shim-") + c.scenario);
            ChildResult child = runScenario(c.scenario, base, options, {preload});
            ASSERT_TRUE(child.finished);
            EXPECT_EQ(child.output.find("async-signal-unsafe"), std::string::npos) << child.output;
            EXPECT_EQ(child.exitSignal, c.exitSignal) << child.output;
            auto reports = reportFiles(base);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_TRUE(pythonReads(reports[0]));
        }
    }
}

TEST(AsyncSafety, TheShimCatchesAllocationOnTheCrashPath) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    for (const char* scenario : {"allocating-handler", "allocating-handler-thread"}) {
        SCOPED_TRACE(scenario);
        std::string base = freshBase("shim-probe");
        ChildResult child = runScenario(scenario, base, {}, {std::string("LD_PRELOAD=") + ASYNC_SAFETY_SHIM});
        ASSERT_TRUE(child.finished);
        EXPECT_EQ(child.exitCode, 97);
        EXPECT_NE(child.output.find("unsafe call in a signal handler: malloc"), std::string::npos) << child.output;
    }
}
