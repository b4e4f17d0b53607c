/*
 * Writes to a file opened inside the sandbox, either truncating it or appending, and tracks
 * offset_ as the byte count from the file's start that the offset property reports. Each
 * successful write, even a zero-byte one, posts has-space-available, and the stream stays open
 * until it is closed. A failed write moves the stream to the error state through setStreamError.
 */
#include "stream/FileOutputStream.h"

#include <platform_foundation/SandboxFile.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

FileOutputStream::~FileOutputStream() {
    if (fd_ >= 0) ::close(fd_);
}

void FileOutputStream::open() {
    if (streamStatus() != NSStreamStatusNotOpen) return;
    // A path holding a NUL names no file (the part before it is another one).
    if (path_.find('\0') != std::string::npos) {
        setStreamError(posixError(EINVAL));
        return;
    }
    // Never through a link below the sandbox root, never a FIFO; a new file is the user's alone.
    int fd = SandboxFile::open(path_.c_str(), O_WRONLY | O_CREAT | (append_ ? O_APPEND : O_TRUNC));
    if (fd < 0) {
        setStreamError(posixError(errno));
        return;
    }
    {
        std::lock_guard lock(stateMutex_);
        fd_ = fd;
        // With O_APPEND the position starts at the current end: appending "+more" to "first"
        // starts offset_ at 5 and leaves it at 10.
        offset_ = append_ ? ::lseek(fd, 0, SEEK_END) : 0;
        setStreamStatusLocked(NSStreamStatusOpen);
    }
    postEvent(NSStreamEventOpenCompleted);
    postEvent(NSStreamEventHasSpaceAvailable);
}

void FileOutputStream::close() {
    {
        std::lock_guard lock(stateMutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    NSStream::close();
}

int64_t FileOutputStream::write(const uint8_t* buffer, std::size_t maxLength) {
    ssize_t n;
    {
        std::lock_guard lock(stateMutex_);
        if (streamStatusLocked() != NSStreamStatusOpen) return -1;
        // A null buffer is allowed only for a zero-length write.
        if (!buffer && maxLength > 0) return -1;
        do {
            n = ::write(fd_, buffer, maxLength);
        } while (n < 0 && errno == EINTR);
        if (n > 0) offset_ += n;
    }
    if (n < 0) {
        setStreamError(posixError(errno));
        return -1;
    }
    postEvent(NSStreamEventHasSpaceAvailable);
    return n;
}

bool FileOutputStream::hasSpaceAvailable() const {
    std::lock_guard lock(stateMutex_);
    return streamStatusLocked() == NSStreamStatusOpen;
}

Value FileOutputStream::propertyForKey(const std::string& key) const {
    if (key != NSStreamFileCurrentOffsetKey) return Value();
    std::lock_guard lock(stateMutex_);
    return Value(offset_);
}

void FileOutputStream::scheduleInRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const NSRunLoopMode& mode) {
    NSStream::scheduleInRunLoop(runLoop, mode);
    // Unlike the input streams, nothing is posted when the stream is not yet open, closed or
    // failed.
    if (streamStatus() == NSStreamStatusOpen) postEvent(NSStreamEventHasSpaceAvailable);
}
