#pragma once
// When this process was created, in milliseconds since 1970 on the realtime clock: the boot
// moment (CLOCK_REALTIME - CLOCK_BOOTTIME) plus the start ticks of /proc/self/stat (field
// 22) over the clock tick, so in steps of one tick (10 ms at 100 ticks a second). Any thread.

#include <cstdint>

namespace kernel {

// 0 when the process record or the clocks cannot be read.
[[nodiscard]] int64_t processStartTimeMs();

// The sum itself: 0 when the tick rate is not positive or the result would not be a time
// after 1970.
[[nodiscard]] int64_t processStartTimeMs(int64_t realtimeMs, int64_t boottimeMs, uint64_t startTicks,
                                         long ticksPerSecond);

}  // namespace kernel
