#pragma once
// Deadlines of the kit's delayed work, bounded so that a configured period of any size stays
// a valid dispatch time.

#include <algorithm>
#include <cstdint>

#include <platform_dispatch/DispatchTime.h>

namespace zud_delay {

// A year: far beyond any period the kit schedules, far below what 64-bit nanoseconds hold.
inline constexpr double kMaxDelaySeconds = 365.0 * 24 * 3600;

inline dispatch_time_t after(double seconds) {
    const double bounded = std::clamp(seconds, 0.0, kMaxDelaySeconds);
    return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(bounded * static_cast<double>(NSEC_PER_SEC)));
}

}  // namespace zud_delay
