#pragma once
// The last failed load of each of the app's services (the catalogue and the jailbreak list), as
// the status line tells it: "catalogue: connection refused (-1004)", "catalogue: HTTP 500". A
// later load of the same service that succeeds clears it. Loads to other hosts (the kits'
// collection services) are not the user's business and are left out.
//
// note() may run on any thread (the loading thread calls it); the rest on any thread too: one
// mutex guards the entries.

#include <platform_net/URLLoadActivity.h>

#include <mutex>
#include <string>
#include <vector>

class LoadFailures {
public:
    // The services' base URLs; a load under neither is ignored.
    LoadFailures(std::string catalogueBase, std::string jailbreakBase);

    void note(const URLLoadOutcome& outcome);
    // One "service: why" text per failed service, in the order they failed; empty when none.
    std::vector<std::string> current() const;

    // What a failure reads as: a short phrase and the code, or the HTTP status. Empty for a load
    // that succeeded or was cancelled.
    static std::string describe(const URLLoadOutcome& outcome);

private:
    std::string catalogueBase_, jailbreakBase_;
    mutable std::mutex m_;
    std::vector<std::pair<std::string, std::string>> failed_;  // service, why
};
