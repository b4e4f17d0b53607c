#include "ZUDCommonFacts.h"

#include <mutex>

#include <monitoring_services/ZUDDevice.h>
#include <platform_foundation/NSStringFormat.h>

namespace zud_common_facts {
namespace {

using Clock = std::chrono::steady_clock;

struct Cache {
    std::mutex mutex;
    Facts facts;
    Clock::time_point memoryRead, deviceRead;
    bool memoryValid = false, deviceValid = false;
};

Cache& cache() {
    static Cache* shared = new Cache();  // lives for the process: records are made until exit
    return *shared;
}

}  // namespace

Facts current() {
    Cache& c = cache();
    const Clock::time_point now = Clock::now();
    // Read outside the lock, so a slow read never holds up another thread's record; two
    // threads that both find a fact stale both read it, and either reading is true.
    bool readDevice, readMemory;
    {
        std::lock_guard lock(c.mutex);
        readDevice = !c.deviceValid || now - c.deviceRead >= kDeviceFactsMaxAge;
        readMemory = !c.memoryValid || now - c.memoryRead >= kMemoryFigureMaxAge;
        if (!readDevice && !readMemory) return c.facts;
    }
    std::string model, totalMemory, appMemory;
    if (readDevice) {
        model = ZUDDevice::hardwareModel();
        totalMemory = NSStringWithFormat("%llu", static_cast<unsigned long long>(ZUDDevice::totalMemorySize()));
    }
    if (readMemory) appMemory = NSStringWithFormat("%tu", ZUDDevice::usageMemory());
    std::lock_guard lock(c.mutex);
    if (readDevice) {
        c.facts.model = std::move(model);
        c.facts.totalMemory = std::move(totalMemory);
        c.deviceRead = now;
        c.deviceValid = true;
    }
    if (readMemory) {
        c.facts.appMemory = std::move(appMemory);
        c.memoryRead = now;
        c.memoryValid = true;
    }
    return c.facts;
}

}  // namespace zud_common_facts
