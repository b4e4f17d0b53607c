// Background fetch: the driver that wakes the app for a fetch, the 30 s the
// delegate has to answer, and the record of each fetch's outcome.

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIApplicationFetchInPlace.h>

#include "DelegateOptional.h"

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchTime.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/SystemRecords.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

void UIApplicationDelegate::applicationPerformFetch(UIApplication&, std::function<void(UIBackgroundFetchResult)>) {
    // Signals through delegateLacksMethod that this delegate does not fetch. The callOptional
    // wrapper in simulateBackgroundFetch then reports the fetch as not asked.
    uikit_detail::delegateLacksMethod();
}

UIBackgroundRefreshStatus UIApplication::backgroundRefreshStatusFromEnvironment() {
    // Exactly "denied" or "restricted" select those statuses. An unset, empty or "available" value
    // means available. Any other value is logged and also treated as available; the match is
    // case-sensitive, so "Denied" logs and stays available.
    const char* env = std::getenv(kBackgroundRefreshEnvironmentVariable);
    const std::string_view value = env ? env : "";
    if (value == "denied") return UIBackgroundRefreshStatusDenied;
    if (value == "restricted") return UIBackgroundRefreshStatusRestricted;
    if (!value.empty() && value != "available")
        NSLog("%s=%s is not available, denied or restricted; background refresh stays available",
              kBackgroundRefreshEnvironmentVariable, env);
    return UIBackgroundRefreshStatusAvailable;
}

namespace {

const char* outcomeName(UIBackgroundFetchResult result) {
    switch (result) {
        case UIBackgroundFetchResultNewData: return "new data";
        case UIBackgroundFetchResultNoData: return "no data";
        case UIBackgroundFetchResultFailed: return "failed";
    }
    // Reached only for a value outside the three enumerators.
    return "failed";
}

// One fetch: ended once, by the completion or by the time limit.
struct FetchRun {
    // Compared with the app's fetchGeneration_ when recording; a mismatch means a newer fetch or a
    // reset came since.
    uint64_t generation;
    // Seconds since 1970 when the delegate was asked, written to the record as "asked".
    double askedAt;
    // Whichever of the completion and the time limit exchanges this first ends the fetch; the
    // other then does nothing.
    std::atomic<bool> ended{false};
};

}  // namespace

namespace {
// Set while UIApplicationSimulateFetchInPlace asks (main thread only).
bool gFetchInPlace = false;
}  // namespace

bool UIApplicationSimulateFetchInPlace(UIApplication& app) {
    // The flag is set only around the call, so simulateBackgroundFetch skips the move to the
    // background for this fetch alone.
    gFetchInPlace = true;
    const bool asked = app.simulateBackgroundFetch();
    gFetchInPlace = false;
    return asked;
}

bool UIApplication::simulateBackgroundFetch() {
    // The move to the background happens before the delegate, interval and refresh checks. So a
    // fetch refused for those reasons still leaves the app in the background.
    if (terminated_) return false;
    // The platform's own schedule fetches only for an app in the background.
    if (!gFetchInPlace) simulateEnterBackground();
    auto delegate = delegate_;
    if (!delegate || fetchInterval_ == UIApplicationBackgroundFetchIntervalNever ||
        refreshStatus_ != UIBackgroundRefreshStatusAvailable)
        return false;
    std::weak_ptr<UIApplication> weak = std::static_pointer_cast<UIApplication>(shared_from_this());
    auto run = std::make_shared<FetchRun>();
    // Each fetch gets a fresh generation, which also makes any older fetch's result stale for the
    // app's fields.
    run->generation = ++fetchGeneration_;
    run->askedAt = NSDate::date().timeIntervalSince1970();

    // Main queue: keeps the outcome (unless a newer fetch began) and appends its record.
    auto record = [weak, run](std::optional<UIBackgroundFetchResult> result) {
        // A missing result means the fetch expired; the record then has no "result" key. The
        // record line is appended even for a stale fetch; only the app's fields are guarded by
        // generation.
        const char* outcome = result ? outcomeName(*result) : "expired";
        if (auto app = weak.lock(); app && app->fetchGeneration_ == run->generation) {
            app->lastFetchResult_ = result;
            app->lastFetchOutcome_ = outcome;
        }
        Value line = Value::mutableDictionary();
        line.setObject(outcome, "outcome");
        if (result) line.setObject(static_cast<int64_t>(*result), "result");
        line.setObject(run->askedAt, "asked");
        line.setObject(NSDate::date().timeIntervalSince1970(), "ended");
        (void)SystemRecords::append(kBackgroundFetchRecordsFile, line);
    };
    auto completion = [run, record](UIBackgroundFetchResult result) {
        // May be called from any thread. The first call ends the fetch; a repeat, or a call after
        // expiry, only logs.
        if (run->ended.exchange(true)) {
            NSLog("Background fetch: the completion handler was called after the fetch ended; the call is ignored");
            return;
        }
        if (NSThread::isMainThread())
            record(result);
        else
            dispatch_async(dispatch_get_main_queue(), [record, result] { record(result); });
    };
    // The time limit is converted to nanoseconds, so 30 s gives 30,000,000,000. The timer is never
    // cancelled; after a completion it finds the run ended and returns.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kBackgroundFetchTimeLimit * NSEC_PER_SEC)),
                   dispatch_get_main_queue(), [run, record] {
                       if (run->ended.exchange(true)) return;
                       NSLog("Background fetch: no completion within %g s; the fetch expired", kBackgroundFetchTimeLimit);
                       record(std::nullopt);
                   });
    // The delegate receives the completion by value and may call it inline, later, or never; never
    // leads to the expiry record.
    const bool asked = uikit_detail::callOptional([&] { delegate->applicationPerformFetch(*this, completion); });
    if (!asked) run->ended = true;  // nothing to expire
    return asked;
}
