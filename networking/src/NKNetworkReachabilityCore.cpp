/*
 * Turns the platform reachability service's flag reports into a status value, stores it on the
 * manager, runs the manager's status block and posts a change notification on the main queue.
 * startMonitoring packs a callback that holds the manager only weakly, together with the manager's
 * names, into a reporter. It hands the reporter to the service as its context and schedules the
 * service on the main run loop, then reads the current flags once on a background queue so a first
 * status arrives without waiting for a change. The status is stored atomically; the block is kept
 * under its own mutex.
 */
#include <networking/NKNetworkReachabilityCore.h>
#include <networking/NKNetworkingNotifications.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/NSException.h>

#include "NKLocalizedString.h"

namespace {

// What the service's callback reaches: stores the status on the manager (held weakly),
// calls its block and answers the manager, or nullptr once it has gone.
using StatusCallback = std::function<std::shared_ptr<NKNetworkReachabilityCore>(int64_t)>;

// What the platform's callback context holds: the report callback and the names it posts.
struct ReachabilityReporter {
    // May be empty; postStatusChange then posts with a null manager instead of calling it.
    StatusCallback callback;
    // Not owned: it is the manager's names_ pointer, which addresses the caller's
    // NKReachabilityNames, so those names must outlive every copy of the reporter, including
    // copies still queued on the main queue.
    const NKReachabilityNames* names;
};

// The status is computed on the reporting thread. The reporter is captured by value, so the queued
// block keeps its own callback even after the service releases its context copy.
void postStatusChange(SCNetworkReachabilityFlags flags, const ReachabilityReporter& reporter) {
    int64_t status = NKNetworkReachabilityStatusForFlags(flags);
    dispatch_async(dispatch_get_main_queue(), [status, reporter] {
        // A null manager, either because there is no callback or because the manager is gone,
        // still posts the notification, with a null object.
        std::shared_ptr<NKNetworkReachabilityCore> manager = reporter.callback ? reporter.callback(status) : nullptr;
        Value::Dictionary userInfo{{Value(reporter.names->statusItemKey), Value(status)}};
        NSNotificationCenter::defaultCenter()->postNotificationName(reporter.names->notificationName, Value(manager),
                                                                    Value(std::move(userInfo)));
    });
}

// The plain-function trampoline the service calls; info is the heap copy made by retainCallback,
// never the stack reporter in startMonitoring.
void reachabilityCallback(const SCNetworkReachabilityRef&, SCNetworkReachabilityFlags flags, void* info) {
    postStatusChange(flags, *static_cast<const ReachabilityReporter*>(info));
}

// Each retain by the service makes its own heap copy, which the matching releaseCallback deletes.
const void* retainCallback(const void* info) {
    return new ReachabilityReporter(*static_cast<const ReachabilityReporter*>(info));
}

void releaseCallback(const void* info) { delete static_cast<const ReachabilityReporter*>(info); }

}  // namespace

// The default names: the change notification, the user-info key for the status, and the strings
// table used for localized status text.
const NKReachabilityNames NKNetworkingReachabilityNames = {
    NKNetworkingReachabilityDidChangeNotification, NKNetworkingReachabilityNotificationStatusItem, "NKNetworking"};

// Example: Reachable|ConnectionRequired|ConnectionOnTraffic without InterventionRequired gives
// networkReachable true, so the result is ReachableViaWiFi, or ReachableViaWWAN if IsWWAN is also
// set. Reachable|ConnectionRequired alone, or flags of 0, gives NotReachable.
int64_t NKNetworkReachabilityStatusForFlags(SCNetworkReachabilityFlags flags) {
    bool reachable = flags & kSCNetworkReachabilityFlagsReachable;
    bool needsConnection = flags & kSCNetworkReachabilityFlagsConnectionRequired;
    bool canConnectAutomatically =
        flags & (kSCNetworkReachabilityFlagsConnectionOnDemand | kSCNetworkReachabilityFlagsConnectionOnTraffic);
    bool canConnectWithoutUser =
        canConnectAutomatically && !(flags & kSCNetworkReachabilityFlagsInterventionRequired);
    bool networkReachable = reachable && (!needsConnection || canConnectWithoutUser);
    if (!networkReachable) return NKNetworkReachabilityStatusNotReachable;
    if (flags & kSCNetworkReachabilityFlagsIsWWAN) return NKNetworkReachabilityStatusReachableViaWWAN;
    return NKNetworkReachabilityStatusReachableViaWiFi;
}

std::string NKStringFromNetworkReachabilityStatus(int64_t status, const char* stringsTable) {
    switch (status) {
        case NKNetworkReachabilityStatusNotReachable: return NKLocalizedString("Not Reachable", stringsTable);
        case NKNetworkReachabilityStatusReachableViaWWAN: return NKLocalizedString("Reachable via WWAN", stringsTable);
        case NKNetworkReachabilityStatusReachableViaWiFi: return NKLocalizedString("Reachable via WiFi", stringsTable);
        // Any value other than the three known statuses is reported with the "Unknown" text.
        default: return NKLocalizedString("Unknown", stringsTable);
    }
}

// The names are kept by address, not copied, so they must outlive the manager.
NKNetworkReachabilityCore::NKNetworkReachabilityCore(SCNetworkReachabilityRef reachability,
                                                     const NKReachabilityNames& names)
    : reachability_(std::move(reachability)), names_(&names) {}

// The default constructor always raises, so a manager is only usable when built with a
// reachability reference.
NKNetworkReachabilityCore::NKNetworkReachabilityCore() {
    NSException::raise("NSGenericException", "`-init` unavailable. Use `-initWithReachability:` instead");
}

// Unschedules the service from the main run loop. Reports already queued reach only the expired
// weak pointer and post with a null manager.
NKNetworkReachabilityCore::~NKNetworkReachabilityCore() { stopMonitoring(); }

NKNetworkReachabilityCore::StatusBlock NKNetworkReachabilityCore::networkReachabilityStatusBlock() const {
    std::lock_guard lock(blockMutex_);
    return statusBlock_;
}

void NKNetworkReachabilityCore::setReachabilityStatusChangeBlock(StatusBlock block) {
    StatusBlock old;
    {
        std::lock_guard lock(blockMutex_);
        // The swap happens under the lock, so a concurrent networkReachabilityStatusBlock copies
        // either the old block or the new one, never a half-written one.
        old = std::exchange(statusBlock_, std::move(block));
    }
    // The old callback (and what it holds) goes after the lock.
}

void NKNetworkReachabilityCore::setNetworkReachabilityStatus(int64_t status) {
    // hasObservers is read once, so willChange and didChange stay paired even if an observer is
    // added between them.
    bool observed = hasObservers();
    if (observed) willChangeValueForKey("networkReachabilityStatus");
    status_.store(status);
    if (observed) didChangeValueForKey("networkReachabilityStatus");
}

std::string NKNetworkReachabilityCore::localizedNetworkReachabilityStatusString() const {
    return NKStringFromNetworkReachabilityStatus(networkReachabilityStatus(), names_->stringsTable);
}

void NKNetworkReachabilityCore::startMonitoring() {
    // Stopping first makes a repeated start reschedule the service instead of scheduling it twice
    // on the main run loop.
    stopMonitoring();
    if (!reachability_) return;

    // shared_from_this requires the manager to be owned by a shared_ptr. Only a weak reference
    // goes into the service's context, so the service's copy does not keep the manager alive.
    std::weak_ptr<NKNetworkReachabilityCore> weak =
        std::static_pointer_cast<NKNetworkReachabilityCore>(shared_from_this());
    StatusCallback callback = [weak](int64_t status) -> std::shared_ptr<NKNetworkReachabilityCore> {
        auto strong = weak.lock();
        if (!strong) return nullptr;
        strong->setNetworkReachabilityStatus(status);
        if (auto block = strong->networkReachabilityStatusBlock()) block(status);
        return strong;
    };
    ReachabilityReporter reporter{std::move(callback), names_};

    SCNetworkReachabilityContext context;
    context.version = 0;
    context.info = &reporter;  // retain copies it before this frame ends
    context.retain = retainCallback;
    context.release = releaseCallback;
    SCNetworkReachabilitySetCallback(reachability_, reachabilityCallback, &context);
    SCNetworkReachabilityScheduleWithRunLoop(reachability_, NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);

    // The reference is copied so the background block does not read the member after the manager
    // may be gone.
    SCNetworkReachabilityRef reachability = reachability_;
    // A one-off read of the current flags, so a status is reported right away. If GetFlags fails,
    // nothing is posted until the service reports a change.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [reachability, reporter] {
        SCNetworkReachabilityFlags flags = 0;
        if (SCNetworkReachabilityGetFlags(reachability, &flags)) postStatusChange(flags, reporter);
    });
}

void NKNetworkReachabilityCore::stopMonitoring() {
    // Does nothing without a reachability reference. The callback and its context stay set on the
    // service; only the scheduling is removed.
    if (!reachability_) return;
    SCNetworkReachabilityUnscheduleFromRunLoop(reachability_, NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
}
