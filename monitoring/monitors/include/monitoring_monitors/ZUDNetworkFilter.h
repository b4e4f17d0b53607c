#pragma once
// The kit's own hosts, whose requests the network records mark: the configuration host pair
// and its two pre-release twins, by host name; a host set with a port (ZUDCollectionHosts.h)
// is the kit's on that port only. Any thread.

#include <string>

#include <platform_runtime/Value.h>

struct ZUDNetworkFilter {
    // False for anything but a non-empty string; true for text without URL components or
    // host; otherwise false exactly when the host (case included), and its port where the
    // kit's host names one (the scheme's default when the URL has none), is one of the kit's.
    static bool isValidForUrlStr(const Value& urlText);
};
