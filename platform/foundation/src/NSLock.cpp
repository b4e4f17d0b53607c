/*
 * Two locks over a standard mutex, each recording the owning thread so that an unlock from a
 * thread not holding it only prints a message to standard error. The plain lock keeps a single
 * owner. The recursive one also counts how deep the owner has gone, and each lock or successful
 * try is released by one unlock. Timed acquisition turns the wall-clock limit into a steady-clock
 * deadline. Names sit behind their own mutex, so they can be read while the lock itself is held by
 * another thread.
 */
#include <platform_foundation/NSLock.h>

#include <chrono>
#include <cstdio>

namespace {

// Time left until `limit`, measured against the wall clock once, then waited on a steady
// clock so a clock change cannot stretch the wait.
std::chrono::steady_clock::time_point deadline(const NSDate& limit) {
    // For example, a limit 2.5 seconds ahead gives a deadline of the steady clock's now plus 2.5
    // seconds.
    double seconds = limit.timeIntervalSinceNow();
    if (!(seconds > 0)) seconds = 0;  // a past date, or one that is not a number: try once
    // The cap keeps the converted duration within what the steady clock's tick count can hold.
    if (seconds > 1e9) seconds = 1e9;  // distantFuture: effectively forever
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void reportMisuse(const char* cls, const std::string& name) {
    std::fprintf(stderr, "*** -[%s unlock]: lock (%s) unlocked when not locked by this thread\n", cls,
                 name.empty() ? "unnamed" : name.c_str());
}

}  // namespace

void NSLock::lock() {
    mutex_.lock();
    // The owner is recorded only once the mutex is held, so the next unlock from this thread sees
    // its own id.
    owner_ = std::this_thread::get_id();
}

void NSLock::unlock() {
    // A thread that does not hold the lock gets only the message; the mutex is left as it is.
    if (owner_ != std::this_thread::get_id()) {
        reportMisuse("NSLock", name());
        return;
    }
    // The owner is cleared before the mutex is released, so a thread acquiring it next never sees
    // the previous owner's id afterwards.
    owner_ = std::thread::id();
    mutex_.unlock();
}

bool NSLock::tryLock() {
    if (!mutex_.try_lock()) return false;
    owner_ = std::this_thread::get_id();
    return true;
}

bool NSLock::lockBeforeDate(const NSDate& limit) {
    // On timeout the owner stays as it was.
    if (!mutex_.try_lock_until(deadline(limit))) return false;
    owner_ = std::this_thread::get_id();
    return true;
}

std::string NSLock::name() const {
    std::lock_guard g(nameMutex_);
    return name_;
}

void NSLock::setName(std::string name) {
    std::lock_guard g(nameMutex_);
    name_ = std::move(name);
}

// Shared by all three ways of acquiring: it marks this thread as owner and adds one level.
void NSRecursiveLock::acquired() {
    owner_ = std::this_thread::get_id();
    ++depth_;
}

void NSRecursiveLock::lock() {
    mutex_.lock();
    acquired();
}

void NSRecursiveLock::unlock() {
    // A depth of zero catches an unlock after every level has already been released.
    if (owner_ != std::this_thread::get_id() || depth_ == 0) {
        reportMisuse("NSRecursiveLock", name());
        return;
    }
    // The owner is cleared only with the outermost level: two locks then one unlock leave a depth
    // of 1 and the owner in place.
    if (--depth_ == 0) owner_ = std::thread::id();
    mutex_.unlock();
}

bool NSRecursiveLock::tryLock() {
    if (!mutex_.try_lock()) return false;
    acquired();
    return true;
}

bool NSRecursiveLock::lockBeforeDate(const NSDate& limit) {
    if (!mutex_.try_lock_until(deadline(limit))) return false;
    acquired();
    return true;
}

std::string NSRecursiveLock::name() const {
    std::lock_guard g(nameMutex_);
    return name_;
}

void NSRecursiveLock::setName(std::string name) {
    std::lock_guard g(nameMutex_);
    name_ = std::move(name);
}
