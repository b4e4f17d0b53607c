#pragma once
// The facts of the common information that cost a system read each (the app's memory from
// /proc, the hardware model from uname, the total memory from sysinfo), read at most once per
// bound instead of once per log record. Any thread; the shared cache lives for the process.

#include <chrono>
#include <string>

namespace zud_common_facts {

// A record's memory figure ("appmem", whole MiB) is at most this old: records made in one
// burst (a batch of network records) share one reading, and the footprint seldom moves by a
// MiB within it.
inline constexpr std::chrono::milliseconds kMemoryFigureMaxAge{100};
// The hardware model and the total memory do not change while the process runs; they are
// read again after this bound all the same, so a changed machine shows within it.
inline constexpr std::chrono::seconds kDeviceFactsMaxAge{1};

struct Facts {
    std::string model;        // ZUDDevice::hardwareModel
    std::string totalMemory;  // ZUDDevice::totalMemorySize, "%llu"
    std::string appMemory;    // ZUDDevice::usageMemory, "%tu"
};

Facts current();

}  // namespace zud_common_facts
