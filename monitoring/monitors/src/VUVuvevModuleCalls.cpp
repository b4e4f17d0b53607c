#include "VUVuvevModuleCalls.h"

#include <platform_runtime/ObjCRuntime.h>
#include <platform_runtime/Value.h>

// The memory sampler and the launch measurement answer these operations by name.
namespace vuvuvev_modules {

void startMemorySampling() { (void)performClassSelector("ZVMemory", "startMemoryMonitor"); }

void switchMemorySampling(bool enable) {
    (void)performClassSelector("ZVMemory", "enableMemoryMonitor:", {Value(enable)});
}

void switchLaunchMeasurement(bool enable) {
    (void)performClassSelector("DADuviva", "setLaunchEnable:", {Value(enable)});
}

}  // namespace vuvuvev_modules
