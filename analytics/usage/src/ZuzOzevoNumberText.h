#pragma once
// The text of a time in milliseconds as the store keeps it: a whole number without a
// fraction, any other number with the digits a double holds.

#include <cmath>
#include <cstdio>
#include <string>

inline std::string numberText(double value) {
    char buf[40];
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e15)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    else
        std::snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}
