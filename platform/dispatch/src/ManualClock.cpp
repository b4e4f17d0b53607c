/*
 * Provides a test clock for the main thread. While installed, manual time stands still until
 * advance moves it, and NSDate, main run loop timers and delayed main-queue blocks from
 * scheduleManualMainAfter all follow it. All state sits in one never-destroyed State guarded by
 * its mutex. afters keys each delayed block by due time and a sequence number, so blocks due at
 * the same instant run in the order they were added. advance steps time to each next due point in
 * turn and drains the main run loop after every step, so work scheduled by fired work is caught
 * within the same call. install, uninstall and advance throw unless called on the main thread.
 */
#include <platform_dispatch/ManualClock.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSRunLoop.h>

#include "MainThread.h"
#include "ManualClockImpl.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;
using dispatch_detail::SteadyTime;

// Turns one drain may take before it gives up on work that keeps
// re-submitting itself at the same instant.
constexpr int kMaxDrainTurns = 100000;

struct State {
    std::mutex m;
    bool active = false;
    SteadyTime now;
    SteadyTime steadyBase;        // manual time at install
    NSTimeInterval dateBase = 0;  // NSDate at install
    uint64_t nextSeq = 0;
    std::map<std::pair<SteadyTime, uint64_t>, std::function<void()>> afters;
};

State& state() {
    static auto* s = new State();  // never destroyed: timers may ask at exit
    return *s;
}

// Far enough for any wait ("never", the distant future) while the clock's nanosecond count,
// about 292 years wide, still holds now plus a few such spans: a longer span converted as it is
// overflowed and came out in the past.
constexpr double kFarSeconds = 1e9;  // about 31.7 years
// 1e9 seconds times 1e9 nanoseconds is 1e18, which fits in uint64_t.
constexpr uint64_t kFarNs = uint64_t(kFarSeconds) * 1000000000ull;

// A span forward: not a number and negative ones count as 0, longer ones as kFarSeconds.
Clock::duration seconds(double s) {
    // Written as !(s > 0) so that NaN, for which every comparison is false, also gives zero.
    if (!(s > 0)) return Clock::duration::zero();
    if (s > kFarSeconds) s = kFarSeconds;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void requireMainThread(const char* what) {
    if (!dispatch_detail::isMainThread())
        throw std::logic_error(std::string("ManualClock::") + what + " called off the main thread");
}

// Each call uses a deadline of now, so it returns without sleeping; the loop stops at the first
// turn that does nothing, or after kMaxDrainTurns turns.
void drainMain() {
    auto loop = NSRunLoop::mainRunLoop();
    for (int i = 0; i < kMaxDrainTurns; ++i)
        if (!loop->runModeUntil(NSDefaultRunLoopMode, Clock::now())) return;
}

}  // namespace

namespace dispatch_detail {

bool manualClockActive() {
    auto& s = state();
    std::lock_guard lock(s.m);
    return s.active;
}

SteadyTime manualNow() {
    auto& s = state();
    std::lock_guard lock(s.m);
    // Without an installed manual clock, real steady time is returned.
    return s.active ? s.now : Clock::now();
}

bool scheduleManualMainAfter(uint64_t delayNs, std::function<void()> block) {
    auto& s = state();
    {
        std::lock_guard lock(s.m);
        if (!s.active) return false;
        // A positive delay is stored on manual time, capped at kFarNs. A zero delay goes straight
        // onto the main queue, after the lock is released.
        if (delayNs > 0) {
            delayNs = std::min(delayNs, kFarNs);
            auto at = s.now + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(delayNs));
            s.afters.emplace(std::make_pair(at, s.nextSeq++), std::move(block));
            return true;
        }
    }
    dispatch_async(dispatch_get_main_queue(), std::move(block));
    return true;
}

}  // namespace dispatch_detail

void ManualClock::install() {
    requireMainThread("install");
    auto& s = state();
    SteadyTime now;
    {
        std::lock_guard lock(s.m);
        if (s.active) return;
        s.active = true;
        s.now = s.steadyBase = now = Clock::now();
        s.dateBase = NSDate::timeIntervalSinceReferenceDateNow();
    }
    // NSDate reads the reference date taken at install plus the manual time elapsed since then, so
    // dates move only when advance moves the clock.
    NSDate::setClockForTesting([] {
        auto& st = state();
        std::lock_guard lock(st.m);
        return st.dateBase + std::chrono::duration<double>(st.now - st.steadyBase).count();
    });
    // The main loop's timers are moved onto manual time, with real and manual now given as the
    // same instant.
    NSRunLoop::mainRunLoop()->moveTimersToClock(true, now, now);
}

void ManualClock::uninstall() {
    requireMainThread("uninstall");
    auto& s = state();
    SteadyTime manual;
    decltype(s.afters) afters;
    {
        std::lock_guard lock(s.m);
        if (!s.active) return;
        s.active = false;
        manual = s.now;
        afters.swap(s.afters);
    }
    NSDate::resetClockForTesting();
    // Timers go back to real time. Each pending delayed block is re-posted with dispatch_after for
    // the manual time it still had left; for example, a block due 2 s after the current manual
    // time runs 2 s from now.
    NSRunLoop::mainRunLoop()->moveTimersToClock(false, Clock::now(), manual);
    for (auto& [key, block] : afters) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(key.first - manual).count();
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, left), dispatch_get_main_queue(), std::move(block));
    }
}

bool ManualClock::isInstalled() { return dispatch_detail::manualClockActive(); }

void ManualClock::advance(NSTimeInterval secs) {
    requireMainThread("advance");
    auto& s = state();
    SteadyTime target;
    {
        std::lock_guard lock(s.m);
        if (!s.active) throw std::logic_error("ManualClock::advance without an installed manual clock");
        // A NaN or negative step gives a target equal to now, so the call only runs work that is
        // already due.
        target = s.now + seconds(secs);
    }
    auto loop = NSRunLoop::mainRunLoop();
    drainMain();
    for (int round = 0; round < kMaxDrainTurns; ++round) {
        std::optional<SteadyTime> next = loop->nextManualTimerFire(NSDefaultRunLoopMode);
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(s.m);
            // The next stop is the earlier of the next manual-clock timer and the earliest delayed
            // block; the loop ends when neither exists or both lie past the target.
            if (!s.afters.empty() && (!next || s.afters.begin()->first.first < *next))
                next = s.afters.begin()->first.first;
            if (!next || *next > target) break;
            // max keeps time from going back when a timer's fire time is already behind the
            // current manual time.
            s.now = std::max(s.now, *next);
            while (!s.afters.empty() && s.afters.begin()->first.first <= s.now) {
                due.push_back(std::move(s.afters.begin()->second));
                s.afters.erase(s.afters.begin());
            }
        }
        // Due blocks are posted outside the lock, in key order, and the drain then runs them
        // together with any timers that are now due.
        for (auto& block : due) dispatch_async(dispatch_get_main_queue(), std::move(block));
        drainMain();
    }
    {
        std::lock_guard lock(s.m);
        // Time ends at the target even when nothing was due there, and the last drain handles
        // whatever that final step makes runnable.
        s.now = std::max(s.now, target);
    }
    drainMain();
}

double ManualClock::mediaTime() {
    return std::chrono::duration<double>(dispatch_detail::manualNow().time_since_epoch()).count();
}
