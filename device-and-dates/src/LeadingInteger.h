#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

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

// The major and minor numbers of a machine identifier ("iPhone12,3" -> 12, 3): the major from its
// first digit up to the comma, the minor after it, each its leading number; both 0 without a
// comma, the major 0 when no digit comes before the comma.
inline std::pair<uint64_t, uint64_t> DVIdentifierNumbers(std::string_view id) {
    const auto comma = id.find(',');
    if (comma == std::string_view::npos) return {0, 0};
    const auto digit = id.find_first_of("0123456789");
    const uint64_t major =
        digit != std::string_view::npos && digit < comma ? DVLeadingInteger(id.substr(digit, comma - digit)) : 0;
    return {major, DVLeadingInteger(id.substr(comma + 1))};
}
