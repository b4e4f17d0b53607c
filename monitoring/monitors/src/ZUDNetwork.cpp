/*
 * Thin switches for network monitoring that install the session hook and toggle event sending,
 * network config and protocol-level capture on the dispatch manager and hook class.
 */
#include <monitoring_monitors/ZUDNetwork.h>

#include <monitoring_monitors/NSURLSessionZUDNetwork.h>
#include <monitoring_services/ZUDNetworkDispachManager.h>

void ZUDNetwork::setupNetwork() { NSURLSessionZUDNetwork::setupZUDNetworkHook(); }

void ZUDNetwork::enableNetwork(bool enable) {
    // The hook is installed before sending is turned on; turning it off only stops sending and
    // leaves the hook in place.
    if (enable) setupNetwork();
    ZUDNetworkDispachManager::enableSendEvent(enable);
}

void ZUDNetwork::enableNetworkConfig(bool enable) { ZUDNetworkDispachManager::enableNetworkConfig(enable); }

void ZUDNetwork::enableNetworkForProtocol(bool enable) { NSURLSessionZUDNetwork::enableNetworkForProtocol(enable); }
