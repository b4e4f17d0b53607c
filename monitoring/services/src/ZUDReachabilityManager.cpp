#include <monitoring_services/ZUDReachabilityManager.h>

#include <netinet/in.h>

#include <platform_dispatch/DispatchOnce.h>

const NKReachabilityNames ZUDReachabilityManager::kNames = {
    ZUDReachabilityDidChangeNotification, ZUDReachabilityNotificationStatusItem, "ZUDNetworking"};

ZUDReachabilityManager::Ptr ZUDReachabilityManager::sharedManager() {
    static dispatch_once_t once;
    static Ptr shared;
    dispatch_once(&once, [] { shared = manager(); });
    return shared;
}

ZUDReachabilityManager::Ptr ZUDReachabilityManager::manager() {
    struct sockaddr_in address {};
    address.sin_family = AF_INET;  // 0.0.0.0, port 0: the device's general connectivity
    return managerForAddress(reinterpret_cast<const struct sockaddr*>(&address));
}

ZUDReachabilityManager::Ptr ZUDReachabilityManager::managerForDomain(const std::string& domain) {
    return makeForDomain<ZUDReachabilityManager>(domain);
}

ZUDReachabilityManager::Ptr ZUDReachabilityManager::managerForAddress(const struct sockaddr* address) {
    return makeForAddress<ZUDReachabilityManager>(address);
}
