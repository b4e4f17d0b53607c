#pragma once
// The whole-second length by which groups move their periods.

#include <cstdint>
#include <limits>

#include <device_and_dates/DUTimePeriod.h>

namespace du_detail {

// Cut toward zero; a length beyond the 64-bit range (a period out to a far-off date) stays at
// the largest count instead of converting with undefined behaviour.
inline int64_t wholeSeconds(const DUTimePeriod& period) {
    double seconds = period.durationInSeconds();  // never negative, 0 for unset or reversed dates
    if (!(seconds < 9223372036854775808.0)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(seconds);
}

}  // namespace du_detail
