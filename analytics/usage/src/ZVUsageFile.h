#pragma once
// Whole-file reads of the kit's own small files (NSDataFile): a regular file, opened without
// following a link at its path, of at most `limit` bytes. Anything else (missing, a link, a
// folder, a device, too large, unreadable) reads as nothing. Any thread.

#include <cstddef>
#include <optional>
#include <string>

namespace zvusage {

std::optional<std::string> readOwnFile(const std::string& path, std::size_t limit);

}  // namespace zvusage
