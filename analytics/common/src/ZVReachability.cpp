/*
 * Wraps a SystemConfiguration reachability reference and turns its changes into notifications. The
 * factories create the reference for a host name, an address or the zero IPv4 address, and give
 * nullptr when creation fails. startNotifier registers changed with a raw pointer to the object
 * and schedules it on the calling thread's run loop. Each flag change then posts
 * kZVNetworkReachabilityChangedNotification carrying the object, until stopNotifier or the
 * destructor unschedules it. networkStatusForFlags logs the flags and maps them to 0, 1 or 2.
 */
#include <analytics_common/ZVReachability.h>

#include <cstring>

#include <netinet/in.h>

#include <analytics_common/ZVCommonLog.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_foundation/NSNotificationCenter.h>

namespace {

// info is the raw this passed in startNotifier; the notification carries the object as a shared
// pointer.
void changed(const SCNetworkReachabilityRef&, SCNetworkReachabilityFlags, void* info) {
    auto* self = static_cast<ZVReachability*>(info);
    NSNotificationCenter::defaultCenter()->postNotificationName(kZVNetworkReachabilityChangedNotification,
                                                                Value(self->shared_from_this()));
}

}  // namespace

// Objects built here start with a reference; a failed creation gives nullptr rather than an empty
// wrapper.
std::shared_ptr<ZVReachability> ZVReachability::owning(SCNetworkReachabilityRef ref) {
    if (!ref) return nullptr;
    auto r = std::make_shared<ZVReachability>();
    r->reachabilityRef_ = std::move(ref);
    return r;
}

ZVReachability::~ZVReachability() {
    stopNotifier();
    if (reachabilityRef_) SCNetworkReachabilitySetCallback(reachabilityRef_, nullptr, nullptr);
}

std::shared_ptr<ZVReachability> ZVReachability::reachabilityWithHostName(const std::string& hostName) {
    return owning(SCNetworkReachabilityCreateWithName(hostName.c_str()));
}

std::shared_ptr<ZVReachability> ZVReachability::reachabilityWithAddress(const sockaddr* address) {
    return owning(SCNetworkReachabilityCreateWithAddress(address));
}

std::shared_ptr<ZVReachability> ZVReachability::reachabilityForInternetConnection() {
    // An all-zero IPv4 address with only the family set asks about general internet reachability
    // rather than a particular host.
    sockaddr_in zero;
    std::memset(&zero, 0, sizeof zero);
    zero.sin_family = AF_INET;
    return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

bool ZVReachability::startNotifier() {
    if (!reachabilityRef_) return false;
    SCNetworkReachabilityContext context;
    context.info = this;  // no retain: the object unschedules itself before it goes
    // When the callback cannot be set nothing is scheduled and scheduled_ keeps its value.
    if (!SCNetworkReachabilitySetCallback(reachabilityRef_, &changed, &context)) return false;
    scheduled_ = SCNetworkReachabilityScheduleWithRunLoop(reachabilityRef_, NSRunLoop::currentRunLoop(),
                                                          NSDefaultRunLoopMode);
    return scheduled_;
}

// Unschedules from the calling thread's current run loop, so it pairs with a startNotifier made on
// the same thread; scheduled_ makes repeated calls do nothing.
void ZVReachability::stopNotifier() {
    if (reachabilityRef_ && scheduled_) {
        SCNetworkReachabilityUnscheduleFromRunLoop(reachabilityRef_, NSRunLoop::currentRunLoop(),
                                                   NSDefaultRunLoopMode);
        scheduled_ = false;
    }
}

int64_t ZVReachability::currentReachabilityStatus() const {
    SCNetworkReachabilityFlags flags = 0;
    // Flags that cannot be read report 0, as for an unreachable target.
    if (!SCNetworkReachabilityGetFlags(reachabilityRef_, &flags)) return 0;
    return networkStatusForFlags(flags);
}

bool ZVReachability::connectionRequired() const {
    SCNetworkReachabilityFlags flags = 0;
    return SCNetworkReachabilityGetFlags(reachabilityRef_, &flags) &&
           (flags & kSCNetworkReachabilityFlagsConnectionRequired);
}

int64_t ZVReachability::networkStatusForFlags(SCNetworkReachabilityFlags flags) {
    // One character per flag, the letter when set and '-' when not (a "%c" argument is the
    // character's code).
    auto f = [flags](SCNetworkReachabilityFlags bit, char c) { return Value(int64_t{(flags & bit) ? c : '-'}); };
    ZVCommonLogWrite(ZVCommonLogComponentCommon, ZVLogFlagDebug, __FILE__,
                     "void PrintReachabilityFlags(SCNetworkReachabilityFlags, const char *)", 59,
                     "Reachability Flag Status: %c%c %c%c%c%c%c%c%c %s\n",
                     {f(kSCNetworkReachabilityFlagsIsWWAN, 'W'), f(kSCNetworkReachabilityFlagsReachable, 'R'),
                      f(kSCNetworkReachabilityFlagsTransientConnection, 't'),
                      f(kSCNetworkReachabilityFlagsConnectionRequired, 'c'),
                      f(kSCNetworkReachabilityFlagsConnectionOnTraffic, 'C'),
                      f(kSCNetworkReachabilityFlagsInterventionRequired, 'i'),
                      f(kSCNetworkReachabilityFlagsConnectionOnDemand, 'D'),
                      f(kSCNetworkReachabilityFlagsIsLocalAddress, 'l'), f(kSCNetworkReachabilityFlagsIsDirect, 'd'),
                      Value("networkStatusForFlags")});
    // 0 without Reachable and 2 over WWAN; otherwise 1 unless a required connection cannot come up
    // by itself. Reachable plus ConnectionRequired gives 0, adding ConnectionOnTraffic gives 1,
    // and adding InterventionRequired as well gives 0 again.
    if (!(flags & kSCNetworkReachabilityFlagsReachable)) return 0;
    if (flags & kSCNetworkReachabilityFlagsIsWWAN) return 2;
    if ((flags & (kSCNetworkReachabilityFlagsConnectionOnDemand | kSCNetworkReachabilityFlagsConnectionOnTraffic)) &&
        !(flags & kSCNetworkReachabilityFlagsInterventionRequired))
        return 1;
    return (flags & kSCNetworkReachabilityFlagsConnectionRequired) ? 0 : 1;
}
