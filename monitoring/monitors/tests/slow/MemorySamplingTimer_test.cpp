// Memory sampling on its real timer: started as the facade starts it, with the server's
// interval 1 and period 3, it samples three times and then stops.

#include <monitoring_monitors/ZVMemory.h>

#include "../../../services/tests/LogTestSupport.h"

using namespace monitoring_test;
namespace fs = std::filesystem;

namespace {

class MemorySamplingTimerTest : public LogTest {};

std::size_t parkedMemorySamples() {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(ZUDPathConfig::memoryTempFileDirectoryPath(), ec), end; !ec && it != end;
         it.increment(ec))
        ++count;
    return count;
}

TEST_F(MemorySamplingTimerTest, IntervalOneAndPeriodThreeGiveThreeSamples) {
    ZUDTimings timings;
    timings.startDelay = 0.05;
    ZUDTimings::setForTesting(timings);
    configure({action("", "apm_memperf_sampling_rate", Value(int64_t(100))),
               action("", "apm_memperf_collect_interval", Value(int64_t(1))),
               action("", "apm_memperf_collect_max_period_sec", Value(int64_t(3)))});
    ZVMemory::startMemoryMonitor();
    auto memory = ZVMemory::sharedInstance();
    ASSERT_TRUE(waitFor([&] { return memory->sampling(); }, 10));
    ASSERT_TRUE(waitFor([&] { return !memory->sampling(); }, 10));
    drainMainQueue();
    drainFileQueue();
    EXPECT_EQ(memory->sumTi(), 3);
    EXPECT_EQ(parkedMemorySamples(), 3u);
}

}  // namespace
