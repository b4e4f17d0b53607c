/*
 * Runs callbacks at monotonic deadlines on one detached thread. `entries_` is ordered by
 * (deadline, id), so equal deadlines run in the order they were scheduled. `deadlines_` maps each
 * id back to its key so `cancel` can find it. The loop sleeps until the earliest deadline and runs
 * each due callback outside the lock.
 */
#include "TimerScheduler.h"

#include "WaitSpan.h"

#include <platform_kernel/ThreadSignalStack.h>

#include <platform_dispatch/DispatchTime.h>

#include <pthread.h>

#include <chrono>
#include <thread>

namespace dispatch_detail {

TimerScheduler& TimerScheduler::shared() {
    // Never destroyed: its thread outlives static destruction.
    static TimerScheduler* scheduler = new TimerScheduler();
    return *scheduler;
}

TimerScheduler::TimerScheduler() {
    std::thread([this] {
        kernel::installThreadSignalStack();
        loop();
    }).detach();
}

TimerScheduler::Id TimerScheduler::schedule(uint64_t deadline, std::function<void()> fn) {
    std::lock_guard lock(m_);
    Id id = nextId_++;
    // The waiting thread needs a wake-up only when the new entry comes before the one it is
    // sleeping towards.
    bool earliest = entries_.empty() || deadline < entries_.begin()->first.first;
    entries_.emplace(std::make_pair(deadline, id), std::move(fn));
    deadlines_.emplace(id, deadline);
    if (earliest) cv_.notify_one();
    return id;
}

void TimerScheduler::cancel(Id id) {
    std::lock_guard lock(m_);
    auto it = deadlines_.find(id);
    // An id that has already run or been cancelled is not found, so the call does nothing.
    if (it == deadlines_.end()) return;
    entries_.erase({it->second, id});
    deadlines_.erase(it);
}

void TimerScheduler::loop() {
    pthread_setname_np(pthread_self(), "dispatch-timers");
    std::unique_lock lock(m_);
    for (;;) {
        if (entries_.empty()) {
            cv_.wait(lock);
            continue;
        }
        uint64_t now = monotonicNow();
        auto first = entries_.begin();
        if (first->first.first > now) {
            // The wait lasts at most an hour per step, and the deadline is re-checked after every
            // wake.
            cv_.wait_for(lock, waitSpan(first->first.first, now));
            continue;
        }
        auto fn = std::move(first->second);
        // The entry is removed before it runs, so a cancel made during the callback finds nothing
        // to cancel.
        deadlines_.erase(first->first.second);
        entries_.erase(first);
        // The lock is released so the callback can call `schedule` or `cancel` without
        // deadlocking.
        lock.unlock();
        fn();
        fn = nullptr;
        lock.lock();
    }
}

}  // namespace dispatch_detail
