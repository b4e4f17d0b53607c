// Memory sampling: which server actions make a timer, how many ticks sample before the
// period is covered, the switch found off at a tick, and a sample's figures as a "memperf"
// log with the platform info and the ZVID.

#include <monitoring_monitors/ZVMemory.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "../../services/tests/LogTestSupport.h"

using namespace monitoring_test;
namespace fs = std::filesystem;

namespace {

// Wraps each option/value pair as an action with an empty first argument under "actions", the
// shape checkAPMConfig reads.
Value memoryActions(std::vector<std::pair<std::string, Value>> entries) {
    Value::Array actions;
    for (auto& [option, set] : entries) actions.push_back(action("", option, set));
    return dictOf({{Value("actions"), Value(actions)}});
}

constexpr char kRate[] = "apm_memperf_sampling_rate";
constexpr char kInterval[] = "apm_memperf_collect_interval";
constexpr char kPeriod[] = "apm_memperf_collect_max_period_sec";

// Counts the entries in the memory temp directory. A missing directory counts as zero because of
// the error_code overload.
std::size_t parkedSamples() {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ZUDPathConfig::memoryTempFileDirectoryPath(), ec)) {
        (void)entry;
        ++count;
    }
    return count;
}

// A figure of /proc/self/status in bytes ("RssAnon:  1234 kB").
uint64_t statusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// The "available" column of `free -b`.
uint64_t freeAvailableBytes() {
    int status = 0;
    // The exit status is filled in but not checked. A missing or unparsable "Mem:" row leads to
    // the 0 return.
    std::istringstream out(crashsink::commandOutput("free -b", &status));
    std::string line;
    while (std::getline(out, line)) {
        if (line.rfind("Mem:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        uint64_t total, used, free, shared, cache, available;
        // The six numbers after "Mem:" are read in order, and the sixth is the available column.
        if (fields >> total >> used >> free >> shared >> cache >> available) return available;
    }
    return 0;
}

class MemorySamplingTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        // The switch is turned on before each test so a configured sampler can run. TearDown ends
        // the sampler before the base teardown.
        ZVMemory::enableMemoryMonitor(true);
        memory = std::make_shared<ZVMemory>();
    }
    void TearDown() override {
        memory->end();
        LogTest::TearDown();
    }
    // Sampling with this interval and period, as the configuration check starts it.
    void sampleEvery(int64_t interval, int64_t period) {
        memory->checkAPMConfig(memoryActions({{kRate, Value(int64_t(100))},
                                              {kInterval, Value(interval)},
                                              {kPeriod, Value(period)}}));
        ASSERT_TRUE(memory->sampling());
    }
    void tick() {
        // One sample, then main and file drains, so a parked file exists before parkedSamples
        // counts it.
        memory->recordCurrentMemory();
        drainMainQueue();
        drainFileQueue();
    }
    std::shared_ptr<ZVMemory> memory;
};

TEST_F(MemorySamplingTest, ActionsDecideWhetherATimerIsMade) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Value>> actions;
        bool sampling;
        int64_t interval, period;
    } cases[] = {
        {"no actions", {}, false, 0, 0},
        {"interval 0", {{kRate, Value(int64_t(100))}, {kInterval, Value(int64_t(0))}, {kPeriod, Value(int64_t(3))}}, false, 0, 0},
        {"period 0", {{kRate, Value(int64_t(100))}, {kInterval, Value(int64_t(1))}, {kPeriod, Value(int64_t(0))}}, false, 0, 0},
        {"rate 0", {{kRate, Value(int64_t(0))}, {kInterval, Value(int64_t(1))}, {kPeriod, Value(int64_t(3))}}, false, 0, 0},
        {"no rate", {{kInterval, Value(int64_t(1))}, {kPeriod, Value(int64_t(3))}}, false, 0, 0},
        {"all set", {{kRate, Value(int64_t(100))}, {kInterval, Value(int64_t(1))}, {kPeriod, Value(int64_t(3))}}, true, 1, 3},
        {"later action wins",
         {{kRate, Value(int64_t(100))}, {kInterval, Value(int64_t(0))}, {kPeriod, Value(int64_t(3))}, {kInterval, Value(int64_t(2))}},
         true, 2, 3},
        {"action without set is skipped",
         {{kRate, Value(int64_t(100))}, {kInterval, Value(int64_t(4))}, {kPeriod, Value(int64_t(9))}, {kInterval, Value()}},
         true, 4, 9},
    };
    // A zero interval, zero period, zero rate or missing rate gives no timer, and ti/ei stay 0. A
    // later action for the same option replaces the earlier one (0 becomes 2). An action with no
    // value is skipped, so the interval stays 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_shared<ZVMemory>();
        fresh->checkAPMConfig(memoryActions(c.actions));
        EXPECT_EQ(fresh->sampling(), c.sampling);
        EXPECT_EQ(fresh->ti(), c.interval);
        EXPECT_EQ(fresh->ei(), c.period);
        fresh->end();
    }
}

TEST_F(MemorySamplingTest, TicksSampleUntilThePeriodIsCoveredAndTheLastTickStillSamples) {
    // Interval 7, period 20: after two ticks 14 < 20 and sampling continues. The third tick
    // reaches 21 >= 20, which stops sampling, yet it still writes the third sample.
    sampleEvery(7, 20);
    tick();
    tick();
    EXPECT_TRUE(memory->sampling());
    EXPECT_EQ(parkedSamples(), 2u);
    tick();  // 21 s: covered
    EXPECT_FALSE(memory->sampling());
    EXPECT_EQ(memory->sumTi(), 21);
    EXPECT_EQ(parkedSamples(), 3u);
}

TEST_F(MemorySamplingTest, APeriodShorterThanTheIntervalGivesOneSample) {
    // The interval 5 already exceeds the period 3, so the first tick both samples and stops.
    sampleEvery(5, 3);
    tick();
    EXPECT_FALSE(memory->sampling());
    EXPECT_EQ(parkedSamples(), 1u);
}

TEST_F(MemorySamplingTest, SwitchingOffStopsAtTheNextTickWithoutASample) {
    sampleEvery(1, 60);
    tick();
    // With the switch off, the next tick stops sampling without a sample and without adding its
    // interval, so sumTi stays 1.
    ZVMemory::enableMemoryMonitor(false);
    tick();
    EXPECT_FALSE(memory->sampling());
    EXPECT_EQ(memory->sumTi(), 1);
    EXPECT_EQ(parkedSamples(), 1u);
}

TEST_F(MemorySamplingTest, ASampleLeavesAsAMemperfLogWithThePlatformInfoAndTheZVID) {
    ZUDUtils::setPlatformInfo(dictOf({{Value("zv_os"), Value("linux")}, {Value("zv_zvid"), Value("Z-MEM")}}));
    ZUDUtils::setCurrentScene("SettingsPage");
    ZUDCore::startWithAppId(kAppId, kSecret);
    // With the core started (state 1), the sample is expected in a ".memperf" log rather than the
    // temp directory, so parkedSamples is 0.
    ASSERT_EQ(ZUDCore::state(), 1);
    sampleEvery(1, 1);
    // An app holding 64 MiB of its own, so that the few hundred KiB the kit's threads allocate
    // meanwhile stay well inside the tolerance.
    std::vector<char> held(64u << 20);
    // Writing one byte per 4096-byte page makes all 16384 pages of the 64 MiB resident, so RssAnon
    // counts them.
    for (std::size_t i = 0; i < held.size(); i += 4096) held[i] = char(i / 4096);
    // Read right after the sample is built, before the log work allocates more.
    memory->recordCurrentMemory();
    drainMainQueue();
    // Measured after the main drain but before the file drain, so the log writing does not inflate
    // the figures. The app figure must be within 10% of RssAnon + RssShmem + VmSwap, and "amem"
    // within 5% of free's available.
    const uint64_t footprint = statusBytes("RssAnon") + statusBytes("RssShmem") + statusBytes("VmSwap");
    const uint64_t available = freeAvailableBytes();
    drainFileQueue();
    EXPECT_EQ(parkedSamples(), 0u);
    std::vector<Value> lines;
    for (const std::string& name : logFileNames())
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".memperf") == 0)
            for (const Value& line : pythonRecords(pathOf(name))) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    const Value& sample = lines[0];
    EXPECT_EQ(sample.objectForKey(Value("zv_zvid")).asStdString(), "Z-MEM");
    EXPECT_EQ(sample.objectForKey(Value("zv_os")).asStdString(), "linux");
    EXPECT_EQ(sample.objectForKey(Value("w_url")).asStdString(), "SettingsPage");
    EXPECT_FALSE(sample.objectForKey(Value("k_st")).asStdString().empty());
    const double appMemory = sample.objectForKey(Value("wl_app_umem")).doubleValue();
    const double availableMemory = sample.objectForKey(Value("amem")).doubleValue();
    ASSERT_GT(footprint, 0u);
    ASSERT_GT(available, 0u);
    EXPECT_NEAR(appMemory, double(footprint), 0.10 * double(footprint));
    EXPECT_NEAR(availableMemory, double(available), 0.05 * double(available));
    EXPECT_GT(sample.objectForKey(Value("wl_umem")).doubleValue(), 0);
}

}  // namespace
