#include <networking/NKNetworkReachabilityManager.h>

#include <netinet/in.h>

NKNetworkReachabilityManager::Ptr NKNetworkReachabilityManager::sharedManager() {
    // Lives for the process: the kits' threads may still first ask for it while the process
    // exits, and a manager released then would stop monitoring on run-loop modes already gone.
    static const auto* shared = new Ptr(manager());
    return *shared;
}

NKNetworkReachabilityManager::Ptr NKNetworkReachabilityManager::manager() {
    // The unspecified address: the service reports general internet reachability for it.
    struct sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    return managerForAddress(reinterpret_cast<const struct sockaddr*>(&address));
}

NKNetworkReachabilityManager::Ptr NKNetworkReachabilityManager::managerForDomain(const std::string& domain) {
    return makeForDomain<NKNetworkReachabilityManager>(domain);
}

NKNetworkReachabilityManager::Ptr NKNetworkReachabilityManager::managerForAddress(const struct sockaddr* address) {
    return makeForAddress<NKNetworkReachabilityManager>(address);
}
