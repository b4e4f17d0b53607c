#pragma once
// The process-wide pool of worker threads behind the global and concurrent
// queues (and the drains of serial queues).

#include "WaitSpan.h"

#include <platform_dispatch/DispatchTime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dispatch_detail {

class WorkerPool {
public:
    // Priority bands, highest first.
    enum Band { High = 0, Default = 1, Low = 2, Background = 3, BandCount = 4 };

    static WorkerPool& shared();

    // Starts workers now until `count` of them (at most the width) run, and waits (at most a
    // second) until they wait for work, so that later submits wake one instead of making a
    // thread.
    void prestart(std::size_t count);

    void submit(std::function<void()> job, Band band);
    // The number of threads the pool keeps running when nothing blocks.
    std::size_t width() const { return width_; }
    // Jobs waiting or running, not counting workers blocked in a BlockedScope.
    std::size_t activeJobs();
    // Called (outside the pool's lock and any wait's) whenever activeJobs() falls to 0; see
    // dispatch_set_quiet_hook.
    void setQuietHook(void (*hook)()) { quietHook_.store(hook); }

    // Before the process exits: drops the waiting jobs, refuses new ones, and waits up to
    // `bound` for the running ones to end. Irreversible.
    void stopForExit(std::chrono::milliseconds bound);
    // Whether stopForExit was called; a job running a series of blocks stops between two.
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    // Hand-off (see DispatchHandOff.h). Sets whether jobs submitted on this thread, when it is
    // a worker, skip the wake-up and are left to it; answers the previous setting.
    static bool setHandingOff(bool on);
    // Wakes a worker for the jobs this thread left to itself, if it owes one.
    void settleHandOff();
    // Whether this thread owes that wake-up (jobs it left to itself wait for it alone).
    static bool handOffPending();

    // Marks the current worker (if it is one) as blocked while in scope, so
    // the pool may start a stand-in thread: a block waiting on a semaphore
    // or a sync must not starve the work that would release it.
    //
    // The thread that ends the wait calls wake() before it goes on: from then on the worker
    // counts as running again, though it has still to be scheduled and leave its wait. Else a
    // look for quiet between the wake-up and the worker's return (a busy machine may hold a
    // woken worker back for many milliseconds) would find no block running while this one has
    // still to finish.
    //
    // Where another thread wakes it, the scope is made, woken, blocked again and ended under the
    // lock that guards the wait (BlockedWaiters and the semaphores do so); a scope nobody wakes
    // ends its wait's count as it ends.
    //
    // The quiet hook is never called under that lock (a hook may look at the very queue or group
    // waited for): a scope made or blocked again under it only notes that the pool fell quiet,
    // and the waiter tells the hook by tellQuietOwed() with its lock let go, before it sleeps.
    class BlockedScope {
    public:
        // Made outside every lock: tells the quiet hook at once, where it is due.
        BlockedScope();
        // Made under the wait's lock: the hook is owed (see tellQuietOwed).
        struct UnderLock {};
        explicit BlockedScope(UnderLock);
        ~BlockedScope();
        BlockedScope(const BlockedScope&) = delete;
        BlockedScope& operator=(const BlockedScope&) = delete;

        // The waker's side: the worker counts as running again. Only the first call counts.
        void wake();
        // The waiter's side, under the wait's lock, woken but waiting again (what it waited for
        // was taken first): it counts as blocked again, and owes the hook where that made the
        // pool quiet.
        void blockAgain();
        // The waiter's side: tells the hook it owes, with `lock` (the wait's) let go meanwhile,
        // and answers whether it did so, in which case what the wait looks for may have changed.
        bool tellQuietOwed(std::unique_lock<std::mutex>& lock);

    private:
        bool worker_;             // the scope's thread is a worker
        bool blocked_;            // counted among the blocked workers now
        bool quietOwed_ = false;  // the pool fell quiet as it blocked; the hook is not told yet
    };

private:
    // An idle worker, waiting on a condition of its own so that a job wakes the worker that
    // went idle last (its caches and its allocator's pages are the warmest), not the one
    // idle longest.
    struct Idler {
        std::condition_variable cv;
        bool woken = false;
    };

    WorkerPool();
    void startThreadLocked();
    // Marks the worker idle the shortest time as woken, when jobs are pending and no worker is
    // on its way to them; the caller notifies it once the lock is released (or at once, when it
    // stays held).
    std::shared_ptr<Idler> wakeIdlerLocked();
    void workerLoop();
    // The number of workers able to take a job without a new thread.
    std::size_t availableLocked() const { return idlers_.size() + waking_; }
    bool quietLocked() const { return pending_ == 0 && running_ <= blocked_; }
    void tellQuiet() const {
        if (auto hook = quietHook_.load()) hook();
    }
    // Counts the current worker as blocked; answers whether that left the pool quiet (the caller
    // tells the hook, outside every lock).
    [[nodiscard]] bool blockedBegin();
    void blockedEnd();

    std::mutex m_;
    std::condition_variable runningEnded_;
    std::condition_variable becameIdle_;  // a worker went idle (for prestart)
    std::atomic<bool> stopping_{false};
    std::atomic<void (*)()> quietHook_{nullptr};
    std::deque<std::function<void()>> jobs_[BandCount];
    std::size_t pending_ = 0;
    std::size_t width_;
    std::size_t threads_ = 0;
    std::vector<std::shared_ptr<Idler>> idlers_;  // the last one went idle last
    std::size_t waking_ = 0;                      // idle workers woken that have not yet looked for a job
    std::size_t blocked_ = 0;
    std::size_t running_ = 0;
};

// The threads waiting for one condition (a group's end, a sync block's end, an operation
// queue's idleness), kept under the lock that guards the condition. The thread that makes the
// condition true calls wakeAll() before it notifies, so that the woken workers count as
// running from then on; a waiter that finds the condition false again counts as blocked
// again.
class BlockedWaiters {
public:
    // Under the condition's lock.
    void wakeAll() {
        for (WorkerPool::BlockedScope* scope : scopes_) scope->wake();
    }
    // Waits on `cv` (with `lock` held on the condition's lock) until `done()`; with a
    // deadline (monotonic nanoseconds), false when it passed first.
    template <class Done>
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Done done) {
        (void)waitUntil(lock, cv, std::nullopt, done);
    }
    template <class Done>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   std::optional<uint64_t> deadline, Done done) {
        if (done()) return true;
        WorkerPool::BlockedScope blocked{WorkerPool::BlockedScope::UnderLock{}};
        scopes_.push_back(&blocked);
        struct Leave {
            std::vector<WorkerPool::BlockedScope*>& scopes;
            WorkerPool::BlockedScope* scope;
            ~Leave() { scopes.erase(std::find(scopes.begin(), scopes.end(), scope)); }
        } leave{scopes_, &blocked};
        while (!done()) {
            blocked.blockAgain();
            // Registered, so a wake-up while the lock is let go for the hook is not lost.
            if (blocked.tellQuietOwed(lock)) continue;
            if (!deadline) {
                cv.wait(lock);
                continue;
            }
            const uint64_t now = monotonicNow();
            if (now >= *deadline) return false;
            cv.wait_for(lock, waitSpan(*deadline, now));
        }
        return true;
    }

private:
    std::vector<WorkerPool::BlockedScope*> scopes_;
};

}  // namespace dispatch_detail
