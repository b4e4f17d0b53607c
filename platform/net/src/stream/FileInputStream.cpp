/*
 * Reads a file through a descriptor opened inside the sandbox, keeping offset_ as the read
 * position that the offset property reports and sets. An offset set before open is stored and
 * applied by a seek once open succeeds; after that, setting it seeks the open descriptor. Reads
 * retry on EINTR, and the end is known only when a read of at least one byte returns 0.
 */
#include "stream/FileInputStream.h"
#include "stream/ReadRefusal.h"
#include "stream/SchedulingEvent.h"

#include <platform_foundation/SandboxFile.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileInputStream::~FileInputStream() {
    if (fd_ >= 0) ::close(fd_);
}

void FileInputStream::open() {
    if (streamStatus() != NSStreamStatusNotOpen) return;
    // A path holding a NUL names no file (the part before it is another one).
    if (path_.find('\0') != std::string::npos) {
        setStreamError(posixError(EINVAL));
        return;
    }
    // A regular file, never reached through a link below the sandbox root: a FIFO would hold
    // the reading thread, a folder reads as nothing (EISDIR).
    int fd = SandboxFile::open(path_.c_str(), O_RDONLY);
    if (fd < 0) {
        setStreamError(posixError(errno));
        return;
    }
    {
        std::lock_guard lock(stateMutex_);
        fd_ = fd;
        // offset_ can only be nonzero here through setProperty before open, since no read has run
        // yet.
        if (offset_ > 0) ::lseek(fd_, offset_, SEEK_SET);
        setStreamStatusLocked(NSStreamStatusOpen);
    }
    postEvent(NSStreamEventOpenCompleted);
    postEvent(NSStreamEventHasBytesAvailable);
}

void FileInputStream::close() {
    {
        std::lock_guard lock(stateMutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    NSStream::close();
}

int64_t FileInputStream::read(uint8_t* buffer, std::size_t maxLength) {
    ssize_t n;
    {
        std::lock_guard lock(stateMutex_);
        if (auto refused = readRefusal(streamStatusLocked(), buffer, maxLength)) return *refused;
        do {
            n = ::read(fd_, buffer, maxLength);
        } while (n < 0 && errno == EINTR);
        if (n > 0) offset_ += n;
        // Unlike the data stream, the read that returns the last bytes leaves the stream open. One
        // more read returning 0 marks the end, and a zero-length read never does.
        if (n == 0 && maxLength > 0) setStreamStatusLocked(NSStreamStatusAtEnd);
    }
    if (n < 0) {
        setStreamError(posixError(errno));
        return -1;
    }
    postEvent(n == 0 && maxLength > 0 ? NSStreamEventEndEncountered : NSStreamEventHasBytesAvailable);
    return n;
}

bool FileInputStream::hasBytesAvailable() const {
    std::lock_guard lock(stateMutex_);
    return streamStatusLocked() == NSStreamStatusOpen;
}

Value FileInputStream::propertyForKey(const std::string& key) const {
    if (key != NSStreamFileCurrentOffsetKey) return Value();
    std::lock_guard lock(stateMutex_);
    return Value(offset_);
}

bool FileInputStream::setProperty(const Value& property, const std::string& key) {
    if (key != NSStreamFileCurrentOffsetKey || !property.isNumber()) return false;
    int64_t offset = property.asInt();
    if (offset < 0) return false;
    std::lock_guard lock(stateMutex_);
    if (fd_ >= 0 && ::lseek(fd_, offset, SEEK_SET) < 0) return false;
    offset_ = offset;
    // Seeking back from the end reopens the stream for reading: a file read to its end and then
    // set to offset 0 is read again.
    if (streamStatusLocked() == NSStreamStatusAtEnd) setStreamStatusLocked(NSStreamStatusOpen);
    return true;
}

void FileInputStream::scheduleInRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const NSRunLoopMode& mode) {
    NSStream::scheduleInRunLoop(runLoop, mode);
    if (NSStreamEvent event = eventOnScheduling(streamStatus())) postEvent(event);
}
