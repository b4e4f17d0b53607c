#pragma once
// A span of seconds as a nanosecond count for dispatch_time and timer sources, saturating: a
// span beyond what 64 bits of nanoseconds count would otherwise convert to a deadline in the
// past, due at once. A span that is not a number, or not positive, is 0.
//
// Any thread; a pure function.

#include <cstdint>
#include <limits>

inline int64_t DispatchNanoseconds(double seconds) {
    const double ns = seconds * 1e9;
    if (!(ns > 0)) return 0;
    if (ns >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(ns);
}
