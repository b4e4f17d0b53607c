#include <monitoring_services/ZUDReachabilityManager.h>

#include <netinet/in.h>

const NKReachabilityNames ZUDReachabilityManager::kNames = {
    ZUDReachabilityDidChangeNotification, ZUDReachabilityNotificationStatusItem, "ZUDNetworking"};

ZUDReachabilityManager::Ptr ZUDReachabilityManager::sharedManager() {
    // Lives for the process: the kits' threads may still first ask for it while the process
    // exits, and a manager released then would stop monitoring on run-loop modes already gone.
    static const auto* shared = new Ptr(manager());
    return *shared;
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
