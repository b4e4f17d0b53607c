#include <monitoring_monitors/ZUDNetworkFilter.h>

#include <monitoring_services/ZUDCollectionHosts.h>
#include <platform_net/NSURLComponents.h>

#include <algorithm>

bool ZUDNetworkFilter::isValidForUrlStr(const Value& urlText) {
    if (!urlText.isString() || urlText.asString().empty()) return false;
    auto components = NSURLComponents::componentsWithString(urlText.asString());
    if (!components) return true;
    auto host = components->host();
    if (!host) return true;
    // The hosts are settings read once; a test may replace them, so they are read each time.
    const auto own = ZUDCollectionHosts::current().configHostNames();
    return std::find(own.begin(), own.end(), *host) == own.end();
}
