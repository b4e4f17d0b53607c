/*
 * Serves an in-memory byte vector as an input stream. open moves it from not-open to open and
 * posts the opened and bytes-available events. Each read copies from position_ under stateMutex_
 * and posts the next event outside the lock, and getBuffer exposes the unread bytes in place.
 */
#include "stream/DataInputStream.h"
#include "stream/ReadRefusal.h"
#include "stream/SchedulingEvent.h"

#include <cstring>

void DataInputStream::open() {
    if (streamStatus() != NSStreamStatusNotOpen) return;
    setStreamStatus(NSStreamStatusOpen);
    postEvent(NSStreamEventOpenCompleted);
    postEvent(NSStreamEventHasBytesAvailable);
}

void DataInputStream::close() { NSStream::close(); }

int64_t DataInputStream::read(uint8_t* buffer, std::size_t maxLength) {
    std::size_t n;
    bool atEnd;
    {
        std::lock_guard lock(stateMutex_);
        if (auto refused = readRefusal(streamStatusLocked(), buffer, maxLength)) return *refused;
        // Example: 12 bytes read 5 and then 4 at a time give 5, 4 and 3. The read returning 3
        // reaches the end, so the following read is refused with 0.
        n = std::min(maxLength, data_.size() - position_);
        if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        // The end is known without a further read: a reader looping on
        // hasBytesAvailable stops after the last bytes.
        atEnd = position_ == data_.size() && (n > 0 || maxLength > 0);
        if (atEnd) setStreamStatusLocked(NSStreamStatusAtEnd);
    }
    postEvent(atEnd ? NSStreamEventEndEncountered : NSStreamEventHasBytesAvailable);
    return static_cast<int64_t>(n);
}

// Points at the unread bytes without consuming them, so a later read still starts at position_.
bool DataInputStream::getBuffer(uint8_t** buffer, std::size_t* length) {
    std::lock_guard lock(stateMutex_);
    if (streamStatusLocked() != NSStreamStatusOpen || !buffer || !length) return false;
    *buffer = const_cast<uint8_t*>(data_.data()) + position_;
    *length = data_.size() - position_;
    return true;
}

bool DataInputStream::hasBytesAvailable() const {
    std::lock_guard lock(stateMutex_);
    return streamStatusLocked() == NSStreamStatusOpen;
}

void DataInputStream::scheduleInRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const NSRunLoopMode& mode) {
    NSStream::scheduleInRunLoop(runLoop, mode);
    if (NSStreamEvent event = eventOnScheduling(streamStatus())) postEvent(event);
}
