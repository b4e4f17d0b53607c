#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

// Leading decimal number of the text; 0 when it does not begin with one. A number too large
// for a signed 64-bit integer stays at its largest value rather than wrapping round to a small
// one (which could name a real device model or OS version).
inline uint64_t DVLeadingInteger(std::string_view text) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<uint64_t>(c - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}
