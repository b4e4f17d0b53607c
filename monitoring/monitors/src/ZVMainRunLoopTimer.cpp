/*
 * Implements the owner's main-run-loop timer. Making the timer is one closure that swaps timer_
 * under the lock and adds the new timer to the main run loop. The closure runs inline on the main
 * thread and is dispatched to the main queue otherwise.
 */
#include "ZVMainRunLoopTimer.h"

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSThread.h>

#include <utility>

void ZVMainRunLoopTimer::start(NSTimeInterval interval, std::function<void()> tick, Hop hop) {
    std::weak_ptr<ZVMainRunLoopTimer> weak = shared_from_this();
    auto make = [weak, interval, tick = std::move(tick)] {
        auto self = weak.lock();
        if (!self) return;
        auto timer = NSTimer::timerWithTimeInterval(interval, true, [tick](const std::shared_ptr<NSTimer>&) { tick(); });
        {
            std::lock_guard lock(self->lock_);
            // A second start invalidates the timer it replaces, so at most one keeps firing.
            if (self->timer_) self->timer_->invalidate();
            self->timer_ = timer;
        }
        NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
    };
    // Calling dispatch_sync on the main queue from the main thread would deadlock, so the main
    // thread makes the timer directly.
    if (NSThread::isMainThread())
        make();
    else if (hop == Hop::Wait)
        dispatch_sync(dispatch_get_main_queue(), make);
    else
        dispatch_async(dispatch_get_main_queue(), make);
}

void ZVMainRunLoopTimer::stop() {
    std::shared_ptr<NSTimer> timer;
    {
        std::lock_guard lock(lock_);
        // The timer is taken out under the lock and invalidated after it, so a concurrent start
        // cannot see an invalidated timer_.
        timer = std::exchange(timer_, nullptr);
    }
    if (timer) timer->invalidate();
}

bool ZVMainRunLoopTimer::running() const {
    std::lock_guard lock(lock_);
    return timer_ != nullptr;
}
