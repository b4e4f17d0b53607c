#pragma once
// Whether a waiting performance log holds what the log writer writes, before it is sent: a
// JSON log is one or more lines, each a JSON object followed by "\n"; a text log begins with
// its first section's separator line. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ZUDLogFileCheck {
    // Why `content` is not a log of `fileType` ("json" or "text"; any other type is none of
    // the writer's), or nothing when it is one.
    static std::optional<std::string> damage(const std::vector<uint8_t>& content, std::string_view fileType);
};
