#pragma once
// The log uploader's view of the network: whether it can be reached and over which kind of
// interface (-1 not yet known, 0 not reachable, 1 mobile network, 2 Wi-Fi). Each report sets
// the status, calls the status block and posts "ZUDReachabilityDidChangeNotification" (the
// manager as object, {"ZUDReachabilityNotificationStatusItem": status}), all on the main
// queue; observers of "reachable", "reachableViaWWAN" and "reachableViaWiFi" hear of each
// status change. The status may be read and the block set from any thread.
//
// Lifetime: releasing a manager stops its monitoring.

#include <memory>
#include <string>

#include <networking/NKNetworkReachabilityCore.h>
#include <platform_runtime/ObjCDeclare.h>

inline constexpr char ZUDReachabilityDidChangeNotification[] = "ZUDReachabilityDidChangeNotification";
inline constexpr char ZUDReachabilityNotificationStatusItem[] = "ZUDReachabilityNotificationStatusItem";

class ZUDReachabilityManager : public NKNetworkReachabilityCore {
    NS_CLASS(ZUDReachabilityManager, NSObject)
    NS_AFFECTING_KEYS("reachable", "networkReachabilityStatus")
    NS_AFFECTING_KEYS("reachableViaWWAN", "networkReachabilityStatus")
    NS_AFFECTING_KEYS("reachableViaWiFi", "networkReachabilityStatus")

public:
    using Ptr = std::shared_ptr<ZUDReachabilityManager>;

    // The names it posts and the strings table ("ZUDNetworking") of its status texts.
    static const NKReachabilityNames kNames;

    // The process-wide manager of general connectivity.
    static Ptr sharedManager();
    // A new manager of general connectivity (IPv4 0.0.0.0).
    static Ptr manager();
    static Ptr managerForDomain(const std::string& domain);
    static Ptr managerForAddress(const struct sockaddr* address);

    // Status -1 until the first report; a null reference never reports.
    explicit ZUDReachabilityManager(SCNetworkReachabilityRef reachability)
        : NKNetworkReachabilityCore(std::move(reachability), kNames) {}
    // Unavailable: raises NSGenericException.
    ZUDReachabilityManager() = default;

    NS_PROPERTY_ACCESSORS(int64_t, networkReachabilityStatus, "N", networkReachabilityStatus,
                          setNetworkReachabilityStatus)
    NS_READONLY_PROPERTY(bool, reachable, "R,N,GisReachable", isReachable)
    NS_READONLY_PROPERTY(bool, reachableViaWWAN, "R,N,GisReachableViaWWAN", isReachableViaWWAN)
    NS_READONLY_PROPERTY(bool, reachableViaWiFi, "R,N,GisReachableViaWiFi", isReachableViaWiFi)
};
