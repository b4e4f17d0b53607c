/*
 * Implements dispatch queues of four kinds over one worker pool. Main-queue blocks wait in a list
 * until the main run loop drains them, global-queue blocks go straight to the pool, a serial queue
 * runs one drain job that takes its blocks in FIFO order, and a concurrent queue starts blocks
 * side by side up to each barrier. runBlock wraps every block so that the thread's queue label and
 * its stack of running queues are set; currentQueue, the specifics lookups and the self-wait check
 * all read that stack. A sync runs inline when the queue is idle and otherwise submits the block
 * and waits for it.
 */
#include "QueueImpl.h"

#include "MainThread.h"
#include "RunLoopWake.h"
#include "ManualClockImpl.h"
#include "TimerScheduler.h"

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/ThreadQueueLabels.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>

using dispatch_detail::QueueStack;
using dispatch_detail::WorkerPool;

// DISPATCH_QUEUE_CONCURRENT is the address of this empty object. dispatch_queue_create compares
// pointers, so any other attribute, null included, gives a serial queue.
struct dispatch_queue_attr_s {};
static const dispatch_queue_attr_s concurrentAttr{};
const dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT = &concurrentAttr;

// Each specific still set when the queue is destroyed has its destructor called with its context.
dispatch_queue_s::~dispatch_queue_s() {
    for (auto& [key, s] : specifics)
        if (s.destructor) s.destructor(s.context);
}

namespace dispatch_detail {

// Each thread keeps a stack of the queues whose blocks it is running, innermost last.
QueueStack& currentQueueStack() {
    static thread_local QueueStack stack;
    return stack;
}

namespace {

dispatch_queue_t makeQueue(dispatch_queue_s::Kind kind, std::string label, WorkerPool::Band band) {
    auto q = std::make_shared<dispatch_queue_s>(kind, std::move(label), band);
    q->self = q;
    return q;
}

dispatch_queue_t& mainQueueRef() {
    // Never destroyed: blocks may still be submitted while the process exits.
    static auto* q = new dispatch_queue_t(
        makeQueue(dispatch_queue_s::Kind::Main, "com.apple.main-thread", WorkerPool::High));
    return *q;
}

// Runs one block as a block of `q`. `inherited` are the queues of a caller
// that waits for this block (dispatch_sync).
void runBlock(dispatch_queue_s* q, const dispatch_block_t& block, const QueueStack* inherited) {
    // A block handed off before this one on this thread gets its worker now, not after this one.
    WorkerPool::shared().settleHandOff();
    // Puts the previous label back on exit, even when the block throws, so a nested run such as a
    // sync leaves its caller's label in place.
    struct Label {
        const char* previous;
        ~Label() { exchangeCurrentQueueLabel(previous); }
    } label{exchangeCurrentQueueLabel(q->label.c_str())};
    QueueStack& stack = currentQueueStack();
    // For a sync, the thread takes on the waiting caller's queue stack plus q. threadRuns then
    // sees every queue the caller holds, so a nested sync onto any of them aborts instead of
    // hanging. The thread's own stack is swapped back afterwards.
    if (inherited) {
        QueueStack saved;
        saved.swap(stack);
        stack = *inherited;
        stack.push_back(q);
        struct Restore {
            QueueStack& stack;
            QueueStack& saved;
            ~Restore() { stack.swap(saved); }
        } restore{stack, saved};
        block();
        return;
    }
    // Otherwise q is pushed before the block and popped after it, exception or not.
    stack.push_back(q);
    struct Pop {
        QueueStack& stack;
        ~Pop() { stack.pop_back(); }
    } pop{stack};
    block();
}

// A serial queue's drain: runs what is queued in FIFO order, handing the
// thread back to the pool now and then so one busy queue cannot hog it.
void drainSerial(const dispatch_queue_t& q) {
    // With work always queued, a drain runs up to 16 batches, then resubmits itself to the pool
    // and returns, so other jobs in the band get the thread in between.
    for (int round = 0; round < 16; ++round) {
        std::deque<dispatch_queue_s::Item> batch;
        {
            std::lock_guard lock(q->m);
            // The flag is cleared under the same lock that submit reads it under, so a block
            // pushed after this point sees false and schedules a new drain.
            if (q->items.empty()) {
                q->drainScheduled = false;
                return;
            }
            // The whole list is taken as one batch; blocks submitted while it runs wait for the
            // next round.
            batch.swap(q->items);
        }
        for (auto& item : batch) {
            // When the pool is stopping, the drain returns at once and the rest of the batch is
            // not run.
            if (WorkerPool::shared().stopping()) return;
            runBlock(q.get(), item.block, nullptr);
            // Each block is released right after it runs, so its captures are not held until the
            // batch ends.
            item.block = nullptr;
        }
    }
    WorkerPool::shared().submit([q] { drainSerial(q); }, q->band);
}

void pumpConcurrentLocked(const dispatch_queue_t& q);

// Runs after each concurrent block. Freeing its slot may let a waiting barrier or the next blocks
// start.
void finishConcurrent(const dispatch_queue_t& q, bool barrier) {
    std::lock_guard lock(q->m);
    if (barrier)
        q->barrierRunning = false;
    else
        --q->running;
    pumpConcurrentLocked(q);
}

// Starts what may start: plain blocks while no barrier runs, a barrier once
// everything before it finished.
void pumpConcurrentLocked(const dispatch_queue_t& q) {
    // For example, with items [a, b, B, c] where B is a barrier, a and b start and the loop stops
    // at B while running is 2. Once both finish, B starts alone, and c starts only when B's finish
    // clears barrierRunning.
    while (!q->items.empty() && !q->barrierRunning) {
        auto& front = q->items.front();
        if (front.barrier) {
            if (q->running > 0) return;
            q->barrierRunning = true;
        } else {
            ++q->running;
        }
        auto item = std::move(front);
        q->items.pop_front();
        WorkerPool::shared().submit(
            [q, item = std::move(item)] {
                runBlock(q.get(), item.block, nullptr);
                finishConcurrent(q, item.barrier);
            },
            q->band);
    }
}

void submit(const dispatch_queue_t& q, dispatch_block_t block, bool barrier) {
    // A null queue or block is dropped without effect.
    if (!q || !block) return;
    switch (q->kind) {
        case dispatch_queue_s::Kind::Main: {
            {
                std::lock_guard lock(q->m);
                q->items.push_back({std::move(block), false});
            }
            // The main run loop is woken after the lock is released; the block runs when
            // drainMainQueue is next called.
            wakeMainRunLoop();
            return;
        }
        case dispatch_queue_s::Kind::Global: {
            // keep holds the queue alive until the block has run, because runBlock gets only its
            // raw pointer.
            dispatch_queue_t keep = q;
            WorkerPool::shared().submit([keep, block = std::move(block)] { runBlock(keep.get(), block, nullptr); },
                                        q->band);
            return;
        }
        case dispatch_queue_s::Kind::Serial: {
            bool start;
            {
                std::lock_guard lock(q->m);
                q->items.push_back({std::move(block), false});
                // Only the submit that finds no drain scheduled starts one, so each serial queue
                // has at most one drain at a time.
                start = !q->drainScheduled;
                q->drainScheduled = true;
            }
            if (start) {
                dispatch_queue_t keep = q;
                WorkerPool::shared().submit([keep] { drainSerial(keep); }, q->band);
            }
            return;
        }
        case dispatch_queue_s::Kind::Concurrent: {
            // Concurrent blocks are queued and started under one lock, so they start in the order
            // they were submitted.
            std::lock_guard lock(q->m);
            q->items.push_back({std::move(block), barrier});
            pumpConcurrentLocked(q);
            return;
        }
    }
}

bool threadRuns(dispatch_queue_s* q) {
    auto& stack = currentQueueStack();
    if (std::find(stack.begin(), stack.end(), q) != stack.end()) return true;
    // This is also true on the main thread with an empty stack, so a sync onto the main queue from
    // main-thread code outside any block aborts rather than waits.
    return stack.empty() && q == mainQueueRef().get() && isMainThread();
}

[[noreturn]] void fatalSelfWait(const dispatch_queue_s* q) {
    std::fprintf(stderr,
                 "dispatch: dispatch_sync onto queue \"%s\", which the calling thread is already running: "
                 "this would wait for itself forever\n",
                 q->label.c_str());
    std::abort();
}

void syncOnto(const dispatch_queue_t& q, dispatch_block_t block, bool barrier) {
    if (!q || !block) return;
    // Only a wait that needs the queue to itself can wait on its own caller: queues for which
    // isSerial holds, and barriers on concurrent queues. A plain sync onto a concurrent queue the
    // thread already runs goes ahead.
    bool exclusive = q->isSerial() || (barrier && q->kind == dispatch_queue_s::Kind::Concurrent);
    if (exclusive && threadRuns(q.get())) fatalSelfWait(q.get());

    struct Waiter {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        BlockedWaiters waiters;
    };
    auto waiter = std::make_shared<Waiter>();
    QueueStack callerStack = currentQueueStack();
    // Main-thread code outside any block is recorded as running the main queue, so the inherited
    // stack lets a nested sync back onto the main queue be caught.
    if (callerStack.empty() && isMainThread()) callerStack.push_back(mainQueueRef().get());
    dispatch_queue_s* raw = q.get();
    // A plain block on a concurrent queue with nothing queued and no barrier running runs on
    // the calling thread, as one more running block: the caller waits for it either way, and
    // this spares two thread switches.
    if (q->kind == dispatch_queue_s::Kind::Concurrent && !barrier) {
        bool inlined = false;
        {
            std::lock_guard lock(q->m);
            // The block runs inline only if no barrier is queued or running; otherwise it takes
            // the normal path behind them.
            if (q->items.empty() && !q->barrierRunning) {
                ++q->running;
                inlined = true;
            }
        }
        if (inlined) {
            struct Finish {
                const dispatch_queue_t& q;
                ~Finish() { finishConcurrent(q, false); }
            } finish{q};
            runBlock(raw, block, &callerStack);
            return;
        }
    }
    // The same for a serial queue (not the main queue) that runs and holds nothing: the caller
    // takes the queue for the block's length. Blocks submitted meanwhile wait, and a drain
    // starts for them when it ends.
    if (q->kind == dispatch_queue_s::Kind::Serial) {
        bool inlined = false;
        {
            std::lock_guard lock(q->m);
            // The caller sets drainScheduled itself, so blocks submitted meanwhile queue up behind
            // it instead of starting a drain of their own.
            if (q->items.empty() && !q->drainScheduled) {
                q->drainScheduled = true;
                inlined = true;
            }
        }
        if (inlined) {
            struct Release {
                const dispatch_queue_t& q;
                // On exit, even by an exception, the flag is cleared only if nothing arrived.
                // Otherwise it stays set and a single drain is started for the waiting blocks.
                ~Release() {
                    bool drain;
                    {
                        std::lock_guard lock(q->m);
                        drain = !q->items.empty();
                        q->drainScheduled = drain;
                    }
                    if (drain) {
                        dispatch_queue_t keep = q;
                        WorkerPool::shared().submit([keep] { drainSerial(keep); }, q->band);
                    }
                }
            } release{q};
            runBlock(raw, block, &callerStack);
            return;
        }
    }
    // An exception from the block is caught on the worker and rethrown on the calling thread once
    // the wait ends.
    std::exception_ptr failure;
    submit(
        q,
        [&, waiter, raw] {
            try {
                runBlock(raw, block, &callerStack);
            } catch (...) {
                failure = std::current_exception();
            }
            // done is set under waiter->m, so the caller cannot check it, miss the change and then
            // sleep through the notification.
            std::lock_guard lock(waiter->m);
            waiter->done = true;
            waiter->waiters.wakeAll();
            waiter->cv.notify_all();
        },
        barrier);
    std::unique_lock lock(waiter->m);
    waiter->waiters.wait(lock, waiter->cv, [&] { return waiter->done; });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Returns the innermost queue this thread is running. On the main thread outside any block that is
// the main queue; on other threads it is null.
dispatch_queue_s* currentQueue() {
    auto& stack = currentQueueStack();
    if (!stack.empty()) return stack.back();
    return isMainThread() ? mainQueueRef().get() : nullptr;
}

// Runs one snapshot of the main queue: blocks queued by those blocks wait for the next call, so
// one drain cannot go on forever. Returns false when the queue was empty.
bool drainMainQueue() {
    auto& q = mainQueueRef();
    std::deque<dispatch_queue_s::Item> batch;
    {
        std::lock_guard lock(q->m);
        batch.swap(q->items);
    }
    if (batch.empty()) return false;
    for (auto& item : batch) {
        runBlock(q.get(), item.block, nullptr);
        item.block = nullptr;
    }
    return true;
}

bool mainQueueHasWork() {
    auto& q = mainQueueRef();
    std::lock_guard lock(q->m);
    return !q->items.empty();
}

}  // namespace dispatch_detail

using namespace dispatch_detail;

dispatch_queue_t dispatch_get_main_queue() { return mainQueueRef(); }

bool dispatch_main_queue_has_work() { return mainQueueHasWork(); }

std::size_t dispatch_active_block_count() { return WorkerPool::shared().activeJobs(); }

void dispatch_set_quiet_hook(void (*hook)()) { WorkerPool::shared().setQuietHook(hook); }

// The four global queues are made once and never destroyed. Any priority not listed, the default
// one included, maps to the Default band, and the flags argument is ignored.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long) {
    static auto* high = new dispatch_queue_t(
        makeQueue(dispatch_queue_s::Kind::Global, "com.apple.root.user-initiated-qos", WorkerPool::High));
    static auto* normal = new dispatch_queue_t(
        makeQueue(dispatch_queue_s::Kind::Global, "com.apple.root.default-qos", WorkerPool::Default));
    static auto* low =
        new dispatch_queue_t(makeQueue(dispatch_queue_s::Kind::Global, "com.apple.root.utility-qos", WorkerPool::Low));
    static auto* background = new dispatch_queue_t(
        makeQueue(dispatch_queue_s::Kind::Global, "com.apple.root.background-qos", WorkerPool::Background));
    switch (priority) {
        case DISPATCH_QUEUE_PRIORITY_HIGH: return *high;
        case DISPATCH_QUEUE_PRIORITY_LOW: return *low;
        case DISPATCH_QUEUE_PRIORITY_BACKGROUND: return *background;
        default: return *normal;
    }
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    auto kind = attr == DISPATCH_QUEUE_CONCURRENT ? dispatch_queue_s::Kind::Concurrent : dispatch_queue_s::Kind::Serial;
    // Every created queue uses the Default band; a null label becomes an empty one.
    return makeQueue(kind, label ? label : "", WorkerPool::Default);
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) {
    if (queue) return queue->label.c_str();
    // With a null queue the label of the current queue is returned, and an empty string when the
    // thread runs none.
    dispatch_queue_s* current = currentQueue();
    return current ? current->label.c_str() : "";
}

void dispatch_queue_set_specific(const dispatch_queue_t& queue, const void* key, void* context,
                                 dispatch_function_t destructor) {
    if (!queue || !key) return;
    dispatch_queue_s::Specific old{nullptr, nullptr};
    {
        std::lock_guard lock(queue->m);
        auto it = queue->specifics.find(key);
        if (it != queue->specifics.end()) {
            old = it->second;
            queue->specifics.erase(it);
        }
        // A null context only removes the key. The old destructor runs after the lock is dropped,
        // so it may call back into this queue's specifics.
        if (context) queue->specifics[key] = {context, destructor};
    }
    if (old.destructor && old.context) old.destructor(old.context);
}

void* dispatch_queue_get_specific(const dispatch_queue_t& queue, const void* key) {
    if (!queue) return nullptr;
    std::lock_guard lock(queue->m);
    auto it = queue->specifics.find(key);
    return it == queue->specifics.end() ? nullptr : it->second.context;
}

void* dispatch_get_specific(const void* key) {
    // Only the innermost running queue is searched, not the outer queues of a sync.
    dispatch_queue_s* q = currentQueue();
    if (!q) return nullptr;
    std::lock_guard lock(q->m);
    auto it = q->specifics.find(key);
    return it == q->specifics.end() ? nullptr : it->second.context;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) { submit(queue, std::move(block), false); }

void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block) { syncOnto(queue, std::move(block), false); }

void dispatch_barrier_async(const dispatch_queue_t& queue, dispatch_block_t block) {
    submit(queue, std::move(block), true);
}

void dispatch_barrier_sync(const dispatch_queue_t& queue, dispatch_block_t block) {
    syncOnto(queue, std::move(block), true);
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
    if (!queue || !block || when == DISPATCH_TIME_FOREVER) return;
    // While the manual clock is active, a main-queue delay is handed to it as the span from now,
    // or 0 if the deadline is already past. If it declines the block, the normal path follows.
    if (queue->kind == dispatch_queue_s::Kind::Main && dispatch_detail::manualClockActive()) {
        uint64_t at = resolve(when), now = monotonicNow();
        if (dispatch_detail::scheduleManualMainAfter(at > now ? at - now : 0, block)) return;
    }
    const uint64_t at = resolve(when);
    if (at <= monotonicNow()) {
        // Due already: queued at once, as an async block, instead of through the timer thread.
        submit(queue, std::move(block), false);
        return;
    }
    // The timer thread only queues the block at its deadline; the block then runs as an async
    // block of the queue.
    TimerScheduler::shared().schedule(at, [queue, block = std::move(block)]() mutable {
        submit(queue, std::move(block), false);
    });
}

void dispatch_apply(std::size_t iterations, const dispatch_queue_t& queue,
                    const std::function<void(std::size_t)>& block) {
    if (!queue || iterations == 0) return;
    // On a serial queue the iterations run one after another inside a single sync.
    if (queue->isSerial()) {
        dispatch_sync(queue, [&] {
            for (std::size_t i = 0; i < iterations; ++i) block(i);
        });
        return;
    }
    // Helpers on the queue and the caller take indices from one counter; the
    // caller waits for the iterations, not for the helpers: a helper held
    // back (behind a barrier, say) finds nothing left to do when it starts.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::mutex m;
        std::condition_variable cv;
        std::atomic<std::size_t> completed{0};
        const std::function<void(std::size_t)>* block;
    };
    auto shared = std::make_shared<Shared>();
    shared->block = &block;
    auto work = [shared, iterations] {
        for (std::size_t i; (i = shared->next.fetch_add(1)) < iterations;) {
            (*shared->block)(i);
            // Whoever completes the last iteration wakes the caller. Notifying under the mutex
            // keeps the wake from falling between the caller's check and its sleep.
            if (shared->completed.fetch_add(1) + 1 == iterations) {
                std::lock_guard lock(shared->m);
                shared->cv.notify_all();
            }
        }
    };
    // For example, 10 iterations with a pool width of 4 submit 3 helpers and the caller makes the
    // fourth; a single iteration submits none.
    std::size_t helpers = std::min(iterations, WorkerPool::shared().width()) - 1;
    for (std::size_t h = 0; h < helpers; ++h) submit(queue, work, false);
    // The caller runs its share before it waits, so the iterations make progress even if no helper
    // gets a worker.
    runBlock(queue.get(), work, nullptr);  // the caller's share also runs as the queue's
    WorkerPool::BlockedScope blocked;
    std::unique_lock lock(shared->m);
    shared->cv.wait(lock, [&] { return shared->completed == iterations; });
}
