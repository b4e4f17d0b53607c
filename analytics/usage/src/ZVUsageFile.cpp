/*
 * Returns a file's bytes as a string, read with a byte cap and without following a link at its
 * path; any failed read gives nullopt.
 */
#include "ZVUsageFile.h"

#include <platform_foundation/NSDataFile.h>

namespace zvusage {

std::optional<std::string> readOwnFile(const std::string& path, std::size_t limit) {
    NSDataFile::ReadOptions options;
    options.maximumBytes = limit;
    options.noFollow = true;
    const auto data = NSDataFile::dataWithContentsOfFile(path, options);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

}  // namespace zvusage
