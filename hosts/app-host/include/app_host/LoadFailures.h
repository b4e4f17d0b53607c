#pragma once
// The failed loads the status line tells of.
// - The app's services (the catalogue and the jailbreak list): the last failure of each,
//   "catalogue: connection refused (-1004)", "catalogue: HTTP 500", until a later load of the
//   same service succeeds.
// - The collector the user named (--collect-to), where the kits send what they collect: the
//   first failure of each kind (refused, certificate or secure connection, unreachable or timed
//   out, HTTP error, any other), "collector: HTTP 503", named once and kept for the run, so a
//   collector that never takes an upload is not silent and one that fails at every upload is
//   not named again and again.
// Other loads (the kits' built-in hosts when no collector is named) are not the user's business
// and are left out.
//
// note() may run on any thread (the loading thread calls it); the rest on any thread too: one
// mutex guards the entries.

#include <platform_net/URLLoadActivity.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class LoadFailures {
public:
    // The services' base URLs, and the collector's ("https://host[:port]", empty when none is
    // named); a load under none of them is ignored.
    LoadFailures(std::string catalogueBase, std::string jailbreakBase, std::string collectorBase = {});

    void note(const URLLoadOutcome& outcome);
    // One "service: why" text per failed service, in the order they failed, then the collector's
    // "collector: why" texts; empty when none.
    std::vector<std::string> current() const;

    // What a failure reads as: a short phrase and the code, or the HTTP status. Empty for a load
    // that succeeded or was cancelled.
    static std::string describe(const URLLoadOutcome& outcome);

private:
    // The kind of a failed load of the collector's; nothing for one that succeeded or was
    // cancelled.
    enum class FailureKind { Refused, Secure, Unreachable, HTTPError, Other };
    static std::optional<FailureKind> kindOf(const URLLoadOutcome& outcome);
    bool isCollectorURL(const std::string& url) const;

    std::string catalogueBase_, jailbreakBase_;
    std::string collectorHost_;  // lowercase; empty: no collector named
    int collectorPort_ = 0;
    mutable std::mutex m_;
    std::vector<std::pair<std::string, std::string>> failed_;  // service, why
    std::vector<FailureKind> collectorKindsNamed_;
    std::vector<std::string> collectorFailed_;  // why, one a kind
};
