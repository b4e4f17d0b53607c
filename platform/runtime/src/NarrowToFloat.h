#pragma once
// A double as a float for the number readings: beyond the float range, the infinity of its sign
// (the plain conversion of such a value is undefined); NaN stays NaN.

#include <limits>

namespace runtime_detail {

inline float narrowToFloat(double d) {
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace runtime_detail
