/*
 * Resolves the two collection host entries and the primary host's domain once per process, taking
 * them from a comma-separated environment variable or from built-in defaults, and reports whether
 * either host is a usable collector name. hosts() builds a cached Hosts on first use, and every
 * public accessor reads that cache, so a later change to the environment is never seen.
 */
#include <analytics_common/ZVCollectionHosts.h>

#include <cstdlib>

#include <platform_net/ReservedHostNames.h>

namespace {

// The host of a "host[:port]" entry (a bracketed address keeps its brackets).
std::string hostNameOf(const std::string& entry) {
    // Drops a trailing ":port", so "a.b.c:443" gives "a.b.c"; an entry without a colon, or one
    // containing "]", is returned whole.
    const auto colon = entry.rfind(':');
    return entry.substr(0, colon == std::string::npos || entry.find(']') != std::string::npos ? entry.size() : colon);
}

struct Hosts {
    std::string primary = "ulog.zavez.invalid", secondary = "ulog2.zavez.invalid", domain;
};

const Hosts& hosts() {
    static const Hosts h = [] {
        Hosts out;
        if (const char* env = std::getenv(ZVCollectionHosts::kEnvironmentVariable); env && *env) {
            const std::string text(env);
            // "x,y" sets both hosts, "x" or "x," keeps the built-in secondary, and ",y" keeps the
            // built-in primary.
            const auto comma = text.find(',');
            const std::string first = text.substr(0, comma);
            const std::string second = comma == std::string::npos ? std::string() : text.substr(comma + 1);
            // A half-given pair keeps the built-in host of the missing half.
            if (!first.empty()) out.primary = first;
            if (!second.empty()) out.secondary = second;
        }
        const std::string name = hostNameOf(out.primary);
        const auto dot = name.find('.');
        // For a primary of "a.b.c:443" the host is "a.b.c" and the domain is "b.c"; a host without
        // a dot is its own domain.
        out.domain = dot == std::string::npos ? name : name.substr(dot + 1);
        return out;
    }();
    return h;
}

}  // namespace

const std::string& ZVCollectionHosts::primary() { return hosts().primary; }
const std::string& ZVCollectionHosts::secondary() { return hosts().secondary; }
const std::string& ZVCollectionHosts::primaryDomain() { return hosts().domain; }

bool ZVCollectionHosts::namesCollector() {
    // True when at least one of the two host names is not reported reserved by
    // isReservedInvalidHostName.
    return !isReservedInvalidHostName(hostNameOf(hosts().primary)) ||
           !isReservedInvalidHostName(hostNameOf(hosts().secondary));
}
