/*
 * Implements timer-only dispatch sources. Each source schedules one job at a time with the shared
 * TimerScheduler. Every firing raises a pending count and, unless the source is suspended or
 * cancelled, queues one delivery onto the source's queue. A delivery runs the event handler once
 * for all firings gathered so far, so at most one handler run is queued or running per source. A
 * generation counter, bumped on every re-arm and on cancel, makes stale scheduler callbacks return
 * without effect. Cancel stops the timer and queues the cancel handler once, either at once or
 * later from the delivery or resume that ends while cancelled.
 */
#include <platform_dispatch/DispatchSource.h>

#include "TimerScheduler.h"

#include <mutex>

using dispatch_detail::TimerScheduler;

struct dispatch_source_type_s {};
static const dispatch_source_type_s timerType{};
const dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER = &timerType;

// Fields are read and written under m. self points weakly at the owning shared_ptr, so scheduled
// callbacks can reach the source without keeping it alive.
struct dispatch_source_s {
    ~dispatch_source_s() {
        // Stops a still-scheduled firing when the last reference goes; a callback that runs anyway
        // finds the weak pointer expired and returns.
        if (timerId) TimerScheduler::shared().cancel(timerId);
    }

    std::mutex m;
    std::weak_ptr<dispatch_source_s> self;
    dispatch_queue_t queue;
    dispatch_block_t handler;
    dispatch_block_t cancelHandler;
    int suspendCount = 1;  // sources start suspended
    bool cancelled = false;
    bool cancelHandlerQueued = false;
    bool deliveryActive = false;  // a handler run is queued or running
    uint64_t pending = 0;         // firings not yet handled

    bool armed = false;
    uint64_t nextFire = 0;
    uint64_t interval = DISPATCH_TIME_FOREVER;
    uint64_t leeway = 0;
    uint64_t generation = 0;  // bumped by every re-arm and the cancel
    TimerScheduler::Id timerId = 0;
};

namespace {

void deliver(const dispatch_source_t& s);

// Called under s.m from cancel, resume and deliver; cancelHandlerQueued makes sure the cancel
// handler is queued at most once across all three.
void queueCancelHandlerLocked(dispatch_source_s& s) {
    if (s.cancelHandlerQueued) return;
    s.cancelHandlerQueued = true;
    // Dropping the handlers breaks cycles of handlers that hold the source.
    s.handler = nullptr;
    if (s.cancelHandler) dispatch_async(s.queue, std::move(s.cancelHandler));
    s.cancelHandler = nullptr;
}

// Queues a deliver call only when firings are pending, the source is resumed and not cancelled,
// and no delivery is active; deliveryActive stays set until deliver clears it.
void maybeDeliverLocked(const dispatch_source_t& s) {
    if (s->deliveryActive || s->pending == 0 || s->suspendCount > 0 || s->cancelled) return;
    s->deliveryActive = true;
    dispatch_async(s->queue, [s] { deliver(s); });
}

void deliver(const dispatch_source_t& s) {
    dispatch_block_t handler;
    {
        std::lock_guard lock(s->m);
        // A suspend or cancel may have come between queueing and running. If the source was
        // cancelled while resumed, this delivery queues the cancel handler, which cancel skipped
        // because a delivery was active.
        if (s->cancelled || s->suspendCount > 0 || s->pending == 0) {
            s->deliveryActive = false;
            if (s->cancelled && s->suspendCount == 0) queueCancelHandlerLocked(*s);
            return;
        }
        // One handler run covers all firings gathered so far, so three firings before the queue
        // ran give one call. The handler is copied and run outside the lock, so it may call back
        // into the source.
        s->pending = 0;
        handler = s->handler;
    }
    if (handler) handler();
    std::lock_guard lock(s->m);
    s->deliveryActive = false;
    if (s->cancelled) {
        if (s->suspendCount == 0) queueCancelHandlerLocked(*s);
        return;
    }
    // Firings that arrived while the handler ran get a new delivery.
    maybeDeliverLocked(s);
}

void onFire(const std::weak_ptr<dispatch_source_s>& weak, uint64_t generation);

// Drops any scheduled job first, so a source never has two at once, then schedules the next firing
// only when armed and not cancelled, tagged with the current generation.
void armLocked(dispatch_source_s& s) {
    if (s.timerId) TimerScheduler::shared().cancel(s.timerId);
    s.timerId = 0;
    if (!s.armed || s.cancelled) return;
    std::weak_ptr<dispatch_source_s> weak = s.self;
    uint64_t generation = s.generation;
    s.timerId = TimerScheduler::shared().schedule(s.nextFire, [weak, generation] { onFire(weak, generation); });
}

void onFire(const std::weak_ptr<dispatch_source_s>& weak, uint64_t generation) {
    dispatch_source_t s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->m);
    // A callback from an earlier arming, or from before cancel, carries an old generation and is
    // ignored.
    if (generation != s->generation || s->cancelled) return;
    s->timerId = 0;
    ++s->pending;
    if (s->interval == DISPATCH_TIME_FOREVER || s->nextFire > DISPATCH_TIME_FOREVER - 1 - s->interval) {
        // One-shot, or the next firing lies beyond the clock's range (added up, it wrapped round
        // to a time long past and fired without pause).
        s->armed = false;
    } else {
        // Late firings are not made up one by one: the next one is the first
        // interval boundary after now.
        uint64_t now = dispatch_detail::monotonicNow();
        s->nextFire += s->interval;
        // Missed periods are skipped. With nextFire 100, interval 10 and now 135, nextFire becomes
        // 110, then 110 + ((135 - 110) / 10 + 1) * 10 = 140, the first boundary after now.
        if (s->nextFire <= now) s->nextFire += ((now - s->nextFire) / s->interval + 1) * s->interval;
        armLocked(*s);
    }
    maybeDeliverLocked(s);
}

}  // namespace

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t, unsigned long,
                                         const dispatch_queue_t& queue) {
    if (type != DISPATCH_SOURCE_TYPE_TIMER) return nullptr;
    auto s = std::make_shared<dispatch_source_s>();
    s->self = s;
    // A null queue falls back to the default-priority global queue.
    s->queue = queue ? queue : dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    return s;
}

void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway) {
    if (!source) return;
    std::lock_guard lock(source->m);
    if (source->cancelled) return;
    // The new generation voids any callback of the old arming still in flight; firings pending
    // from it are dropped as well.
    ++source->generation;
    source->pending = 0;
    // A start of DISPATCH_TIME_FOREVER leaves the source unarmed, so armLocked schedules nothing.
    source->armed = start != DISPATCH_TIME_FOREVER;
    source->nextFire = dispatch_detail::resolve(start);
    // An interval of 0 would fire without pause; it is taken as one-shot.
    source->interval = interval == 0 ? DISPATCH_TIME_FOREVER : interval;
    source->leeway = leeway;
    armLocked(*source);
}

void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler) {
    if (!source) return;
    std::lock_guard lock(source->m);
    if (!source->cancelled) source->handler = std::move(handler);
}

void dispatch_source_set_cancel_handler(const dispatch_source_t& source, dispatch_block_t handler) {
    if (!source) return;
    std::lock_guard lock(source->m);
    // The cancel handler can still be replaced after cancel, up to the moment it is queued.
    if (!source->cancelHandlerQueued) source->cancelHandler = std::move(handler);
}

void dispatch_source_cancel(const dispatch_source_t& source) {
    if (!source) return;
    std::lock_guard lock(source->m);
    if (source->cancelled) return;
    source->cancelled = true;
    ++source->generation;
    source->armed = false;
    armLocked(*source);
    // With a delivery active or the source suspended, the cancel handler is left to the delivery
    // that ends or to the resume that brings the count to zero.
    if (!source->deliveryActive && source->suspendCount == 0) queueCancelHandlerLocked(*source);
}

long dispatch_source_testcancel(const dispatch_source_t& source) {
    if (!source) return 0;
    std::lock_guard lock(source->m);
    return source->cancelled ? 1 : 0;
}

void dispatch_suspend(const dispatch_source_t& source) {
    if (!source) return;
    std::lock_guard lock(source->m);
    ++source->suspendCount;
}

void dispatch_resume(const dispatch_source_t& source) {
    if (!source) return;
    std::lock_guard lock(source->m);
    // A resume without a matching suspend does nothing, so the count never goes below zero; only
    // the resume that reaches zero starts delivery or queues the cancel handler.
    if (source->suspendCount == 0) return;
    if (--source->suspendCount > 0) return;
    if (source->cancelled) {
        if (!source->deliveryActive) queueCancelHandlerLocked(*source);
        return;
    }
    maybeDeliverLocked(source);
}
