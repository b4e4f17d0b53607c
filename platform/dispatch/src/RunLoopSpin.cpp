#include <platform_dispatch/RunLoopSpin.h>

#include <platform_dispatch/NSRunLoop.h>

#include <algorithm>
#include <chrono>

bool spinMainRunLoopUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    // Not a number counts as 0, and a time-out beyond about 31.7 years as that long: converted as
    // they are, they overflow the clock.
    const double seconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0.0;
    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto loop = NSRunLoop::currentRunLoop();
    for (;;) {
        if (condition()) return true;
        auto now = Clock::now();
        if (now >= deadline) return false;
        // Short turns: the condition may change on another thread without
        // anything reaching this loop.
        loop->runModeUntil(NSDefaultRunLoopMode, std::min(deadline, now + std::chrono::milliseconds(5)));
    }
}
