#pragma once
// Where the performance side's requests go, each host as "host[:port]":
// - the configuration and log service ("/apm_cc", "/apm_logs"), domestic and international;
// - two pre-release twins of those, which only the network monitor's own-host filter names;
// - the statistics collector ("/api/crashsdk/logcollect"), domestic and international.
// The built-in hosts end in ".invalid", which the URL layer fails at once without a lookup.
// The environment replaces a pair, read once at first use:
//   ZUD_APM_HOSTS, ZUD_APM_PRERELEASE_HOSTS, ZUD_STATISTICS_HOSTS = "first[:port],second[:port]"
// A malformed value keeps the built-in pair and prints why. Any thread; tests replace the set
// with setForTesting.

#include <optional>
#include <string>

struct ZUDCollectionHosts {
    static constexpr const char* kConfigHostsVariable = "ZUD_APM_HOSTS";
    static constexpr const char* kPreReleaseHostsVariable = "ZUD_APM_PRERELEASE_HOSTS";
    static constexpr const char* kStatisticsHostsVariable = "ZUD_STATISTICS_HOSTS";

    std::string configDomestic = "apm.zud.invalid";
    std::string configInternational = "apm-intl.zud.invalid";
    std::string configPreReleaseDomestic = "apm-pre.zud.invalid";
    std::string configPreReleaseInternational = "apm-intl-pre.zud.invalid";
    std::string statisticsDomestic = "wa.zud.invalid";
    std::string statisticsInternational = "wa-intl.zud.invalid";

    static ZUDCollectionHosts current();
    static void setForTesting(const ZUDCollectionHosts& hosts);
    // The environment is read again on next use.
    static void resetForTesting();

    // Whether the configuration and log service is one requests can reach: a host of the pair
    // is no reserved ".invalid" name. Not so (the built-in pair: no collector named), no answer
    // of the service can ever have come, and nothing stored may move a request elsewhere.
    bool namesCollector() const;

    // "host", "host:port" or "[v6]:port" with a port of 1..65535, nothing else.
    static bool isHostAndPort(const std::string& text);
    // The host of a "host[:port]" entry.
    static std::string hostName(const std::string& entry);
    // The port of a "host[:port]" entry; nothing when it names none.
    static std::optional<int> port(const std::string& entry);
};
