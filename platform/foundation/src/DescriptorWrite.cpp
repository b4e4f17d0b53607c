/*
 * Writes a whole buffer to a descriptor, resuming after short writes and interrupted calls; false
 * with errno set on failure.
 */
#include <platform_foundation/DescriptorWrite.h>

#include <cerrno>
#include <unistd.h>

bool writeAllToDescriptor(int fd, const uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of nothing would loop forever; EIO ends it.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}
