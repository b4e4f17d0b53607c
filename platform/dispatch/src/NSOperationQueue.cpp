#include <platform_dispatch/NSOperationQueue.h>

#include "WaitSpan.h"
#include "WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {
thread_local std::weak_ptr<NSOperationQueue> tlsCurrentQueue;

// Moves the pending operations that may start now (ready, within the bound on running ones) to
// `running` and `out`, in the order they were added. Under the queue's lock.
void takeStartable(std::deque<std::shared_ptr<NSOperation>>& pending, std::vector<std::shared_ptr<NSOperation>>& running,
                   long maxConcurrent, std::vector<std::shared_ptr<NSOperation>>& out) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (maxConcurrent >= 0 && static_cast<long>(running.size()) >= maxConcurrent) break;
        if (!(*it)->isReady()) {
            ++it;
            continue;
        }
        running.push_back(*it);
        out.push_back(*it);
        it = pending.erase(it);
    }
}
}  // namespace

NSOperationQueue::NSOperationQueue() : idleWaiters_(std::make_unique<dispatch_detail::BlockedWaiters>()) {
    char label[64];
    std::snprintf(label, sizeof label, "NSOperationQueue %p", static_cast<void*>(this));
    own_ = dispatch_queue_create(label, DISPATCH_QUEUE_CONCURRENT);
}

NSOperationQueue::~NSOperationQueue() = default;

std::shared_ptr<NSOperationQueue> NSOperationQueue::create() { return std::make_shared<NSOperationQueue>(); }

std::shared_ptr<NSOperationQueue> NSOperationQueue::mainQueue() {
    // Never destroyed: operations may be added while the process exits.
    static auto* queue = [] {
        auto q = std::make_shared<NSOperationQueue>();
        q->isMainQueue_ = true;
        q->maxConcurrent_ = 1;
        q->name_ = "NSOperationQueue Main Queue";
        q->own_ = dispatch_get_main_queue();
        return new std::shared_ptr<NSOperationQueue>(std::move(q));
    }();
    return *queue;
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::currentQueue() { return tlsCurrentQueue.lock(); }

void NSOperationQueue::addOperation(const std::shared_ptr<NSOperation>& operation) {
    if (!operation) return;
    {
        std::lock_guard opLock(operation->m_);
        if (operation->enqueued_ || operation->isExecuting() || operation->isFinished()) return;
        operation->enqueued_ = true;
        operation->queue_ = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
    }
    {
        std::lock_guard lock(m_);
        pending_.push_back(operation);
    }
    schedule();
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(NSBlockOperation::blockOperationWithBlock(std::move(block)));
}

void NSOperationQueue::schedule() {
    std::vector<std::shared_ptr<NSOperation>> toStart;
    dispatch_queue_t target;
    {
        std::lock_guard lock(m_);
        if (suspended_) return;
        target = underlying_ ? underlying_ : own_;
        takeStartable(pending_, running_, maxConcurrent_, toStart);
    }
    auto self = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
    for (auto& op : toStart) dispatch_async(target, [self, op] { self->run(op); });
}

void NSOperationQueue::run(const std::shared_ptr<NSOperation>& first) {
    auto self = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
    std::shared_ptr<NSOperation> operation = first;
    for (int ran = 1;; ++ran) {
        // Blocks the last operation handed off get their worker before this one runs.
        if (ran > 1) dispatch_detail::WorkerPool::shared().settleHandOff();
        auto previous = tlsCurrentQueue;
        tlsCurrentQueue = self;
        operation->start();
        tlsCurrentQueue = previous;
        std::vector<std::shared_ptr<NSOperation>> toStart;
        dispatch_queue_t target;
        {
            std::lock_guard lock(m_);
            running_.erase(std::find(running_.begin(), running_.end(), operation));
            if (pending_.empty() && running_.empty()) {
                idleWaiters_->wakeAll();
                idle_.notify_all();
            }
            if (suspended_) return;
            target = underlying_ ? underlying_ : own_;
            takeStartable(pending_, running_, maxConcurrent_, toStart);
        }
        // An operation that may start now goes on in this block of the queue's own dispatch queue,
        // on this thread, instead of waking another worker while this one is about to go idle (a
        // serial queue's operations follow one another this way). Only on the private queue: on
        // the main queue or a queue set by the caller it would overtake blocks queued there
        // before it. Bounded, as a serial dispatch queue's drain is, so a long chain hands its
        // thread back to the pool now and then. Not after an operation that handed blocks off (a
        // completion it queued): they run next on this thread, and the next operation is queued
        // behind them with the wake-up they would have had.
        constexpr int kMostRunInOneBlock = 16;
        std::shared_ptr<NSOperation> next;
        if (!toStart.empty() && !isMainQueue_ && target == own_ && ran < kMostRunInOneBlock &&
            !dispatch_detail::WorkerPool::handOffPending() && !dispatch_detail::WorkerPool::shared().stopping()) {
            next = std::move(toStart.front());
            toStart.erase(toStart.begin());
        }
        for (auto& op : toStart) dispatch_async(target, [self, op] { self->run(op); });
        if (!next) return;
        operation = std::move(next);
    }
}

std::vector<std::shared_ptr<NSOperation>> NSOperationQueue::operations() const {
    std::lock_guard lock(m_);
    std::vector<std::shared_ptr<NSOperation>> all(running_.begin(), running_.end());
    all.insert(all.end(), pending_.begin(), pending_.end());
    return all;
}

std::size_t NSOperationQueue::operationCount() const {
    std::lock_guard lock(m_);
    return running_.size() + pending_.size();
}

long NSOperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(m_);
    return maxConcurrent_;
}

void NSOperationQueue::setMaxConcurrentOperationCount(long count) {
    {
        std::lock_guard lock(m_);
        if (isMainQueue_) return;
        maxConcurrent_ = count < 0 ? NSOperationQueueDefaultMaxConcurrentOperationCount : count;
    }
    schedule();
}

bool NSOperationQueue::isSuspended() const {
    std::lock_guard lock(m_);
    return suspended_;
}

void NSOperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(m_);
        suspended_ = suspended;
    }
    if (!suspended) schedule();
}

std::string NSOperationQueue::name() const {
    std::lock_guard lock(m_);
    return name_;
}

void NSOperationQueue::setName(const std::string& name) {
    std::lock_guard lock(m_);
    name_ = name;
}

void NSOperationQueue::cancelAllOperations() {
    for (auto& op : operations()) op->cancel();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(m_);
    idleWaiters_->wait(lock, idle_, [&] { return pending_.empty() && running_.empty(); });
}

bool NSOperationQueue::waitUntilAllOperationsAreFinished(dispatch_time_t deadline) {
    const auto empty = [&] { return pending_.empty() && running_.empty(); };
    {
        std::lock_guard lock(m_);
        if (empty() || deadline == DISPATCH_TIME_NOW) return empty();
    }
    if (deadline == DISPATCH_TIME_FOREVER) {
        waitUntilAllOperationsAreFinished();
        return true;
    }
    std::unique_lock lock(m_);
    return idleWaiters_->waitUntil(lock, idle_, dispatch_detail::resolve(deadline), empty);
}

dispatch_queue_t NSOperationQueue::underlyingQueue() const {
    std::lock_guard lock(m_);
    if (isMainQueue_) return own_;
    return underlying_;
}

void NSOperationQueue::setUnderlyingQueue(const dispatch_queue_t& queue) {
    std::lock_guard lock(m_);
    if (isMainQueue_ || !pending_.empty() || !running_.empty()) return;
    underlying_ = queue;
}
