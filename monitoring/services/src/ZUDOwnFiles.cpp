/*
 * Thin file helpers: read a file capped in size without following a link, create a new file
 * exclusively, and write a whole buffer to a descriptor or a path. Failure is reported as nullopt,
 * -1 or false.
 */
#include <monitoring_services/ZUDOwnFiles.h>

#include <platform_foundation/DescriptorWrite.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/SandboxFile.h>

#include <fcntl.h>
#include <unistd.h>

namespace zud_files {

std::optional<std::vector<uint8_t>> readOwnFile(const std::string& path, std::size_t maxBytes) {
    NSDataFile::ReadOptions options;
    options.maximumBytes = maxBytes;
    options.noFollow = true;
    return NSDataFile::dataWithContentsOfFile(path, options);
}

int createOwnFile(const std::string& path) {
    // Fails when anything already exists at the path, a link included, so the file returned is
    // always a new one.
    return SandboxFile::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
}

bool writeAll(int fd, const void* data, std::size_t length) {
    return writeAllToDescriptor(fd, static_cast<const uint8_t*>(data), length);
}

bool writeOwnFile(const char* path, int extraFlags, const void* data, std::size_t length) {
    // Opens without O_EXCL, so an existing file is reused; extraFlags carries the caller's mode,
    // such as truncating or appending.
    const int fd = SandboxFile::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | extraFlags);
    if (fd < 0) return false;
    const bool written = writeAll(fd, data, length);
    // The descriptor is always closed, and the result is true only when both the write and the
    // close succeeded.
    return ::close(fd) == 0 && written;
}

}  // namespace zud_files
