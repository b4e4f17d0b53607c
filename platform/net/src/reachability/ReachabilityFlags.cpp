/*
 * Derives reachability flags for a target from a snapshot of the machine's addresses and
 * default-route interfaces, without sending traffic. Localhost names and address literals are
 * judged as addresses. Any other name gets the general flags. An address is local when it is
 * loopback or held by an up interface, direct when sameSubnet matches an up non-loopback
 * interface, and otherwise general. The interface name alone decides whether a route is cellular.
 */
#include "reachability/ReachabilityFlags.h"

#include <platform_foundation/NSStringCase.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr SCNetworkReachabilityFlags kLocal = kSCNetworkReachabilityFlagsReachable |
                                              kSCNetworkReachabilityFlagsIsLocalAddress |
                                              kSCNetworkReachabilityFlagsIsDirect;

// A prefix match at position 0: "wwan0" and "rmnet_data1" are cellular, "eth0" and "mywwan" are
// not.
bool isCellular(const std::string& interface) {
    for (const char* prefix : {"wwan", "rmnet", "ccmni"}) {
        if (interface.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Connectivity beyond this machine: an up interface other than loopback with a default route.
SCNetworkReachabilityFlags general(const NetworkSnapshot& s) {
    // Zero means no usable route, so the target is reported unreachable.
    SCNetworkReachabilityFlags best = 0;
    for (const auto& a : s.addresses) {
        if (!a.up || a.loopback || !s.defaultRouteInterfaces.count(a.interface)) continue;
        SCNetworkReachabilityFlags f = kSCNetworkReachabilityFlagsReachable;
        if (isCellular(a.interface)) f |= kSCNetworkReachabilityFlagsIsWWAN;
        // Prefer a non-cellular route, as the system does.
        if (!best || (best & kSCNetworkReachabilityFlagsIsWWAN)) best = f;
    }
    return best;
}

SCNetworkReachabilityFlags forAddress(const IPAddress& addr, const NetworkSnapshot& s) {
    if (addr.isUnspecified()) return general(s);
    if (addr.isLoopback()) return kLocal;
    for (const auto& a : s.addresses) {
        // One of this machine's own addresses on an up interface is local.
        if (a.up && a.address == addr) return kLocal;
    }
    for (const auto& a : s.addresses) {
        // The first up non-loopback entry that sameSubnet accepts decides, so the order of the
        // snapshot matters.
        if (a.up && !a.loopback && sameSubnet(a, addr)) {
            SCNetworkReachabilityFlags f = kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsDirect;
            if (isCellular(a.interface)) f |= kSCNetworkReachabilityFlagsIsWWAN;
            return f;
        }
    }
    return general(s);
}

std::optional<IPAddress> literal(const std::string& name) {
    std::string host = name;
    // "[::1]" becomes "::1"; "[]" is left as it is and fails both parses.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    IPAddress a;
    // IPv4 is tried first; a string that neither family parses is treated as a host name.
    if (inet_pton(AF_INET, host.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
        return a;
    }
    if (inet_pton(AF_INET6, host.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
        return a;
    }
    return std::nullopt;
}

bool isLocalhostName(std::string_view host) {
    std::string name = NSString::lowercaseASCII(host);
    // "LocalHost." is normalized to "localhost".
    if (!name.empty() && name.back() == '.') name.pop_back();
    const std::string suffix = ".localhost";
    // "a.localhost" matches. ".localhost" alone does not, being no longer than the suffix, and
    // "notlocalhost" does not because the suffix starts with a dot.
    return name == "localhost" ||
           (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

SCNetworkReachabilityFlags reachabilityFlags(const SCNetworkReachability::Target& t, const NetworkSnapshot& s) {
    switch (t.kind) {
        case SCNetworkReachability::Target::Kind::Name:
            if (isLocalhostName(t.name)) return kLocal;
            if (auto a = literal(t.name)) return forAddress(*a, s);
            return general(s);
        case SCNetworkReachability::Target::Kind::Address:
            // An address target without a remote address is unreachable.
            return t.remote ? forAddress(*t.remote, s) : 0;
        case SCNetworkReachability::Target::Kind::AddressPair:
            if (t.remote) return forAddress(*t.remote, s);
            // With no remote, the pair can only be judged by whether its local address can be
            // bound.
            if (t.local) {
                // Only a local address of this machine can be bound to.
                if (t.local->isUnspecified() || t.local->isLoopback()) return kLocal;
                for (const auto& a : s.addresses) {
                    if (a.up && a.address == *t.local) return kLocal;
                }
            }
            return 0;
    }
    // Reached only for a kind outside the enumeration.
    return 0;
}
