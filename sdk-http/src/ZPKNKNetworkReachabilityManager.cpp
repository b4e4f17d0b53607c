#include <sdk_http/ZPKNKNetworkReachabilityManager.h>

#include <netinet/in.h>

ZPKNKNetworkReachabilityManager::Ptr ZPKNKNetworkReachabilityManager::sharedManager() {
    // Lives for the process: the kits' threads may still first ask for it while the process
    // exits, and a manager released then would stop monitoring on run-loop modes already gone.
    static const auto* shared = new Ptr(manager());
    return *shared;
}

ZPKNKNetworkReachabilityManager::Ptr ZPKNKNetworkReachabilityManager::manager() {
    struct sockaddr_in address {};
    address.sin_family = AF_INET;  // 0.0.0.0, port 0: the device's general connectivity
    return managerForAddress(reinterpret_cast<const struct sockaddr*>(&address));
}

ZPKNKNetworkReachabilityManager::Ptr ZPKNKNetworkReachabilityManager::managerForDomain(const std::string& domain) {
    return makeForDomain<ZPKNKNetworkReachabilityManager>(domain);
}

ZPKNKNetworkReachabilityManager::Ptr ZPKNKNetworkReachabilityManager::managerForAddress(
    const struct sockaddr* address) {
    return makeForAddress<ZPKNKNetworkReachabilityManager>(address);
}
