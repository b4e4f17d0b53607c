// The monitors' costs, each beside an anchor of the same process and run:
// - a whole block record (statistics line, ignore flag, user report of all threads) in a
//   process of 50 threads about 20 frames deep, vs the crash core's user report of all
//   threads alone;
// - a busy main loop with the block checker's beats on vs off;
// - the page trail's hook on a page shown (the trail's entry, the merge into the crash user
//   information and its JSON text), and the crash front's setUserInfo of the same tree alone:
//   how much of the hook that is (an analysis, not an anchor; crash_core_front_bench compares
//   the front's setUserInfo with RapidJSON).

#include <benchmark/benchmark.h>

#include <crash_bench/ParkedThreads.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <crash_core/CRCrashC.h>
#include <crash_installation/ZUDSetup.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <crash_core_front/ZPKCRCrash.h>
#include <monitoring_monitors/VUVuvev.h>
#include <monitoring_monitors/VUVuvevVCTrack.h>
#include <monitoring_monitors/ZUDThreadBlockChecker.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_uikit/UIApplication.h>

namespace {

constexpr int kThreads = 50;
constexpr int kDepth = 20;

struct Process {
    Process() {
        const std::string root = "/tmp/monitors-bench-" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        setenv("APP_SANDBOX_ROOT", root.c_str(), 1);
        ZUDMobiConfig::sharedInstance()->setEnableWaStat(true);
        ZUDSetup::startWithAppName("bench");
        crash_bench::parkThreads(kThreads, kDepth);
        UIApplication::sharedApplication()->finishLaunching();
    }
};

Process& process() {
    static auto* p = new Process;
    return *p;
}

// Exposes the block record of the engine the kit hands out.
class BenchChecker : public ZUDInternalThreadBlockChecker {
public:
    using ZUDInternalThreadBlockChecker::ZUDInternalThreadBlockChecker;
    void record(double seconds) { onBlocked(seconds); }
};

void BM_BlockRecordAllThreads(benchmark::State& state) {
    process();
    auto checker = ZUDThreadBlockChecker::initWithDelegate<BenchChecker>({});
    for (auto _ : state) {
        checker->record(6.0);
        state.PauseTiming();
        crcrash_deleteAllReports();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BlockRecordAllThreads)->Unit(benchmark::kMillisecond);

// The anchor: the crash core's user report of all threads, same process.
void BM_UserReportAllThreads(benchmark::State& state) {
    process();
    for (auto _ : state) {
        crcrash_reportUserException("block", "block", "", "", "[]", true, false);
        state.PauseTiming();
        crcrash_deleteAllReports();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UserReportAllThreads)->Unit(benchmark::kMillisecond);

// 2,000 blocks of about 20 µs of arithmetic through the main queue; the main thread's CPU
// time is what the beats would take from the app.
void BM_BusyMainLoop(benchmark::State& state) {
    process();
    std::shared_ptr<ZUDThreadBlockChecker> checker;
    if (state.range(0)) {
        auto config = std::make_shared<ZUDThreadBlockCheckerConfig>();
        // The facade's values: a beat every 2 s, checks 2 s later, 3 misses.
        config->sendBeatInterval = 2.0f;
        config->checkBeatInterval = 2.0f;
        config->toleranceBeatMissingCount = 3;
        checker = ZUDThreadBlockChecker::initWithDelegate({});
        checker->startWithConfig(config);
    }
    constexpr int kBlocks = 2000;
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < kBlocks; ++i)
            dispatch_async(dispatch_get_main_queue(), [&done, i] {
                double x = i;
                for (int k = 0; k < 2000; ++k)
                    x = std::sqrt(x + k);
                benchmark::DoNotOptimize(x);
                ++done;
            });
        spinMainRunLoopUntil([&] { return done == kBlocks; }, 60);
    }
    if (checker) checker->stop();
}
BENCHMARK(BM_BusyMainLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The user information as the facade leaves it: 24 texts of the platform, then a full trail.
void fillUserInfo() {
    static const bool filled = [] {
        Value platform = Value::mutableDictionary();
        for (int i = 0; i < 24; ++i)
            platform.setObject(Value("value of platform entry " + std::to_string(i)), Value("zv_platform_key_" + std::to_string(i)));
        VUVuvev::setCrashUerInfo(platform);
        for (std::size_t i = 0; i < VUVuvevVCTrack::kTrailLimit; ++i)
            VUVuvevVCTrack::addTrackArray(Value::array({Value(int64_t(1765600000000 + i)), Value("DeviceListViewController"),
                                                        Value("DidAppear"), Value(int64_t(0))}),
                                          true);
        return true;
    }();
    (void)filled;
}

Value pageEntry(int64_t n) {
    return Value::array({Value(int64_t(1765600000000) + n), Value("DeviceDetailViewController" + std::to_string(n % 7)),
                         Value("DidAppear"), Value(int64_t(0))});
}

void BM_PageTrailHook(benchmark::State& state) {
    process();
    fillUserInfo();
    int64_t n = 0;
    for (auto _ : state) VUVuvevVCTrack::addTrackArray(pageEntry(++n), true);
}
BENCHMARK(BM_PageTrailHook)->Unit(benchmark::kMicrosecond);

// The crash front taking the same, already merged, user information: the hook's largest part.
void BM_PageTrailSetUserInfoOnly(benchmark::State& state) {
    process();
    fillUserInfo();
    auto core = ZPKCRCrash::sharedInstance();
    const Value info = core->userInfo();
    for (auto _ : state) core->setUserInfo(info);
}
BENCHMARK(BM_PageTrailSetUserInfoOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
