#pragma once
// The answer an input stream's read gives without reading: 0 once the stream is at its end
// or closed, -1 while it is not open (or has failed) or when bytes are asked for without a
// buffer; nothing when the read may go ahead. Pure; the stream calls it under its state lock.

#include <platform_net/NSStream.h>

#include <cstddef>
#include <cstdint>
#include <optional>

inline std::optional<int64_t> readRefusal(NSStreamStatus status, const uint8_t* buffer, std::size_t maxLength) {
    switch (status) {
        case NSStreamStatusOpen: break;
        case NSStreamStatusAtEnd:
        case NSStreamStatusClosed: return 0;
        default: return -1;
    }
    if (!buffer && maxLength > 0) return -1;
    return std::nullopt;
}
