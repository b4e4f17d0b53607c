// The request monitor's cost on real traffic: 1,000 small loopback GETs with 8 in flight
// through the HTTP session manager, with monitoring on (hooks, delegate proxy, task records,
// "netperf" log writing) against monitoring off, measured alternately in the same run. The
// hooks are installed once per process, so the "off" side is a manager whose session was
// made before installation (the monitor never sees it) and the "on" side one made after.
// Also reported: the process CPU time per request that the monitor adds.
//
// The argument is the server's answer delay in microseconds: 2,000 stands for a near network
// (the row), 0 answers at once (about 60 us a request here, where the monitor's own CPU time
// shows most). The delay starts once the request is read; each connection has a server thread
// of its own, so the requests in flight wait out their delays side by side.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include <monitoring_monitors/ZUDNetwork.h>
#include <monitoring_monitors/ZUDNetworkTask.h>
#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_services/ZUDCore.h>
#include <networking/NKHTTPSessionManager.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSRunLoop.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "../../../platform/net/tests/LoopbackServer.h"

namespace {

const bool sandboxChosen = [] {
    static const TestTempFolder folder("network-monitor-bench");
    ::setenv("APP_SANDBOX_ROOT", (folder.path() + "/sandbox").c_str(), 1);
    ::setenv("APP_DEVICE_ROOT", (folder.path() + "/device").c_str(), 1);
    return true;
}();

double processCPUSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runMainQueueWork() { NSRunLoop::mainRunLoop()->runModeUntil(NSDefaultRunLoopMode, std::chrono::steady_clock::now()); }

// Completions count here; the benchmark thread waits on the counter without a lock.
struct Latch {
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    void hit(bool ok) {
        if (!ok) failed.store(true, std::memory_order_relaxed);
        done.fetch_add(1, std::memory_order_release);
        done.notify_all();
    }
    void waitUntil(long count) {
        for (int seen = done.load(std::memory_order_acquire); seen < count; seen = done.load(std::memory_order_acquire))
            done.wait(seen, std::memory_order_acquire);
    }
};

NKHTTPSessionManager::Ptr makeManager(const std::string& base) {
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration->setURLCache(nullptr);
    auto manager = NKHTTPSessionManager::managerWithBaseURL(NSURL::URLWithString(base), configuration);
    manager->requestSerializer()->setValue(std::string("identity"), "Accept-Encoding");
    manager->setCompletionQueue(dispatch_queue_create("com.zud.bench.completion", DISPATCH_QUEUE_CONCURRENT));
    return manager;
}

// The answer delay of the server, in microseconds; set before a side runs.
std::atomic<long> answerDelayMicros{0};

// Waits until `delay` after `from` on this connection's own thread; the other connections'
// threads go on meanwhile.
void waitFrom(const timespec& from, long delayMicros) {
    // Wake-ups within a few microseconds of the deadline, not the default 50 us slack.
    thread_local const bool tightTimers = ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    (void)tightTimers;
    timespec deadline = from;
    deadline.tv_nsec += delayMicros * 1000;
    deadline.tv_sec += deadline.tv_nsec / 1000000000;
    deadline.tv_nsec %= 1000000000;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Server threads: more than the connections the manager opens, so each connection has one.
constexpr std::size_t kServerThreads = 32;

struct Fixture {
    LoopbackServer server;  // sets TCP_NODELAY
    NKHTTPSessionManager::Ptr off, on;
    Fixture() {
        server.routes().Get("/small.json", [](const httplib::Request&, httplib::Response& res) {
            // The handler runs once the whole request is read.
            timespec read{};
            ::clock_gettime(CLOCK_MONOTONIC, &read);
            if (const long delay = answerDelayMicros.load(std::memory_order_relaxed); delay > 0) waitFrom(read, delay);
            res.set_content("{\"ok\":true}", "application/json");
        });
        server.routes().new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        server.routes().set_keep_alive_max_count(1000000);
        server.start();
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
        off = makeManager(base);  // made before the hooks: never seen
        (void)ZVNetwork::shareInstance();
        ZUDNetwork::enableNetwork(true);
        // Records leave as "netperf" logs at once: a ZVID and a started core.
        ZUDNetworkTask::sendZvid(Value("bench-zvid"));
        ZUDCore::startWithAppId("bench-app", "bench-secret");
        on = makeManager(base);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // lives for the process: sessions hold their managers
    return *f;
}

// 1,000 small GETs kept 8 in flight; answers the wall seconds.
double thousandGETs(const NKHTTPSessionManager::Ptr& manager, bool& failed) {
    constexpr long kRequests = 1000, kInFlight = 8;
    Latch latch;
    const auto start = std::chrono::steady_clock::now();
    for (long issued = 0; issued < kRequests; ++issued) {
        latch.waitUntil(issued - kInFlight + 1);
        runMainQueueWork();
        manager->GET("small.json", Value(), {}, nullptr, [&](const NSURLSessionDataTaskPtr&, const Value&) { latch.hit(true); },
                     [&](const NSURLSessionDataTaskPtr&, const NSErrorPtr&) { latch.hit(false); });
    }
    latch.waitUntil(kRequests);
    runMainQueueWork();
    failed = failed || latch.failed.load();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration runs both sides, in alternating order; the counters give each side's best
// wall time, their ratio and the added CPU time per request (process CPU, as the monitor's
// work runs on its own queues).
void BM_Manager1000GETs8InFlightMonitorOnVsOff(benchmark::State& state) {
    Fixture& f = fixture();
    answerDelayMicros.store(static_cast<long>(state.range(0)));
    bool failed = false;
    (void)thousandGETs(f.off, failed);  // warm both: connections, queues
    (void)thousandGETs(f.on, failed);
    double bestOff = 1e9, bestOn = 1e9, cpuOff = 0, cpuOn = 0;
    long rounds = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool onFirst = rounds % 2 == 1;
            const bool on = (side == 0) == onFirst;
            const double cpu = processCPUSeconds();
            const double wall = thousandGETs(on ? f.on : f.off, failed);
            (on ? cpuOn : cpuOff) += processCPUSeconds() - cpu;
            double& best = on ? bestOn : bestOff;
            best = std::min(best, wall);
        }
        ++rounds;
    }
    if (failed) state.SkipWithError("a request failed");
    state.counters["off_ms"] = bestOff * 1e3;
    state.counters["on_ms"] = bestOn * 1e3;
    state.counters["on_vs_off"] = bestOn / bestOff;
    state.counters["monitor_cpu_us_per_req"] = (cpuOn - cpuOff) / static_cast<double>(rounds) / 1000.0 * 1e6;
}
BENCHMARK(BM_Manager1000GETs8InFlightMonitorOnVsOff)
    ->ArgName("answer_delay_us")
    ->Arg(2000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

}  // namespace
