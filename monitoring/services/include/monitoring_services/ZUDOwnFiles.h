#pragma once
// Reading and creating the kit's own files (the services' and the monitors'): never through
// a symbolic link, and a file read whole must be a regular file within a size bound. Any
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zud_files {

// The whole content; nullopt when the path is a link, not a regular file, larger than
// `maxBytes`, or unreadable.
std::optional<std::vector<uint8_t>> readOwnFile(const std::string& path, std::size_t maxBytes);

// A new empty file (never an existing one or a link), open for writing; -1 on failure.
int createOwnFile(const std::string& path);

}  // namespace zud_files
