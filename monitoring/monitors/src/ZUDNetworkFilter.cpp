#include <monitoring_monitors/ZUDNetworkFilter.h>

#include <monitoring_services/ZUDCollectionHosts.h>
#include <platform_foundation/NSStringCase.h>
#include <platform_net/NSURLComponents.h>

#include <optional>

bool ZUDNetworkFilter::isValidForUrlStr(const Value& urlText) {
    if (!urlText.isString() || urlText.asString().empty()) return false;
    auto components = NSURLComponents::componentsWithString(urlText.asString());
    if (!components) return true;
    auto host = components->host();
    if (!host) return true;
    // The hosts are settings read once; a test may replace them, so they are read each time.
    const ZUDCollectionHosts hosts = ZUDCollectionHosts::current();
    // A host given with a port is one service among others on the same address (a collector
    // on loopback beside the app's own servers): only that port is the kit's.
    const std::optional<int> port =
        components->port() ? components->port()
                           : NSString::equalsIgnoringASCIICase(components->scheme().value_or(""), "http") ? 80 : 443;
    for (const std::string* entry : {&hosts.configDomestic, &hosts.configInternational, &hosts.configPreReleaseDomestic,
                                     &hosts.configPreReleaseInternational}) {
        if (ZUDCollectionHosts::hostName(*entry) != *host) continue;
        const std::optional<int> ownPort = ZUDCollectionHosts::port(*entry);
        if (!ownPort || ownPort == port) return false;
    }
    return true;
}
