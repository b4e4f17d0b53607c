/*
 * Checks the process start time in milliseconds, first as a pure function of a realtime reading, a
 * boot-clock reading, start ticks and a tick rate, then for this process.
 */
#include <platform_kernel/ProcessStartTime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace {

TEST(ProcessStartTime, SumOfBootMomentAndStartTicks) {
    struct Case {
        const char* name;
        int64_t realtime, boottime;
        uint64_t ticks;
        long hz;
        int64_t expected;
    } cases[] = {
        {"ticks of 10 ms", 1'700'000'100'000, 100'000, 250, 100, 1'700'000'002'500},
        {"other tick rate", 1'700'000'100'000, 100'000, 1500, 1000, 1'700'000'001'500},
        {"started at boot", 1'700'000'100'000, 100'000, 0, 100, 1'700'000'000'000},
        {"no tick rate", 1'700'000'100'000, 100'000, 250, 0, 0},
        {"boot clock ahead of the realtime clock", 100, 200, 250, 100, 0},
        {"ticks that would overflow", 1'700'000'100'000, 100'000, UINT64_MAX, 100, 0},
    };
    // First case: 1'700'000'100'000 − 100'000 gives boot at 1'700'000'000'000, and 250 ticks at
    // 100 Hz add 2'500 ms. A zero rate, a boot clock ahead, or ticks that overflow give 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kernel::processStartTimeMs(c.realtime, c.boottime, c.ticks, c.hz), c.expected);
    }
}

TEST(ProcessStartTime, OwnProcessStartedBeforeNowAndRecently) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nowMs = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const int64_t start = kernel::processStartTimeMs();
    ASSERT_GT(start, 0);
    // One tick of rounding and the clocks read apart.
    EXPECT_LE(start, nowMs + 20);
    EXPECT_GT(start, nowMs - 10 * 60 * 1000);
}

}  // namespace
