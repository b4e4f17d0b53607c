#pragma once
// A monitor's repeating timer on the main run loop, in the common modes so that it also fires
// while the user scrolls. It is made on the main thread: from another thread the making hops
// there, waiting for it or not as the owner says. Starting again replaces the running timer;
// stop may come from any thread. Owned through a shared_ptr: a hop still queued when the owner
// is gone makes nothing.

#include <functional>
#include <memory>
#include <mutex>

#include <platform_dispatch/NSTimer.h>

class ZVMainRunLoopTimer : public std::enable_shared_from_this<ZVMainRunLoopTimer> {
public:
    enum class Hop { Wait, NoWait };

    void start(NSTimeInterval interval, std::function<void()> tick, Hop hop);
    void stop();
    bool running() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<NSTimer> timer_;
};
