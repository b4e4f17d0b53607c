#pragma once
// How long one condition-variable wait may last on the way to a monotonic
// deadline. Waits re-check their deadline after every wake, so a far deadline
// is reached in steps.

#include <chrono>
#include <cstdint>

namespace dispatch_detail {

// The standard wait adds its span to the clock's current reading: a span
// near the clock's range overflowed there and came back at once, which turned
// a wait for a far deadline (hundreds of years away) into a busy loop.
inline constexpr uint64_t kLongestWaitNs = 3600ull * 1000000000ull;

// The span to wait from `now` towards `deadline` (which lies after `now`).
inline std::chrono::nanoseconds waitSpan(uint64_t deadline, uint64_t now) {
    uint64_t left = deadline - now;
    return std::chrono::nanoseconds(static_cast<int64_t>(left < kLongestWaitNs ? left : kLongestWaitNs));
}

}  // namespace dispatch_detail
