#pragma once
// Reading and creating the kit's own files (the services' and the monitors'), as the
// sandbox's files (SandboxFile.h): never through a symbolic link, never waiting on a FIFO, and
// a file read whole must be a regular file within a size bound. Any thread.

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

// Writes all the bytes to an open descriptor, again after interruptions and short writes;
// false when the descriptor refuses. Async-signal-safe.
bool writeAll(int fd, const void* data, std::size_t length);
// Opens the file for writing (created with mode 0600 when missing, never through a link) with
// `extraFlags` (O_TRUNC, O_APPEND), writes all the bytes and closes it; false on any failure.
// Async-signal-safe: the crash path writes its small files with it.
bool writeOwnFile(const char* path, int extraFlags, const void* data, std::size_t length);

}  // namespace zud_files
