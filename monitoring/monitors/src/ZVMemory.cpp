/*
 * Samples memory on a main-run-loop timer for a bounded period. The shared instance, once created,
 * reads the app config after the startup delay and starts sampling only if the sampling rate hits
 * and both interval and period are at least 1. Each tick adds the interval to a running total and
 * stops the timer once the total reaches the period. The tick still builds a sample model on the
 * main queue and hands it to the file writer on the common serial queue. A global switch, when
 * off, ends sampling at the next tick.
 */
#include <monitoring_monitors/ZVMemory.h>

#include <monitoring_monitors/ZUDMemItemModel.h>
#include <monitoring_monitors/ZVMemoryFile.h>
#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDTimings.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_dispatch/DispatchQueue.h>

#include <string_view>

#include "ZVMainRunLoopTimer.h"

namespace {

std::atomic<bool> memorySwitch{true};

}  // namespace

ZVMemory::ZVMemory() : memTimer_(std::make_shared<ZVMainRunLoopTimer>()) {}

ZVMemory::~ZVMemory() { end(); }

void ZVMemory::startMemoryMonitor() { (void)sharedInstance(); }

void ZVMemory::enableMemoryMonitor(bool enable) { memorySwitch.store(enable); }

bool ZVMemory::memoryMonitorEnabled() { return memorySwitch.load(); }

std::shared_ptr<ZVMemory> ZVMemory::sharedInstance() {
    // Lives for the process: the kits' threads may still use it while the process exits.
    static const auto* instance = new std::shared_ptr<ZVMemory>([] {
        auto made = std::make_shared<ZVMemory>();
        std::weak_ptr<ZVMemory> weak = made;
        // The config check runs on a global queue after the startup delay and is skipped if the
        // instance is gone.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ZUDTimings::current().startDelay * 1e9)),
                       dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak] {
                           if (auto self = weak.lock()) self->checkAPMConfigForMemory();
                       });
        return made;
    }());
    return *instance;
}

void ZVMemory::checkAPMConfigForMemory() { checkAPMConfig(ZUDConfigManager::sharedInstance()->appConfigs()); }

void ZVMemory::checkAPMConfig(const Value& appConfigs) {
    int64_t rate = 0, interval = 0, period = 0;
    // Each action's opt names the setting and its set holds the value; entries without a string
    // opt or with a null set are skipped, and unmatched values stay 0.
    for (const Value& action : appConfigs.objectForKey(Value("actions")).asArray()) {
        const Value& opt = action.objectForKey(Value("opt"));
        const Value& set = action.objectForKey(Value("set"));
        if (!opt.isString() || set.isNull()) continue;
        const std::string_view name = opt.asString();
        if (name == "apm_memperf_sampling_rate")
            rate = set.longLongValue();
        else if (name == "apm_memperf_collect_interval")
            interval = set.longLongValue();
        else if (name == "apm_memperf_collect_max_period_sec")
            period = set.longLongValue();
    }
    // A missing interval or period stays 0 and prevents the start, as does a missed sampling rate.
    if (!ZUDUtils::isHitSamplingRate(rate) || interval < 1 || period < 1) return;
    ti_.store(interval);
    ei_.store(period);
    start();
}

void ZVMemory::start() {
    std::weak_ptr<ZVMemory> weak = std::static_pointer_cast<ZVMemory>(shared_from_this());
    // Never a waiting hop: the caller may be the one the main thread waits for.
    memTimer_->start(
        static_cast<double>(ti_.load()),
        [weak] {
            if (auto memory = weak.lock()) memory->recordCurrentMemory();
        },
        ZVMainRunLoopTimer::Hop::NoWait);
}

void ZVMemory::end() { memTimer_->stop(); }

bool ZVMemory::sampling() const { return memTimer_->running(); }

void ZVMemory::recordCurrentMemory() {
    if (!memorySwitch.load()) {
        end();
        return;
    }
    // Example: interval 5 and period 60 give totals of 5, 10 and so on; the tick where the total
    // reaches 60 stops the timer but still records its sample.
    const int64_t covered = sumTi_.fetch_add(ti_.load()) + ti_.load();
    if (covered >= ei_.load()) end();
    std::weak_ptr<ZVMemory> weak = std::static_pointer_cast<ZVMemory>(shared_from_this());
    // The sample model is built on the main queue, and the write is then moved to the common
    // serial queue.
    dispatch_async(dispatch_get_main_queue(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->createEfsCore(ZUDMemItemModel().modelToDictionary());
    });
}

void ZVMemory::createEfsCore(const Value& sample) {
    dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(),
                   [sample] { ZVMemoryFile::sendMemory(sample); });
}
