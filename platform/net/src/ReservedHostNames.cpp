/*
 * Tells whether a host name is "invalid" or ends in ".invalid", ignoring ASCII case and one
 * trailing dot.
 */
#include <platform_net/ReservedHostNames.h>

#include <platform_foundation/NSStringCase.h>

#include <string>

bool isReservedInvalidHostName(std::string_view name) {
    std::string host = NSString::lowercaseASCII(name);
    if (!host.empty() && host.back() == '.') host.pop_back();
    constexpr std::string_view kSuffix = ".invalid";
    // The size check turns away a bare ".invalid", which has no label before the suffix.
    return host == "invalid" ||
           (host.size() > kSuffix.size() && host.compare(host.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}
