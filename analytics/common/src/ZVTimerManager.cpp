/*
 * Keeps named dispatch timers in timerContainer_, guarded by mutex_. Scheduling under a name
 * reuses that name's source or creates one; cancelling removes the entry under the lock and
 * cancels the source after. The same file answers whether a module class can be loaded.
 */
#include <analytics_common/ZVTimerManager.h>

#include <platform_dispatch/DispatchNanoseconds.h>
#include <platform_dispatch/DispatchTime.h>
#include <platform_runtime/ObjCRuntime.h>

std::shared_ptr<ZVTimerManager> ZVTimerManager::sharedInstance() {
    // Made on the first call. Being owned by a shared_ptr is what lets scheduling call
    // shared_from_this.
    static const auto instance = std::make_shared<ZVTimerManager>();
    return instance;
}

void ZVTimerManager::scheduledDispatchTimerWithName(const std::string& name, double interval, dispatch_queue_t queue,
                                                    bool repeats, std::function<void()> action) {
    // An empty name or empty action schedules nothing and leaves any timer of that name untouched.
    if (name.empty() || !action) return;
    if (!queue) queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    std::lock_guard lock(mutex_);
    dispatch_source_t& timer = timerContainer_[name];
    // For a known name the same source is re-timed and its handler replaced.
    if (!timer) {
        timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
        dispatch_resume(timer);
    }
    const int64_t ns = DispatchNanoseconds(interval);
    // The same span serves as first delay and period, with 10,000,000 ns (10 ms) of leeway.
    dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, ns), static_cast<uint64_t>(ns), 10000000ull);
    std::weak_ptr<ZVTimerManager> weak = std::static_pointer_cast<ZVTimerManager>(shared_from_this());
    // The weak pointer keeps the handler from holding the manager alive. A one-shot timer cancels
    // itself by name after its action has run.
    dispatch_source_set_event_handler(timer, [weak, name, repeats, action = std::move(action)] {
        action();
        if (!repeats)
            if (auto self = weak.lock()) self->cancelTimerWithName(name);
    });
}

void ZVTimerManager::cancelTimerWithName(const std::string& name) {
    dispatch_source_t timer;
    {
        std::lock_guard lock(mutex_);
        auto it = timerContainer_.find(name);
        if (it == timerContainer_.end()) return;
        timer = std::move(it->second);
        timerContainer_.erase(it);
    }
    dispatch_source_cancel(timer);
}

bool ZVTimerManager::existTimer(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return timerContainer_.count(name) != 0;
}

bool ZVModuleManager::loadModuleClass(const std::string& className) {
    if (className.empty()) return false;
    // This one name is answered by whether another class responds to a selector; any other name
    // must exist and answer loadModule with a number that is true.
    if (className == "DevFingerPrint") {
        ObjCClass* cls = NSClassFromString("SecOpenSdk");
        return cls && cls->respondsToSelector("initToken:appKeyClient:callback:");
    }
    if (!NSClassFromString(className)) return false;
    auto answer = performClassSelector(className, "loadModule");
    return answer && answer->isNumber() && answer->boolValue();
}
