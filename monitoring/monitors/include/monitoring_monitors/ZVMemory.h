#pragma once
// The memory sampler: two seconds after start it reads the server's memory actions
// ("apm_memperf_sampling_rate", "apm_memperf_collect_interval",
// "apm_memperf_collect_max_period_sec") and, when the draw hits and interval and period are 1
// or more, samples every interval seconds until the period is covered. Each sample goes to the
// records waiting for the ZVID (ZVMemoryFile) on the kit's common serial queue.
//
// Thread-safety: the configuration check runs on a global queue; the timer is made on and
// fires on the main thread (start hops there without waiting when called elsewhere); end may
// come from any thread; the switch is an atomic. Lifetime: one shared instance for the
// process, made by startMemoryMonitor (tests make their own).

#include <atomic>
#include <cstdint>
#include <memory>

#include <platform_runtime/ObjCDeclare.h>
#include <platform_runtime/Value.h>

class ZVMainRunLoopTimer;

class ZVMemory : public NSObject {
    NS_CLASS(ZVMemory, NSObject)
public:
    static void startMemoryMonitor();
    // The memory switch (YES until set); a tick that finds it off stops the sampling.
    static void enableMemoryMonitor(bool enable);
    static bool memoryMonitorEnabled();
    // Made once; its configuration check is scheduled startDelay (2 s) later.
    static std::shared_ptr<ZVMemory> sharedInstance();

    ZVMemory();
    ~ZVMemory() override;

    // The check against the configuration manager's current configuration.
    void checkAPMConfigForMemory();
    // The check against a configuration answer ({"actions": [{"opt", "set"}, ...]}).
    void checkAPMConfig(const Value& appConfigs);
    // A repeating timer of `ti` seconds on the main run loop, common modes.
    void start();
    void end();
    // One tick (main thread).
    void recordCurrentMemory();
    // Hands the sample to ZVMemoryFile on the common serial queue.
    void createEfsCore(const Value& sample);

    bool sampling() const;
    int64_t ti() const { return ti_.load(); }
    int64_t ei() const { return ei_.load(); }
    int64_t sumTi() const { return sumTi_.load(); }

private:
    std::shared_ptr<ZVMainRunLoopTimer> memTimer_;
    std::atomic<int64_t> ti_{0};
    std::atomic<int64_t> ei_{0};
    std::atomic<int64_t> sumTi_{0};
};
