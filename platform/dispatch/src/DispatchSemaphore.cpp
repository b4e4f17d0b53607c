#include <platform_dispatch/DispatchSemaphore.h>

#include "WaitSpan.h"
#include "WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// One thread waiting for a unit. A signal hands the unit to the oldest waiter itself and wakes
// it alone: the waiter counts as running from that moment (see WorkerPool::BlockedScope), and
// no other thread can take the unit before the woken one gets to run.
struct Waiter {
    explicit Waiter(dispatch_detail::WorkerPool::BlockedScope& scope) : blocked(scope) {}
    std::condition_variable cv;
    dispatch_detail::WorkerPool::BlockedScope& blocked;
    bool granted = false;
};

}  // namespace

struct dispatch_semaphore_s {
    std::mutex m;
    long value = 0;              // units nobody waits for
    std::deque<Waiter*> waiters;  // oldest first; each lives in its waiting call
};

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    if (value < 0) return nullptr;
    auto s = std::make_shared<dispatch_semaphore_s>();
    s->value = value;
    return s;
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout) {
    if (!semaphore) return 1;
    std::unique_lock lock(semaphore->m);
    if (semaphore->value > 0) {
        --semaphore->value;
        return 0;
    }
    if (timeout == DISPATCH_TIME_NOW) return 1;
    dispatch_detail::WorkerPool::BlockedScope blocked{dispatch_detail::WorkerPool::BlockedScope::UnderLock{}};
    Waiter self(blocked);
    semaphore->waiters.push_back(&self);
    // In line already: a unit given while the lock is let go for the quiet hook is granted to it.
    (void)blocked.tellQuietOwed(lock);
    if (timeout == DISPATCH_TIME_FOREVER) {
        self.cv.wait(lock, [&] { return self.granted; });
        return 0;
    }
    const uint64_t deadline = dispatch_detail::resolve(timeout);
    while (!self.granted) {
        const uint64_t now = dispatch_detail::monotonicNow();
        if (now >= deadline) {
            auto& waiters = semaphore->waiters;
            waiters.erase(std::find(waiters.begin(), waiters.end(), &self));
            return 1;
        }
        self.cv.wait_for(lock, dispatch_detail::waitSpan(deadline, now));
    }
    return 0;
}

long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore) {
    if (!semaphore) return 0;
    std::lock_guard lock(semaphore->m);
    if (semaphore->waiters.empty()) {
        ++semaphore->value;
        return 0;
    }
    Waiter* waiter = semaphore->waiters.front();
    semaphore->waiters.pop_front();
    waiter->granted = true;
    waiter->blocked.wake();
    // Under the lock: the waiter (and its condition) cannot be gone before it is told.
    waiter->cv.notify_one();
    return 1;
}
