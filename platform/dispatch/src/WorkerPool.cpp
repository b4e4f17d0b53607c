#include "WorkerPool.h"

#include <platform_kernel/ThreadSignalStack.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace dispatch_detail {

namespace {
thread_local bool tlsIsWorker = false;
// Inside a hand-off scope: a job this worker submits waits for it, without a wake-up.
thread_local bool tlsHandingOff = false;
// A job was left to this worker without the wake-up it would have had.
thread_local bool tlsWakeOwed = false;
// Stand-in threads beyond the width are only started while workers block;
// this caps them so a runaway of blocked blocks cannot exhaust the process.
constexpr std::size_t kMaxThreads = 256;
// How long a prestart waits for its workers to be ready.
constexpr auto kPrestartBound = std::chrono::seconds(1);
}  // namespace

WorkerPool& WorkerPool::shared() {
    // Never destroyed: detached workers may still run while the process exits.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

WorkerPool::WorkerPool() {
    width_ = std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

void WorkerPool::submit(std::function<void()> job, Band band) {
    std::unique_lock lock(m_);
    if (stopping()) {
        lock.unlock();
        return;  // the job (and what it holds) goes here, outside the lock
    }
    jobs_[band].push_back(std::move(job));
    ++pending_;
    // A worker already woken takes the job without another wake-up; else the worker idle the
    // shortest time is woken. A worker handing the job off to itself wakes nobody: it takes the
    // job when its current one returns, or pays the wake-up before it does anything else.
    std::shared_ptr<Idler> wake;
    if (tlsIsWorker && tlsHandingOff) {
        if (waking_ == 0 && !idlers_.empty()) tlsWakeOwed = true;
    } else {
        wake = wakeIdlerLocked();
    }
    // More jobs than idle threads to take them: a job must not wait behind
    // a long one while the pool is below its width.
    if (pending_ > availableLocked() && threads_ - blocked_ < width_ && threads_ < kMaxThreads) startThreadLocked();
    lock.unlock();
    // Woken after the unlock, so the worker does not wake only to wait for the lock (the
    // shared Idler outlives a worker that retires meanwhile). A worker re-checks the jobs and
    // the stopping state under the lock before it runs or waits again, so a wake-up that
    // finds nothing (a busy worker took the job, or the pool began stopping) is harmless.
    if (wake) wake->cv.notify_one();
}

std::shared_ptr<WorkerPool::Idler> WorkerPool::wakeIdlerLocked() {
    // One idle worker on its way at a time. It wakes the next when it takes a job and others
    // still wait, so a burst of short jobs (a session's completions) is mostly run by the first
    // worker woken, instead of the submitter paying a wake-up for each and most of those woken
    // finding nothing left; jobs that stay queued get more workers one after another.
    if (pending_ == 0 || waking_ > 0 || idlers_.empty()) return nullptr;
    auto idler = std::move(idlers_.back());
    idlers_.pop_back();
    idler->woken = true;
    ++waking_;
    return idler;
}

void WorkerPool::prestart(std::size_t count) {
    std::unique_lock lock(m_);
    for (count = std::min(count, width_); threads_ < count && !stopping();) {
        const std::size_t before = threads_;
        startThreadLocked();
        if (threads_ == before) break;  // no thread to be had now
    }
    // Until they wait for work: a job submitted before would make a thread of its own.
    (void)becameIdle_.wait_for(lock, kPrestartBound, [&] { return idlers_.size() + running_ >= std::min(count, threads_); });
}

void WorkerPool::startThreadLocked() {
    try {
        std::thread([this] { workerLoop(); }).detach();
    } catch (const std::system_error&) {
        // No thread now (a resource limit): the job stays queued for a running worker or the next
        // start. Counted anyway, a thread that never ran would hold a place in the width for ever,
        // and the failure would reach the submitter of a block that is queued all the same.
        return;
    }
    ++threads_;  // under the lock, before the new worker can look at the count
}

void WorkerPool::workerLoop() {
    kernel::installThreadSignalStack();
    tlsIsWorker = true;
    pthread_setname_np(pthread_self(), "dispatch-worker");
    // A worker shares the processors fairly but never takes one on being woken: the thread
    // that woke it (most often the main thread, handing work off while it answers a key) keeps
    // running until it waits or its slice ends, instead of waiting for the job it just queued.
    // Where the batch policy is refused, the worker keeps the normal one.
    const sched_param batch{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    auto self = std::make_shared<Idler>();
    std::unique_lock lock(m_);
    for (;;) {
        // More running threads than wanted (a blocked worker came back):
        // this one retires. Woken for a job it does not take, it passes the wake-up on, or the
        // job would wait for a busy worker (for ever when that worker waits for the job).
        if (threads_ - blocked_ > width_) {
            if (auto next = wakeIdlerLocked()) next->cv.notify_one();
            break;
        }
        if (pending_ == 0 || stopping()) {
            self->woken = false;
            idlers_.push_back(self);
            becameIdle_.notify_all();
            self->cv.wait(lock, [&] { return self->woken; });
            --waking_;
            continue;
        }
        std::function<void()> job;
        for (auto& band : jobs_) {
            if (!band.empty()) {
                job = std::move(band.front());
                band.pop_front();
                break;
            }
        }
        --pending_;
        ++running_;
        std::shared_ptr<Idler> next = wakeIdlerLocked();
        lock.unlock();
        if (next) next->cv.notify_one();
        job();
        job = nullptr;
        lock.lock();
        // Jobs this worker handed off to itself are still pending: it takes them now.
        tlsWakeOwed = false;
        --running_;
        if (stopping()) runningEnded_.notify_all();
        if (quietLocked() && !stopping()) {
            lock.unlock();
            tellQuiet();
            lock.lock();
        }
    }
    --threads_;
}

std::size_t WorkerPool::activeJobs() {
    std::lock_guard lock(m_);
    return pending_ + running_ - std::min(blocked_, running_);
}

void WorkerPool::stopForExit(std::chrono::milliseconds bound) {
    std::deque<std::function<void()>> dropped[BandCount];
    std::unique_lock lock(m_);
    stopping_.store(true, std::memory_order_relaxed);
    for (int band = 0; band < BandCount; ++band) dropped[band].swap(jobs_[band]);
    pending_ = 0;
    runningEnded_.wait_for(lock, bound, [this] { return running_ == 0; });
}

bool WorkerPool::setHandingOff(bool on) { return std::exchange(tlsHandingOff, on); }

bool WorkerPool::handOffPending() { return tlsWakeOwed; }

void WorkerPool::settleHandOff() {
    if (!tlsWakeOwed) return;
    tlsWakeOwed = false;
    std::unique_lock lock(m_);
    std::shared_ptr<Idler> wake = wakeIdlerLocked();
    lock.unlock();
    if (wake) wake->cv.notify_one();
}

bool WorkerPool::blockedBegin() {
    // A worker about to wait pays the wake-up it owes first: it may wait for that very job.
    settleHandOff();
    std::lock_guard lock(m_);
    ++blocked_;
    if (pending_ > availableLocked() && threads_ - blocked_ < width_ && threads_ < kMaxThreads) startThreadLocked();
    // A block waiting on another thread no longer counts: that may be the last activity.
    return quietLocked();
}

void WorkerPool::blockedEnd() {
    std::lock_guard lock(m_);
    --blocked_;
}

WorkerPool::BlockedScope::BlockedScope() : BlockedScope(UnderLock{}) {
    if (quietOwed_) {
        quietOwed_ = false;
        WorkerPool::shared().tellQuiet();
    }
}

WorkerPool::BlockedScope::BlockedScope(UnderLock) : worker_(tlsIsWorker), blocked_(tlsIsWorker) {
    if (blocked_) quietOwed_ = WorkerPool::shared().blockedBegin();
}

WorkerPool::BlockedScope::~BlockedScope() { wake(); }

void WorkerPool::BlockedScope::wake() {
    if (!blocked_) return;
    blocked_ = false;
    WorkerPool::shared().blockedEnd();
}

void WorkerPool::BlockedScope::blockAgain() {
    if (!worker_ || blocked_) return;
    blocked_ = true;
    if (WorkerPool::shared().blockedBegin()) quietOwed_ = true;
}

bool WorkerPool::BlockedScope::tellQuietOwed(std::unique_lock<std::mutex>& lock) {
    if (!quietOwed_) return false;
    quietOwed_ = false;
    lock.unlock();
    WorkerPool::shared().tellQuiet();
    lock.lock();
    return true;
}

}  // namespace dispatch_detail
