#include <platform_kernel/ProcessStartTime.h>

#include <platform_kernel/ProcSelfStat.h>

#include <time.h>
#include <unistd.h>

namespace kernel {

namespace {

bool clockMs(clockid_t clock, int64_t* out) {
    struct timespec ts {};
    if (clock_gettime(clock, &ts) != 0) return false;
    *out = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return true;
}

}  // namespace

int64_t processStartTimeMs(int64_t realtimeMs, int64_t boottimeMs, uint64_t startTicks, long ticksPerSecond) {
    if (ticksPerSecond <= 0) return 0;
    const uint64_t hz = static_cast<uint64_t>(ticksPerSecond);
    // Whole seconds and the rest apart, so no tick count can overflow the product.
    const uint64_t sinceBootMs = startTicks / hz * 1000 + startTicks % hz * 1000 / hz;
    const int64_t bootMs = realtimeMs - boottimeMs;
    if (bootMs <= 0 || sinceBootMs > static_cast<uint64_t>(INT64_MAX - bootMs)) return 0;
    return bootMs + static_cast<int64_t>(sinceBootMs);
}

int64_t processStartTimeMs() {
    ProcSelfStat stat;
    if (!readProcSelfStat(&stat)) return 0;
    int64_t boottime = 0, realtime = 0;
    // Boot time first: the realtime reading after it can only make the boot moment later
    // by the few microseconds between them, never earlier.
    if (!clockMs(CLOCK_BOOTTIME, &boottime) || !clockMs(CLOCK_REALTIME, &realtime)) return 0;
    return processStartTimeMs(realtime, boottime, stat.startTicks, sysconf(_SC_CLK_TCK));
}

}  // namespace kernel
